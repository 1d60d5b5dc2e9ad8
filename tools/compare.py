#!/usr/bin/env python3
"""Compares string-finding tools on one corpus: each NAME=FINDINGS is one tool's findings (as
tools/score.py reads them) or its score.py --json document, under the name the table gives it.
Prints one table with a row a tool (found, within, split, missed, false findings as reported and
distinct, and the build axes along which its statuses for one message differ), and under it the
recall by message with a column a tool. --html FILE also writes it all as one self-contained
page, with each tool's grid and members.

Exits 0; 2, with one line that says why, when the index, a tool's findings or document cannot be
read, or the report cannot be written."""

import argparse
import json
import sys

import report_page
import score
from schema import schema_problems


def tool(text):
    name, sep, path = text.partition("=")
    if not (sep and name and path):
        raise argparse.ArgumentTypeError(f"{text!r} is not NAME=FINDINGS")
    return name, path


def is_document(path):
    """Whether path holds a score.py --json document rather than findings: a JSON object with
    members, which no finding's line is."""
    if path == "-":
        return False
    try:
        with open(path, "rb") as file:
            first = file.readline(1 << 20).strip().removeprefix(b"\xef\xbb\xbf")
    except OSError as error:
        raise score.Unreadable(f"cannot read {path}: {error.strerror}") from error
    if first == b"{":
        return True
    try:
        return "members" in json.loads(first)
    except (ValueError, TypeError, RecursionError):
        return False


def read_document(path):
    try:
        with open(path, encoding="utf-8-sig") as file:
            document = json.load(file)
    except (OSError, UnicodeDecodeError, ValueError, RecursionError) as error:
        raise score.Unreadable(f"cannot read the score {path}: {error}") from error
    problems = schema_problems(score.SCHEMAS / "score.schema.json", document)
    if problems:
        raise score.Unreadable(f"the score {path} does not match its schema: {problems[0]}")
    return document


def result_of(path, members, resolver):
    if is_document(path):
        return read_document(path)
    stream, name = score.open_findings(path)
    with stream:
        return score.score(members, score.read_findings(stream, name), resolver)


def table(results):
    """The comparison as lines: a row a tool, then the recall by message, a column a tool, each
    headed by the tool's number in the rows above."""
    rows = [("#", "tool", "found", "within", "split", "missed", "findable", "false", "distinct",
             "varies by")]
    for number, (name, r) in enumerate(results.items(), 1):
        rows.append((str(number), name, *(str(r[key]) for key in ("found", "within", "split", "missed",
                                                      "findable", "false_findings")),
                     ("~" if r["distinct_estimated"] else "") + str(r["distinct_false_findings"]),
                     ", ".join(r["varies_by"]) or "nothing"))
    yield from aligned(rows)
    yield ""
    yield "recall by message: found of findable, with within and split, for each tool by its #"
    messages = score.ordered((m for r in results.values() for m in r["messages"]),
                             score.matrix_order().get("message", []))
    rows = [("message", *(str(number) for number in range(1, len(results) + 1)))]
    for message in messages:
        cells = []
        for r in results.values():
            row = next((row for row in r["recall"]["message"] if row["name"] == message), None)
            cells.append("-" if row is None else
                         f"{row['found']}/{row['findable']} w{row['within']} s{row['split']}")
        rows.append((message, *cells))
    yield from aligned(rows)


def aligned(rows):
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        yield "  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("index", help="the corpus's index.json")
    parser.add_argument("tools", nargs="+", type=tool, metavar="NAME=FINDINGS",
                        help="a tool's name and its findings, or its score.py --json document")
    parser.add_argument("--html", metavar="FILE", help="also write one self-contained HTML page")
    parser.add_argument("--exclude-debug", action="store_true",
                        help="leave out the members built with debug information")
    args = parser.parse_args()
    names = [name for name, _ in args.tools]
    if len(set(names)) != len(names):
        parser.error("each tool needs a name of its own")
    try:
        members = score.read_index(args.index)
        scored = [m for m in members if not (args.exclude_debug and m["debug"])]
        resolver = score.Resolver(members, args.index)
        results = {name: result_of(path, scored, resolver) for name, path in args.tools}
        for line in table(results):
            sys.stdout.write(line + "\n")
        sys.stdout.flush()
        if args.html:
            report_page.write(args.html, results)
    except (score.Unreadable, report_page.Unwritable) as error:
        print(f"compare.py: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        return score.cannot_write_the_report("compare.py", error)
    return 0


if __name__ == "__main__":
    sys.exit(main())
