#!/usr/bin/python3 -B
"""Compares string-finding tools on one corpus: each NAME=FINDINGS is one tool's findings (as
tools/score.py reads them), its score.py --json document, or the directory tools/evaluate.py
wrote of it (with what running it cost a sample), under the name the table gives it.
Prints one table with a row a tool (found, within, split, missed, false findings as reported and
distinct, and the build axes along which its statuses for one message differ), and under it the
recall by message with a column a tool. --html FILE also writes it all as one self-contained
page, with each tool's grid and members. Findings for executables the index does not list are
reported on standard error, by tool. Standard input (-) can be one tool's findings, and no more.

Exits 0; 2, with one line that says why, when the index, a tool's findings or document cannot be
read, a document is the score of other members than those scored here (of another corpus, or
with the debug members left out in one and not the other), or the report cannot be written; 130
when Ctrl-C stops it."""

import argparse
import sys

from known_answer import command
from known_answer.scoring import Unreadable, index, page
from known_answer.scoring.documents import evaluation_of
from known_answer.scoring.report import (cannot_write_the_report, comparison,
                                          print_lines, unknown_lines)


def tool(text):
    name, sep, path = text.partition("=")
    if not (sep and name and path):
        raise argparse.ArgumentTypeError(f"{text!r} is not NAME=FINDINGS")
    return name, path


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("index", help="the corpus's index.json")
    parser.add_argument("tools", nargs="+", type=tool, metavar="NAME=FINDINGS",
                        help="a tool's name and its findings, its score.py --json document, "
                             "or its evaluation's directory")
    parser.add_argument("--html", metavar="FILE", help="also write one self-contained HTML page")
    parser.add_argument("--exclude-debug", action="store_true",
                        help="leave out the members built with debug information")
    args = parser.parse_args()
    names = [name for name, _ in args.tools]
    if len(set(names)) != len(names):
        parser.error("each tool needs a name of its own")
    if sum(path == "-" for _, path in args.tools) > 1:
        parser.error("standard input (-) can be read for one tool alone")

    def compared():
        members = index.read_index(args.index)
        scored = [m for m in members if not (args.exclude_debug and m["debug"])]
        resolver = index.Resolver(members, args.index)
        corpus = index.corpus_identity(args.index)
        evaluations = {name: evaluation_of(path, scored, resolver, corpus)
                       for name, path in args.tools}
        results = {name: result for name, (result, _) in evaluations.items()}
        costs = {name: cost for name, (_, cost) in evaluations.items() if cost}
        for name, result in results.items():
            for line in unknown_lines(result):
                print(f"compare.py: {name}: {line}", file=sys.stderr)
        print_lines(comparison(results, costs))
        if args.html:
            page.write(args.html, results, costs)
        return 0
    return command.run("compare.py", compared, (Unreadable, page.Unwritable),
                       cannot_write_the_report)


if __name__ == "__main__":
    sys.exit(main())
