#!/usr/bin/python3
"""Where the bench writes its figures into the guides: between a line that says "written by
bench/<script>: <name>" and one that says "end of <name>" (tools/known_answer/blocks.py), so
that no figure there is typed.

  bench/readme.py --check INDEX   fails (exit 1), saying where, unless every block the bench
                                  wrote names the matrix as it stands, and each that counts
                                  the members agrees with the corpus of INDEX"""

import argparse
import sys

from known_answer import blocks, figures


def write_block(guide, script, name, lines):
    """lines into docs/<guide>, between its markers for script and name, after the stamp of the
    matrix and commit they were measured on."""
    path = figures.DOCS / guide
    text = path.read_text(encoding="utf-8")
    path.write_text(blocks.replaced(text, f"bench/{script}", name, [figures.stamp(), "", *lines],
                                    path), encoding="utf-8")


def check(index):
    """What is wrong with the figures the bench wrote, each in a line."""
    current = figures.matrix_digest()
    problems = [f"docs/{guide}: {name}, by {writer}, names another matrix than {current}"
                for guide, writer, name in figures.of_older_matrix()]
    for guide, name, what, _, found in figures.counted_blocks(index):
        problems += [f"docs/{guide}: {name}: {problem} ({what})" for problem in found or []]
    return problems


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", required=True, metavar="INDEX",
                        help="the index.json of the corpus the figures were measured on")
    problems = check(parser.parse_args().check)
    for problem in problems:
        print(problem, file=sys.stderr)
    sys.exit(1 if problems else 0)
