#!/usr/bin/env python3
"""Scores a string-finding tool against the corpus: reads the corpus index and what the tool
found, and says for each member whether the tool found its known answer, came near it, or
missed it, and what else it reported.

FINDINGS (a file, or - for standard input) holds one finding a line, in either form, mixed as
they come: the executable, a tab, then the string as the tool printed it; or a JSON object,
{"executable": ..., "string": ...}, which can carry any text, line breaks included. It may be
UTF-8, with or without a byte order mark, or UTF-16 with one. Blank lines are skipped. A string
whose bytes are not UTF-8 is kept, shown escaped, and never equals a text. The executable may be
given as the index gives it, relative to the current directory or to samples/, as an absolute
path, with backslashes, or by its file name alone.

Each member is one of:
  found            a finding for it is its text; a trailing line end is allowed, and CR LF
                   stands for LF anywhere, as the program prints a line break
  within           no finding is its text, but one holds it with more before or after it
  missed           neither
  nothing to find  its text is empty; an empty finding or a bare line end for it is no finding
Every other finding is a false one: counted for its member, the first few kept as examples.
Findings for executables the index does not list are reported on standard error.

Exits 0; 1 when a gate (--min-found, --min-found-within) is not met, or a gated run has
findings for unknown executables; 2, with one line that says why, when the index or the
findings cannot be read, or the report cannot be written."""

import argparse
import io
import json
import math
import ntpath
import os
import re
import sys
import tempfile
from collections import Counter
from pathlib import Path

from schema import schema_problems

SCHEMAS = Path(__file__).resolve().parent.parent / "schemas"
MARKS = {"found": "F", "within": "w", "missed": ".", "nothing to find": " "}
EXAMPLES = 3  # false findings kept a member
CLIP = 40  # characters shown of a within's surplus, on each side


class Unreadable(Exception):
    pass


def read_index(path):
    """The index's members, checked against its schema and for members that would be told
    apart by nothing a tool prints."""
    try:
        with open(path, encoding="utf-8-sig") as index_file:
            index = json.load(index_file)
    except (OSError, UnicodeDecodeError, ValueError, RecursionError) as error:
        raise Unreadable(f"cannot read the index {path}: {error}") from error
    problems = schema_problems(SCHEMAS / "index.schema.json", index)
    if problems:
        raise Unreadable(f"the index {path} does not match its schema: {problems[0]}")
    members = index["members"]
    # The schema keeps each path inside the index's directory, with forward slashes.
    for what, key in (("name", lambda m: m["name"]),
                      ("executable", lambda m: os.path.normpath(m["executable"])),
                      ("executable's file name", lambda m: os.path.basename(m["executable"]))):
        seen = {}
        for member in members:
            if (other := seen.setdefault(key(member), member)) is not member:
                raise Unreadable(f"the index {path} gives members {other['name']} and "
                                 f"{member['name']} the same {what}")
    return members


def forms(string):
    """string as it is compared with a text, CR LF read as LF: whole, and without one trailing
    line end, which a finding may carry beyond the text."""
    if "\r" in string:
        string = string.replace("\r\n", "\n")
    return string, string[:-1] if string.endswith(("\n", "\r")) else string


SURROGATE = re.compile("[\ud800-\udfff]")


def escaped(string):
    """string with each byte that was not UTF-8 as \\xNN, and each lone surrogate as \\uNNNN:
    text that can be written, and that no text of the index equals."""
    return SURROGATE.sub(lambda m: f"\\x{ord(m[0]) - 0xDC00:02x}"
                         if 0xDC80 <= ord(m[0]) <= 0xDCFF else f"\\u{ord(m[0]):04x}", string)


def printable(string):
    """string quoted for a report, escaped where it is not text."""
    return escaped(json.dumps(string, ensure_ascii=False))


def open_findings(path):
    """The findings as a binary stream, and the name errors give them."""
    if path == "-":
        if sys.stdin is None:
            raise Unreadable("cannot read the findings: standard input is closed")
        return sys.stdin.buffer, "standard input"
    try:
        return open(path, "rb"), path
    except OSError as error:
        raise Unreadable(f"cannot read the findings {path}: {error.strerror}") from error


def lines_of(stream, name):
    """Each line of the findings as text, its line end still on it: UTF-16 with a byte order
    mark, or UTF-8 with or without one, where bytes that are not UTF-8 stand as lone surrogates.
    Lines end at LF alone: a tab-separated string may hold any other character."""
    if stream.peek(2)[:2] not in (b"\xff\xfe", b"\xfe\xff"):
        yield from io.TextIOWrapper(stream, encoding="utf-8-sig", errors="surrogateescape",
                                    newline="\n")
        return
    # Lone surrogates are let through to be refused here, with the line they stand on.
    text = io.TextIOWrapper(stream, encoding="utf-16", errors="surrogatepass", newline="\n")
    number = 0
    try:
        for number, line in enumerate(text, 1):
            if SURROGATE.search(line):
                raise Unreadable(f"{name}:{number}: not UTF-16 text")
            yield line
    except UnicodeDecodeError as error:
        raise Unreadable(f"{name}:{number + 1}: not UTF-16 text ({error.reason})") from error


def read_findings(stream, name):
    """Each finding as (executable, string), in the order given."""
    try:
        for number, line in enumerate(lines_of(stream, name), 1):
            line = line.rstrip("\n").removesuffix("\r")
            if line[:1] == "{":
                try:
                    finding = json.loads(line)
                    executable, string = finding["executable"], finding["string"]
                except (ValueError, KeyError, TypeError, RecursionError) as error:
                    raise Unreadable(f"{name}:{number}: not a JSON object with \"executable\" "
                                     f"and \"string\": {printable(line[:80])}") from error
                if not (isinstance(executable, str) and isinstance(string, str)):
                    raise Unreadable(f"{name}:{number}: \"executable\" and \"string\" must be "
                                     "text")
            else:
                parts = line.split("\t", 1)
                if len(parts) == 1:
                    if not line.strip():
                        continue
                    raise Unreadable(f"{name}:{number}: neither a JSON object nor the "
                                     f"executable, a tab and the string: {printable(line[:80])}")
                executable, string = parts
            yield executable, string
    except OSError as error:
        raise Unreadable(f"cannot read the findings {name}: {error.strerror}") from error


def identity(path):
    """What tells a file apart from every other, whatever path names it; None if none does."""
    try:
        status = os.stat(path)
    except (OSError, ValueError):  # no such file, or a NUL or lone surrogate no path can hold
        return None
    return status.st_dev, status.st_ino


class Resolver(dict):
    """From an executable as a tool names it to its member, or None: resolver[executable]. Each
    distinct name is looked up once."""

    def __init__(self, members, index_path):
        super().__init__()
        self.top = os.path.dirname(os.path.abspath(index_path))
        self.bases = (os.getcwd(), self.top, os.path.join(self.top, "samples"))
        self.by_file = {}
        self.by_file_name = {}
        for member in members:
            sample = os.path.join(self.top, member["executable"])
            if (key := identity(sample)) is not None:
                self.by_file[key] = member
            self.by_file_name[os.path.basename(sample)] = member

    def __missing__(self, executable):
        self[executable] = member = self.lookup(executable)
        return member

    def lookup(self, executable):
        path = executable.replace("\\", "/")
        # An absolute path is the same from every base: it is looked at once.
        for candidate in dict.fromkeys(os.path.join(base, path) for base in self.bases):
            if (member := self.by_file.get(identity(candidate))) is not None:
                return member
        # A path from another machine (C:\corpus\samples\...), or the file name alone.
        return self.by_file_name.get(ntpath.basename(executable))


class Tally:
    """What the findings for one member come to, kept in a size that does not grow with them."""

    def __init__(self, member):
        self.member = member
        self.text = forms(member["text"])[0]
        self.status = "nothing to find" if not member["text"] else "missed"
        self.false_findings = 0
        self.examples = []
        self.surplus = None  # (before, after) of the finding holding the text with most to spare

    def add(self, string, texts, spool):
        whole, bare = forms(string)
        if not self.text:
            if bare:
                self.false(string, texts, spool)
        elif self.text in (whole, bare):
            self.status = "found"
        elif self.text in whole:
            if self.status == "missed":
                self.status = "within"
            before, _, after = (bare if self.text in bare else whole).partition(self.text)
            if self.surplus is None or len(before) + len(after) > sum(map(len, self.surplus)):
                self.surplus = (before, after)
        else:
            self.false(string, texts, spool)

    def false(self, string, texts, spool):
        self.false_findings += 1
        if len(self.examples) < EXAMPLES or spool:
            finding = {"member": self.member["name"], "string": string,
                       "text_of": next(filter(None, map(texts.get, forms(string))), None)}
            if len(self.examples) < EXAMPLES:
                self.examples.append(finding)
            if spool:
                spool.write(json.dumps(finding) + "\n")

    def result(self):
        member = self.member
        result = {field: member[field] for field in
                  ("name", "toolchain", "level", "message", "debug", "isa", "text")}
        result.update(status=self.status, false_findings=self.false_findings,
                      examples=[written(finding) for finding in self.examples])
        if self.status == "within":
            before, after = self.surplus
            result["surplus"] = {"before": escaped(before[-CLIP:]), "after": escaped(after[:CLIP]),
                                 "clipped": len(before) > CLIP or len(after) > CLIP}
        return result


def written(finding):
    """A false finding as the report gives it: its string escaped where it is not text."""
    string = finding["string"]
    return {**finding, "string": escaped(string),
            "escaped": SURROGATE.search(string) is not None}


def counts(results):
    """found, within, missed and nothing to find among results, with the findable ones."""
    tally = Counter(r["status"] for r in results)
    return {"found": tally["found"], "within": tally["within"], "missed": tally["missed"],
            "nothing_to_find": tally["nothing to find"],
            "findable": len(results) - tally["nothing to find"]}


def score(members, findings, resolver, spool=None):
    """The whole result, as --json writes it. members are those scored; a finding resolved to
    any other member of the index is passed over."""
    texts = {}
    for member in members:
        if member["text"]:
            texts.setdefault(forms(member["text"])[0], member["name"])
    tallies = {member["name"]: Tally(member) for member in members}
    unknown = Counter()
    for executable, string in findings:
        member = resolver[executable]
        if member is None:
            unknown[executable] += 1
        elif (tally := tallies.get(member["name"])) is not None:
            tally.add(string, texts, spool)
    results = [tally.result() for tally in tallies.values()]
    breakdown = {}
    for axis in ("toolchain", "level", "message"):
        values = dict.fromkeys(r[axis] for r in results)
        breakdown[axis] = [{"name": value, **counts([r for r in results if r[axis] == value])}
                           for value in values]
    grid = {}
    for r in results:
        grid.setdefault((r["toolchain"], r["level"]), {})[r["message"]] = r["status"]
    return {**counts(results), "false_findings": sum(r["false_findings"] for r in results),
            "members": results,
            "grid": [{"toolchain": t, "level": level, "cells": cells}
                     for (t, level), cells in grid.items()],
            "recall": breakdown,
            "unknown_executables": [{"executable": e, "findings": n}
                                    for e, n in sorted(unknown.items())]}


def gate(text):
    """A gate: a count, or a fraction of the findable members."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value < 0 or (not value.is_integer() and value > 1):
        raise argparse.ArgumentTypeError(f"{text!r} is neither a count nor a fraction up to 1")
    return value


def met(needed, have, findable):
    return have >= (needed if needed >= 1 or needed == 0 else needed * findable)


def totals_line(result):
    return (f"total: {result['found']} of {result['findable']} findable found, "
            f"{result['within']} within, {result['missed']} missed, "
            f"{result['false_findings']} false findings")


def text_report(result, every=None):
    """The report as lines: the totals, each member, its false findings (a few, or every one
    where given), then the grid."""
    width = max(len(r["name"]) for r in result["members"])
    yield totals_line(result)
    yield ""
    for r in result["members"]:
        line = f"{r['name']:<{width}}  {r['status']:<15}  {r['false_findings']} false"
        if "surplus" in r:
            s = r["surplus"]
            line += (f"  within {printable(s['before'])} + text + {printable(s['after'])}"
                     + (" (clipped)" if s["clipped"] else ""))
        yield line
    if every is None:
        every = (e for r in result["members"] for e in r["examples"])
        heading = f"false findings, at most {EXAMPLES} a member (--every-false-finding for all):"
    else:
        heading = "every false finding:"
    for number, finding in enumerate(every):
        if number == 0:
            yield ""
            yield heading
        yield f"{finding['member']:<{width}}  {false_finding(finding)}"
    yield ""
    yield from grid_report(result)


def grid_report(result):
    """The grid, a row for each toolchain and level and a column for each message, with the
    recall by toolchain, by level and by message under it."""
    messages = list(dict.fromkeys(r["message"] for r in result["members"]))
    label = max(len(f"{row['toolchain']} {row['level']}") for row in result["grid"])
    label = max(label, *(len(row["name"]) for rows in result["recall"].values() for row in rows))
    yield "grid: F found, w within, . missed, blank nothing to find, - not in the index"
    yield " " * label + "  " + " ".join(messages)
    for row in result["grid"]:
        cells = [MARKS[row["cells"][m]] if m in row["cells"] else "-" for m in messages]
        yield (f"{row['toolchain'] + ' ' + row['level']:<{label}}  "
               + " ".join(f"{mark:^{len(m)}}" for mark, m in zip(cells, messages)))
    for axis, rows in result["recall"].items():
        yield ""
        yield f"recall by {axis}:"
        for row in rows:
            yield (f"  {row['name']:<{label}}  {row['found']} of {row['findable']} found, "
                   f"{row['within']} within")


def false_finding(finding):
    """A written false finding as a report's line shows it."""
    shown = f'"{finding["string"]}"' if finding["escaped"] else printable(finding["string"])
    return shown + (f", the text of {finding['text_of']}" if finding["text_of"] else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("index", help="the corpus's index.json")
    parser.add_argument("findings", help="the tool's findings, or - for standard input")
    parser.add_argument("--json", action="store_true",
                        help="write the result as one JSON document (schemas/score.schema.json)")
    parser.add_argument("--every-false-finding", action="store_true",
                        help="list every false finding, not only a few a member")
    parser.add_argument("--exclude-debug", action="store_true",
                        help="leave out the members built with debug information")
    parser.add_argument("--min-found", type=gate, metavar="N",
                        help="exit 1 unless at least N members (or, below 1, that fraction of the "
                             "findable ones) are found and every finding's executable is known")
    parser.add_argument("--min-found-within", type=gate, metavar="N",
                        help="the same, counting the members found and those within together")
    args = parser.parse_args()
    if sys.stdout is None:
        print("score.py: cannot write the report: standard output is closed", file=sys.stderr)
        return 2
    try:
        members = read_index(args.index)
        stream, name = open_findings(args.findings)
        scored = [m for m in members if not (args.exclude_debug and m["debug"])]
        with stream, tempfile.TemporaryFile("w+", encoding="utf-8") as spool:
            result = score(scored, read_findings(stream, name), Resolver(members, args.index),
                           spool if args.every_false_finding else None)
            if args.every_false_finding:
                spool.seek(0)
                every = (written(json.loads(line)) for line in spool)
            write_report(result, args, every if args.every_false_finding else None)
    except Unreadable as error:
        print(f"score.py: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        # Standard output closed, full or a broken pipe: nothing more can go there.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        print(f"score.py: cannot write the report: {error.strerror or error}", file=sys.stderr)
        return 2
    for unknown in result["unknown_executables"]:
        print(f"score.py: {unknown['findings']} finding(s) for {printable(unknown['executable'])}"
              ", which the index does not list", file=sys.stderr)
    gates = [(args.min_found, result["found"]),
             (args.min_found_within, result["found"] + result["within"])]
    gated = [(needed, have) for needed, have in gates if needed is not None]
    if gated and (result["unknown_executables"] or
                  not all(met(needed, have, result["findable"]) for needed, have in gated)):
        return 1
    return 0


def write_report(result, args, every):
    """Writes the report to standard output; every holds each false finding where asked for."""
    out = sys.stdout
    if args.json:
        if every is not None:
            result = {**result, "every_false_finding": list(every)}
        json.dump(result, out, ensure_ascii=False, indent=1)
        out.write("\n")
    else:
        for line in text_report(result, every):
            out.write(line + "\n")
    out.flush()


if __name__ == "__main__":
    sys.exit(main())
