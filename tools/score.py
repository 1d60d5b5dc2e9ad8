#!/usr/bin/python3 -B
"""Scores a string-finding tool against the corpus: reads the corpus index and what the tool
found, and says for each member whether the tool found its known answer, came near it, found it
in pieces, or missed it, and what else it reported.

FINDINGS (a file, or - for standard input) holds one finding a line, in either form, mixed as
they come: the executable, a tab, then the string as the tool printed it; or a JSON object,
{"executable": ..., "string": ...}, which can carry any text, line breaks included. It may be
UTF-8, with or without a byte order mark, or UTF-16 with one. Blank lines are skipped. A string
whose bytes are not UTF-8 is kept, shown escaped, and never equals a text. The executable may be
given as the index gives it, relative to the current directory or to samples/, as an absolute
path, with backslashes, or by its file name alone.

The statuses, decoys reported, false findings and the precision are as below the options.

Exits 0; 1 when a gate (--min-found, --min-found-within, --min-precision) is not met, or a
gated run has findings for unknown executables; 2, with one line that says why, when the index
or the findings cannot be read, or the report cannot be written; 130, and no more, when Ctrl-C
stops it."""

import argparse
import json
import sys
import tempfile

from known_answer import command
from known_answer.scoring import Unreadable, gates, index, page, rules
from known_answer.scoring.findings import open_findings, read_findings
from known_answer.scoring.judge import as_reported
from known_answer.scoring.report import (cannot_write_the_report, unknown_lines,
                                          write_report)
from known_answer.scoring.result import score


def parser():
    parser = argparse.ArgumentParser(description=__doc__, epilog=rules.help_text(),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("index", help="the corpus's index.json")
    parser.add_argument("findings", help="the tool's findings, or - for standard input")
    parser.add_argument("--json", action="store_true",
                        help="write the result as one JSON document (schemas/score.schema.json)")
    parser.add_argument("--every-false-finding", action="store_true",
                        help="list every false finding, not only a few a member")
    parser.add_argument("--members", action="store_true",
                        help="list every member, not only those not found")
    parser.add_argument("--html", metavar="FILE",
                        help="also write the result as one self-contained HTML page")
    parser.add_argument("--exclude-debug", action="store_true",
                        help="leave out the members built with debug information")
    parser.add_argument("--min-found", type=gates.gate, metavar="N",
                        help="exit 1 unless at least N members (or, below 1, that fraction of the "
                             "findable ones) are found and every finding's executable is known")
    parser.add_argument("--min-found-within", type=gates.gate, metavar="N",
                        help="the same, counting the members found and those within together")
    parser.add_argument("--min-precision", type=gates.share_gate, metavar="SHARE",
                        help="exit 1 unless at least that share (0 to 1) of the distinct "
                             "findings are members' texts, found or within")
    return parser


def report(args):
    """Scores the findings and writes the report, and the page where asked for; the result."""
    members = index.read_index(args.index)
    stream, name = open_findings(args.findings)
    scored = [m for m in members if not (args.exclude_debug and m["debug"])]
    every = None
    with stream, tempfile.TemporaryFile("w+", encoding="utf-8") as spool:
        result = score(scored, read_findings(stream, name), index.Resolver(members, args.index),
                       spool if args.every_false_finding else None)
        result["corpus"] = index.corpus_identity(args.index)
        if args.every_false_finding:
            spool.seek(0)
            every = (as_reported(json.loads(line)) for line in spool)
        write_report(result, args.json, every, args.members)
    if args.html:
        page.write(args.html, {name: result})
    return result


def main(arguments=None):
    args = parser().parse_args(arguments)
    if sys.stdout is None:
        return command.refused("score.py", "cannot write the report: standard output is closed")

    def judged():
        result = report(args)
        for line in unknown_lines(result):
            print(f"score.py: {line}", file=sys.stderr)
        return 0 if gates.passed(result, args.min_found, args.min_found_within,
                                 args.min_precision) else 1
    return command.run("score.py", judged, (Unreadable, page.Unwritable),
                       cannot_write_the_report)


if __name__ == "__main__":
    sys.exit(main())
