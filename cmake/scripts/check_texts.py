#!/usr/bin/python3
"""Holds texts to the program's rule for what it can carry (known_answer.program.text_problem),
for the configure step, which says why in one line and stops where one cannot be carried.

  check_texts.py --text WHAT HEX             a text's bytes in hexadecimal, WHAT naming it
  check_texts.py --members PATH TOOLCHAIN    every text and decoy of TOOLCHAIN's members in
                                             the members document at PATH

Exits 0, or 1 with what is wrong, WHAT (or the member) and why, on standard error."""

import json
import sys

from known_answer.program import text_problem


def members_texts(path, toolchain):
    """Each text of toolchain's members in the document at path, and what names it."""
    with open(path, encoding="utf-8") as document:
        members = json.load(document)["members"]
    for member in members:
        if member["toolchain"] == toolchain:
            yield f"{path}: the text of {member['name']}", member["text_hex"]
            for decoy in member.get("decoys", []):
                yield f"{path}: a decoy of {member['name']}", decoy["text_hex"]


def main(arguments):
    how, first, second = arguments
    texts = members_texts(first, second) if how == "--members" else [(first, second)]
    for what, hex_digits in texts:
        if problem := text_problem(bytes.fromhex(hex_digits)):
            print(f"{what} {problem}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
