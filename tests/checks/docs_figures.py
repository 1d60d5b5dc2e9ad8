#!/usr/bin/python3
"""The figures that the bench writes into the guides are of the corpus they say: each block that
lists or counts the corpus's members, where it was measured on the matrix as it stands, holds the
members that the index of the corpus of that matrix holds. A block measured on an older matrix
stands as what it says it is, until bench/run.sh measures it again (tools/matrix.py check says
which); --of-this-matrix, as the bench asks once it has written them, fails on such a block too."""

import argparse
import json
import re
import sys
from pathlib import Path

from known_answer import blocks, figures
from outcome import run_cases, unequal


def block(docs, guide, script, name):
    """The lines between the guide's markers for bench/<script> and name, and the matrix its
    stamp names (None where it names none)."""
    lines = blocks.lines_of((docs / guide).read_text("utf-8"), f"bench/{script}", name,
                            f"docs/{guide}")
    stamped = figures.STAMPED.match(lines[0]) if lines else None
    return lines, stamped and stamped.group(1)


def table_rows(lines):
    """The cells of each row of the first Markdown table in lines, past its header."""
    rows = [[cell.strip() for cell in line.strip().strip("|").split("|")]
            for line in lines if line.startswith("|")]
    return rows[2:]


def members_block(lines, names, findable):
    return unequal("the members", [row[0] for row in table_rows(lines)], names)


def tools_block(lines, names, findable):
    counted = {row[0]: sum(int(cell) for cell in row[1:5]) for row in table_rows(lines)}
    return [problem for tool, count in counted.items()
            for problem in unequal(f"{tool}'s found, within, split and missed", count, findable)]


def strings_report_block(lines, names, findable):
    totals = re.search(r"of (\d+) findable .*; (\d+) with nothing to find", "\n".join(lines))
    return unequal("its findable and nothing to find",
                   totals and (int(totals.group(1)), int(totals.group(2))),
                   (findable, len(names) - findable))


# Each block that lists or counts the corpus's members, with the check of what it says.
CHECKED = {
    ("bench.md", "corpus.py", "members"):
        ("the members' figures are of every member, in the index's order", members_block),
    ("scoring.md", "tools.py", "tools"):
        ("each tool's statuses count every findable member", tools_block),
    ("scoring.md", "tools.py", "strings report"):
        ("the strings report counts the members with and without a text", strings_report_block),
}


def cases(index, docs=figures.DOCS, of_this_matrix=False):
    members = json.loads(Path(index).read_text("utf-8"))["members"]
    names = [member["name"] for member in members]
    findable = sum(1 for member in members if member["text"])
    current = figures.matrix_digest()
    for (guide, script, name), (what, check) in CHECKED.items():
        lines, digest = block(docs, guide, script, name)
        if digest == current:
            yield f"docs/{guide}: {what}", check(lines, names, findable)
        else:
            yield (f"docs/{guide}: {name}: measured on an older matrix, as its stamp says, until "
                   "bench/run.sh measures it again"), []
    if of_this_matrix:
        yield "every block the bench writes is of the matrix as it stands", [
            f"docs/{guide}: {name}, by {writer}, names another matrix than {current}"
            for guide, writer, name in figures.of_older_matrix(docs)]


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("index", help="the index.json of a corpus built from the matrix")
    parser.add_argument("--of-this-matrix", action="store_true",
                        help="fail where a block names another matrix than the one that stands")
    args = parser.parse_args()
    sys.exit(run_cases(cases(args.index, of_this_matrix=args.of_this_matrix)))
