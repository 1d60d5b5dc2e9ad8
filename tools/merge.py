#!/usr/bin/python3 -B
"""Merges the shards of one evaluation (tools/evaluate.py --shard K/N, each run wherever an
engine puts it: GNU parallel, a Slurm job array, a CI matrix) into what one evaluation of all
the samples writes, and scores them.

  tools/merge.py SHARD_DIR ... --output DIR [--answers ANSWERS]

Checks first that the shards are one evaluation's: of one corpus (by its samples), one command
and one set of options; every one of the N there, each once and whole (its shard.json written,
its findings those that shard.json names, no evaluation still writing into it). Then writes into
DIR (a new or empty directory or an evaluation's own) findings.jsonl, refused.txt, stderr/ and
cost.json and, with --answers (answers.zip or index.json), score.json, report.txt, page.html and
junit.xml: each as one evaluation of all the samples on the same tool writes it, its times
aside.

Exits 0; 2, with one line that names what is wrong and nothing written, where a shard is
missing, given twice, half-written or of another corpus, command or options, or the answers or
DIR cannot be taken."""

import argparse
import sys
import tempfile
import zipfile
from pathlib import Path

from known_answer import command
from known_answer.evaluation import merge
from known_answer.scoring import Unreadable, page


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("shards", nargs="+", metavar="SHARD_DIR",
                        help="the output directory of each shard")
    parser.add_argument("--output", required=True, help="the directory to write into")
    parser.add_argument("--answers", help="the answers: answers.zip or index.json")
    parser.add_argument("--name", help="the tool's name in the reports (by default the "
                                       "shards')")
    args = parser.parse_args()

    def body():
        # The answers unpacked there are this process's alone (mkdtemp's mode 0700).
        with tempfile.TemporaryDirectory(prefix="merge-") as work:
            merge(args, Path(work))
        return 0
    return command.run("merge.py", body, (Unreadable, page.Unwritable, zipfile.BadZipFile))


if __name__ == "__main__":
    sys.exit(main())
