#!/usr/bin/python3
"""The figures that the bench writes into the guides are of the corpus they say: each block that
lists or counts the corpus's members, where it was measured on the matrix as it stands, holds the
members that the index of the corpus of that matrix holds. A block measured on an older matrix
stands as what it says it is, until bench/run.sh measures it again (tools/matrix.py check says
which): its case is skipped, as is the test (exit 77, which CTest reports as a skip)."""

import argparse
import sys

from known_answer import figures
from outcome import Skipped, run_cases


def cases(index):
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
