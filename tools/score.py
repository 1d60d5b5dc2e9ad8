#!/usr/bin/env python3
"""Scores a string-finding tool against the corpus: reads the corpus index and what the tool
found, and says for each member whether the tool found its known answer, and what else it
reported.

FINDINGS (a file, or - for standard input) holds one finding a line, in either form, mixed as
they come: the executable, a tab, then the string as the tool printed it; or a JSON object,
{"executable": ..., "string": ...}, which can carry any text, line breaks included. It may be
UTF-8, with or without a byte order mark, or UTF-16 with one. The executable may be given as
the index gives it, relative to the current directory or to samples/, as an absolute path, with
backslashes, or by its file name alone.

A member is found when a finding for it is its text exactly, a trailing CR or LF allowed. A
member whose text is empty has nothing to find and counts as neither found nor missed. Every
other finding is a false one: a string that is no member's text, or a member's text reported
for another member. Findings for executables the index does not list are reported on standard
error.

Exits 0; 1 when a gate set by --min-found is not met (fewer found, or findings for unknown
executables); 2, with one line that says why, when the index or the findings cannot be read."""

import argparse
import json
import sys
from collections import Counter
from pathlib import Path, PureWindowsPath

from schema import schema_problems

SCHEMAS = Path(__file__).resolve().parent.parent / "schemas"


class Unreadable(Exception):
    pass


def read_index(path):
    """The index's members, checked against its schema."""
    try:
        with open(path, encoding="utf-8") as index_file:
            index = json.load(index_file)
    except (OSError, UnicodeDecodeError, ValueError) as error:
        raise Unreadable(f"cannot read the index {path}: {error}") from error
    problems = schema_problems(SCHEMAS / "index.schema.json", index)
    if problems:
        raise Unreadable(f"the index {path} does not match its schema: {problems[0]}")
    return index["members"]


def decode(data, name):
    """The text of a findings file: UTF-16 with a byte order mark, or UTF-8 with or without."""
    try:
        if data.startswith((b"\xff\xfe", b"\xfe\xff")):
            return data.decode("utf-16")
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        raise Unreadable(f"the findings {name} are not UTF-8 or UTF-16 text with a byte order "
                         f"mark ({error.reason} at byte {error.start})") from error


def read_findings(path):
    """Each finding as (executable, string), in the order given."""
    name = "on standard input" if path == "-" else path
    try:
        if path == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(path, "rb") as findings_file:
                data = findings_file.read()
    except OSError as error:
        raise Unreadable(f"cannot read the findings {path}: {error.strerror}") from error
    # Lines end at "\n" (or "\r\n") alone: a tab-separated string may hold any other character.
    lines = decode(data, name).split("\n")
    if lines[-1] == "":
        lines.pop()
    findings = []
    for number, line in enumerate(lines, 1):
        line = line.removesuffix("\r")
        if line.startswith("{"):
            try:
                finding = json.loads(line)
                findings.append((finding["executable"], finding["string"]))
            except (ValueError, KeyError, TypeError) as error:
                raise Unreadable(f"{name}:{number}: not a JSON object with \"executable\" and "
                                 f"\"string\": {line[:80]!r}") from error
            if not all(isinstance(value, str) for value in findings[-1]):
                raise Unreadable(f"{name}:{number}: \"executable\" and \"string\" must be text")
        elif "\t" in line:
            findings.append(tuple(line.split("\t", 1)))
        else:
            raise Unreadable(f"{name}:{number}: neither a JSON object nor the executable, a tab "
                             f"and the string: {line[:80]!r}")
    return findings


def resolver(members, index_path):
    """A function from an executable as a tool names it to the member's name, or None."""
    by_path = {}
    by_file_name = {}
    top = Path(index_path).resolve().parent
    for member in members:
        sample = top / member["executable"]
        by_path[sample.resolve()] = member["name"]
        by_file_name[sample.name] = member["name"]

    def resolve(executable):
        path = Path(executable.replace("\\", "/"))
        for base in (Path.cwd(), top, top / "samples"):
            if (name := by_path.get((base / path).resolve())) is not None:
                return name
        # A path from another machine (C:\corpus\samples\...), or the file name alone.
        return by_file_name.get(PureWindowsPath(executable).name)
    return resolve


def matches(string, text):
    return string in (text, text + "\n", text + "\r", text + "\r\n")


def score(members, findings, resolve):
    """The whole result, as --json writes it."""
    texts = {member["name"]: member["text"] for member in members}
    reported = {}  # each member with the distinct strings found for it
    unknown = Counter()
    for executable, string in findings:
        name = resolve(executable)
        if name is None:
            unknown[executable] += 1
        else:
            reported.setdefault(name, set()).add(string)
    results = []
    false_findings = []
    for member in members:
        name, text = member["name"], member["text"]
        strings = reported.get(name, set())
        own = {s for s in strings if text and matches(s, text)}
        if not text:
            status = "nothing to find"
        else:
            status = "found" if own else "missed"
        for string in sorted(strings - own):
            others = [other for other, t in texts.items() if t and matches(string, t)]
            false_findings.append({"member": name, "string": string,
                                   "text_of": others[0] if others else None})
        results.append({"name": name, "text": text, "status": status})
    findable = sum(r["status"] != "nothing to find" for r in results)
    found = sum(r["status"] == "found" for r in results)
    return {"members": results, "found": found, "findable": findable,
            "missed": findable - found, "false_findings": false_findings,
            "unknown_executables": [{"executable": e, "findings": n}
                                    for e, n in sorted(unknown.items())]}


def gate(text):
    """--min-found: a count, or a fraction of the findable members."""
    value = float(text)
    if value < 0 or (not value.is_integer() and value > 1):
        raise argparse.ArgumentTypeError(f"{text!r} is neither a count nor a fraction up to 1")
    return value


def print_table(result):
    width = max(len(r["name"]) for r in result["members"])
    for r in result["members"]:
        text = json.dumps(r["text"], ensure_ascii=False)
        print(f"{r['name']:<{width}}  {r['status']:<15}  {text}")
    for false in result["false_findings"]:
        whose = f", the text of {false['text_of']}" if false["text_of"] else ""
        print(f"{false['member']:<{width}}  false finding    "
              f"{json.dumps(false['string'], ensure_ascii=False)}{whose}")
    print(f"total: {result['found']} of {result['findable']} findable found, "
          f"{result['missed']} missed, {len(result['false_findings'])} false findings")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("index", help="the corpus's index.json")
    parser.add_argument("findings", help="the tool's findings, or - for standard input")
    parser.add_argument("--json", action="store_true",
                        help="write the whole result as one JSON document")
    parser.add_argument("--min-found", type=gate, metavar="N",
                        help="exit 1 unless at least N members (or, below 1, that fraction of "
                             "the findable ones) are found and every finding's executable is known")
    args = parser.parse_args()
    try:
        members = read_index(args.index)
        findings = read_findings(args.findings)
    except Unreadable as error:
        print(f"score.py: {error}", file=sys.stderr)
        return 2

    result = score(members, findings, resolver(members, args.index))
    if args.json:
        json.dump(result, sys.stdout, ensure_ascii=False, indent=2)
        print()
    else:
        print_table(result)
    for unknown in result["unknown_executables"]:
        print(f"score.py: {unknown['findings']} finding(s) for {json.dumps(unknown['executable'])}"
              ", which the index does not list", file=sys.stderr)
    if args.min_found is None:
        return 0
    needed = args.min_found if args.min_found >= 1 or args.min_found == 0 else \
        args.min_found * result["findable"]
    return 1 if result["found"] < needed or result["unknown_executables"] else 0


if __name__ == "__main__":
    sys.exit(main())
