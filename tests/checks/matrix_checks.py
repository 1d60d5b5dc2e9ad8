#!/usr/bin/python3
"""Holds the build matrix to what it builds, on the assembled corpus: each member's compiler is of
its row's version, no two rows give the same bytes for one level and message, no two levels of a
row give the same bytes unless the matrix says the compiler makes them one, each message row's
reason holds of its text and key, and the members it says the corpus has are the index's."""

import argparse
import itertools
import json
import re
import sys
from collections import defaultdict
from pathlib import Path

from known_answer import matrix
from outcome import report, summary
from known_answer.program import LONGEST_TEXT, SHORTEST_STRING


def compiler_version(compiler):
    """The major version in a compiler's first line of --version: GCC's "(GCC) 12-win32", Clang's
    "clang version 16.0.6"; None if it names none."""
    found = re.search(r"(?:\(GCC\)|version) (\d+)", compiler)
    return int(found.group(1)) if found else None


def version_problems(table, members):
    versions = {row["name"]: row["version"] for row in table["toolchains"]}
    return [f"{member['name']}: built by {member['compiler']!r}, and its row "
            f"{member['toolchain']} is version {versions[member['toolchain']]}"
            for member in members
            if compiler_version(member["compiler"]) != versions[member["toolchain"]]]


def twin_rows(members):
    """Members of two toolchains, of one level and message, that are the same bytes."""
    by_bytes = defaultdict(list)
    for member in members:
        by_bytes[(member["level"], member["message"], member["sha256"])].append(member)
    return [f"{' and '.join(m['name'] for m in twins)} are the same bytes: "
            f"rows {', '.join(sorted({m['toolchain'] for m in twins}))} build alike"
            for twins in by_bytes.values()
            if len({m["toolchain"] for m in twins}) > 1]


def twin_levels(table, members):
    """Members of two levels of one toolchain, with one message, that are the same bytes, unless
    the matrix says one level gives the same code as the other."""
    same = {(row["name"], level["name"], level["same_code_as"]) for row in table["toolchains"]
            for level in row["levels"] if "same_code_as" in level}
    by_bytes = defaultdict(list)
    for member in members:
        by_bytes[(member["toolchain"], member["message"], member["sha256"])].append(member)
    problems = []
    for (toolchain, _, _), twins in by_bytes.items():
        levels = [m["level"] for m in twins]
        for i, a in enumerate(levels):
            problems += [f"{toolchain}-{a} and {toolchain}-{b} are the same bytes, and no level "
                         f"says it gives the other's code" for b in levels[i + 1:]
                         if (toolchain, a, b) not in same and (toolchain, b, a) not in same]
    return problems


def utf8_widths(text):
    return {len(character.encode()) for character in text}


# Each message row's reason, as a property of its text (as bytes) and key.
REASONS = {
    "default": lambda message, data, key: message.get("default") is True,
    "key-byte": lambda message, data, key: key in data,
    "utf8": lambda message, data, key: {2, 3, 4} <= utf8_widths(message["text"]),
    "largest": lambda message, data, key: len(data) == LONGEST_TEXT,
    "empty": lambda message, data, key: len(data) == 0,
    "case-flipped": lambda message, data, key: key == 0x20 and any(c.isalpha() for c in
                                                                   message["text"]),
    "high-bit": lambda message, data, key: key == 0x80,
    "all-bits": lambda message, data, key: key == 0xFF,
    "short": lambda message, data, key: 0 < len(data) < SHORTEST_STRING,
    "two-lines": lambda message, data, key: b"\n" in data,
}


def reason_problems(table):
    problems = []
    for message in table["messages"]:
        holds = REASONS.get(message["name"])
        if holds is None:
            problems.append(f"{message['name']}: no check of its reason ({message['why']})")
        elif not holds(message, message["text"].encode(), int(message["key"], 0)):
            problems.append(f"{message['name']}: its reason does not hold of its text and key "
                            f"({message['why']})")
    return problems


def listing_problems(table, members):
    """Where the members that the matrix says the corpus has (tools/matrix.py members, which
    the guides' counts come from) are not the index's, in its order."""
    fields = ("name", "toolchain", "level", "message", "placed", "text")

    def listed(member):
        return (*(member[field] for field in fields),
                [(decoy["text"], decoy["key"]) for decoy in member["decoys"]])
    said = [listed(member) for member in matrix.members(table)]
    built = [listed(member) for member in members]
    for i, (a, b) in enumerate(itertools.zip_longest(said, built)):
        if a != b:
            return [f"member {i}: the matrix says {a}, the index has {b}"]
    return []


def check(table, members):
    """Each check's title and its problems."""
    return [("the matrix's members are the index's, in its order",
             listing_problems(table, members)),
            ("each member's compiler is of its row's version", version_problems(table, members)),
            ("no two rows give the same bytes", twin_rows(members)),
            ("no two levels of a row give the same bytes, unless said",
             twin_levels(table, members)),
            ("each message's reason holds of its text and key", reason_problems(table))]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("index", help="the corpus's index.json")
    args = parser.parse_args()
    members = json.loads(Path(args.index).read_text("utf-8"))["members"]
    results = check(matrix.load(), members)
    return summary(sum(report(title, problems) for title, problems in results), len(results))


if __name__ == "__main__":
    sys.exit(main())
