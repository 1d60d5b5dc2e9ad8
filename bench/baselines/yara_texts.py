#!/usr/bin/python3
"""YARA with one rule a text and the xor modifier, a stand-in for a signature written for a
known sample: prints the text of each rule that matches the sample.

  bench/baselines/yara_texts.py RULES SAMPLE

RULES is the rules file, with RULES.json beside it naming each rule's text (bench/tools.py
writes both). Prints JSON Lines, {"string": ...} a rule that matches."""

import json
import subprocess
import sys


def main():
    rules, sample = sys.argv[1], sys.argv[2]
    with open(f"{rules}.json", encoding="utf-8") as names:
        texts = json.load(names)
    matched = subprocess.run(["yara", rules, sample], check=True, capture_output=True,
                             text=True).stdout
    for line in matched.splitlines():
        print(json.dumps({"string": texts[line.split(" ", 1)[0]]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
