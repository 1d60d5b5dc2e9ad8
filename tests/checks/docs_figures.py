#!/usr/bin/python3
"""The figures that the bench writes into the guides are of the corpus as it stands: each block
that lists or counts the corpus's members holds the members that the index of the test build's
corpus holds. A change to the table that makes other members leaves them stale, and this fails
until bench/run.sh has written them again."""

import argparse
import json
import re
import sys
from pathlib import Path

import blocks
from outcome import run_cases, unequal

DOCS = Path(__file__).resolve().parents[2] / "docs"


def block(guide, script, name):
    """The lines between the guide's markers for bench/<script> and name."""
    return blocks.lines_of((DOCS / guide).read_text("utf-8"), f"bench/{script}", name,
                           f"docs/{guide}")


def table_rows(lines):
    """The cells of each row of the first Markdown table in lines, past its header."""
    rows = [[cell.strip() for cell in line.strip().strip("|").split("|")]
            for line in lines if line.startswith("|")]
    return rows[2:]


def cases(index):
    members = json.loads(Path(index).read_text("utf-8"))["members"]
    names = [member["name"] for member in members]
    findable = sum(1 for member in members if member["text"])
    yield "docs/bench.md: the members' figures are of every member, in the index's order", \
        unequal("the members", [row[0] for row in table_rows(block("bench.md", "corpus.py",
                                                                     "members"))], names)
    counted = {row[0]: sum(int(cell) for cell in row[1:5])
               for row in table_rows(block("scoring.md", "tools.py", "tools"))}
    yield "docs/scoring.md: each tool's statuses count every findable member", [
        problem for tool, count in counted.items()
        for problem in unequal(f"{tool}'s found, within, split and missed", count, findable)]
    report = "\n".join(block("scoring.md", "tools.py", "strings report"))
    totals = re.search(r"of (\d+) findable .*; (\d+) with nothing to find", report)
    yield "docs/scoring.md: the strings report counts the members with and without a text", (
        unequal("its findable and nothing to find",
                totals and (int(totals.group(1)), int(totals.group(2))),
                (findable, len(members) - findable)))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("index", help="the test build's corpus's index.json")
    sys.exit(run_cases(cases(parser.parse_args().index)))
