#!/usr/bin/env python3
"""Scores a string-finding tool against the corpus: reads the corpus index and the tool's
findings, and prints for each member, and in total, whether the tool found its known answer.

FINDINGS holds one finding a line: the executable's path as the index gives it (relative to the
index), a tab, then the string as the tool printed it. A finding counts for a member when its
string is the member's text exactly. Exits 0 whether the tool found much or little; exits 2, and
says why, when the index or the findings cannot be read."""

import argparse
import json
import sys
from collections import defaultdict


class Unreadable(Exception):
    pass


def read_index(path):
    try:
        with open(path, encoding="utf-8") as index_file:
            members = json.load(index_file)["members"]
        return [(member["executable"], member["name"], member["text"]) for member in members]
    except (OSError, UnicodeDecodeError, ValueError, KeyError, TypeError) as error:
        raise Unreadable(f"cannot read the index {path}: {error!r}") from error


def read_findings(path):
    """Each executable with the set of strings found in it."""
    found = defaultdict(set)
    try:
        with open(path, "rb") as findings_file:
            text = findings_file.read().decode("utf-8")
    except OSError as error:
        raise Unreadable(f"cannot read the findings {path}: {error.strerror}") from error
    except UnicodeDecodeError as error:
        raise Unreadable(f"the findings {path} are not UTF-8 text ({error.reason} at byte "
                         f"{error.start})") from error
    # Lines end at "\n" (or "\r\n") alone: a string may hold any other character.
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        line = line.removesuffix("\r")
        if "\t" not in line:
            raise Unreadable(f"{path}:{number}: no tab between the executable and the string: "
                             f"{line[:80]!r}")
        executable, string = line.split("\t", 1)
        found[executable].add(string)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("index", help="the corpus's index.json")
    parser.add_argument("findings", help="the tool's findings: executable<TAB>string a line")
    args = parser.parse_args()
    try:
        members = read_index(args.index)
        found = read_findings(args.findings)
    except Unreadable as error:
        print(f"score.py: {error}", file=sys.stderr)
        return 2

    width = max(len(name) for _, name, _ in members)
    hits = 0
    for executable, name, text in members:
        hit = text in found.get(executable, ())
        hits += hit
        answer = json.dumps(text, ensure_ascii=False)
        print(f"{name:<{width}}  {'found ' if hit else 'missed'}  {answer}")
    print(f"total: {hits} of {len(members)} found, {len(members) - hits} missed")
    unknown = sorted(set(found) - {executable for executable, _, _ in members})
    if unknown:
        print(f"findings for executables the index does not list: {', '.join(unknown)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
