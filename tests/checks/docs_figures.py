#!/usr/bin/python3
"""The figures that the bench writes into the guides are of the corpus they say: each block that
lists or counts the corpus's members, where it was measured on the matrix as it stands, holds the
members that the index of the corpus of that matrix holds. A block measured on an older matrix
stands as what it says it is, until bench/run.sh measures it again (tools/matrix.py check says
which): its case is skipped, as is the test (exit 77, which CTest reports as a skip). And each
stamp names the matrix that its commit holds, so that a digest gone wrong cannot skip them all."""

import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from known_answer import ROOT, figures
from outcome import Skipped, run_cases


def stamps_of_clean_commits():
    """Each stamp of the guides whose commit was measured as it stands ("+" marks a tree that
    differed): its matrix digest and its commit."""
    return sorted({(match[1], match[2]) for guide in sorted(figures.DOCS.glob("*.md"))
                   for match in re.finditer(figures.STAMPED.pattern, guide.read_text("utf-8"),
                                            re.MULTILINE)
                   if not match[2].endswith("+") and match[2] != "unknown"})


def stamps_problems():
    """What is wrong with the stamps: each names the digest of the matrix that its commit holds.
    A digest computed otherwise than when the bench stamped them would make every block one of
    an older matrix, and skip every case below for good."""
    problems, checked = [], 0
    with tempfile.TemporaryDirectory() as work:
        for digest, commit in stamps_of_clean_commits():
            shown = subprocess.run(["git", "-C", ROOT, "show", f"{commit}:matrix/matrix.json"],
                                   capture_output=True)
            if shown.returncode:
                continue  # a commit this clone does not hold
            held = Path(work) / f"{commit}.json"
            held.write_bytes(shown.stdout)
            checked += 1
            if figures.matrix_digest(held) != digest:
                problems.append(f"the stamp of commit {commit} names the matrix {digest}, but "
                                f"the matrix of that commit is {figures.matrix_digest(held)}")
    return problems if checked else Skipped("no stamp's commit is in this clone")


def cases(index):
    yield "each stamp names the matrix that its commit holds", stamps_problems()
    current = figures.matrix_digest()
    for guide, name, what, digest, problems in figures.counted_blocks(index):
        if problems is None:
            yield f"docs/{guide}: {what}", Skipped(
                f"{name} was measured on another matrix ({digest}, not {current}), as its stamp "
                "says, until bench/run.sh measures it again")
        else:
            yield f"docs/{guide}: {what}", problems


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("index", help="the index.json of a corpus built from the matrix")
    args = parser.parse_args()
    sys.exit(run_cases(cases(args.index)))
