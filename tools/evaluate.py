#!/usr/bin/python3
"""Evaluates a tool in one command: runs it over every sample of a corpus, isolated, timed and
bounded, reads what it prints as findings and scores them.

  tools/evaluate.py CORPUS [options] -- COMMAND [ARG ...]

CORPUS is a corpus directory (its index.json and samples/), its index, or a held-out samples.zip
with --answers (answers.zip or index.json) given apart; with no answers, the findings alone are
written. COMMAND runs once a sample, {sample} in an argument standing for the sample's path; or,
with {samples} in an argument, once for them all, with the directory that holds them.

Each run is, by default, under bubblewrap (--no-isolation turns it off, and the report says so):
no network, the sample (or the samples) read-only in a directory of their own, the corpus's
directories and the answers out of reach (for a samples.zip, the directory it lies in, where
its answers.zip is kept beside it), a private writable temporary directory (/var/tmp,
which TMPDIR names), the rest of the file system read-only. It is stopped, with all it started,
past --timeout seconds or --memory megabytes. What it prints is read as findings: JSON Lines
({"string": ...}), "path<TAB>string" lines, or bare strings, each for the sample it ran on; in
one run for all, each finding must name its sample. Its standard error is kept, not scored.

Writes into --output DIR: findings.jsonl, cost.json (each run's end, exit status, seconds and
peak memory), stderr/ and, with answers, score.json (as tools/score.py --json), report.txt,
page.html and junit.xml (a test suite for the tool, a test case a member).

One evaluation at a time writes into a directory (it holds DIR/.evaluating locked); another is
refused. Ctrl-C stops every run going, with all it started, and leaves no findings behind.

Exits 0; 2, with one line that says why, when the corpus, the answers or the command cannot be
taken, or another evaluation is writing into DIR; 130 when Ctrl-C stops it."""

import argparse
import os
import sys
import tempfile
import zipfile
from pathlib import Path

from known_answer import sandbox
from known_answer.evaluation import evaluate
from known_answer.files import Refused
from known_answer.scoring import Unreadable, page


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("corpus", help="a corpus directory, its index.json, or a samples.zip")
    parser.add_argument("--answers", help="the answers apart: answers.zip or index.json")
    parser.add_argument("--output", required=True, help="the directory to write into")
    parser.add_argument("--name", help="the tool's name in the reports (by default the "
                                       "command's)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="runs at once (by default, the CPUs this process may use)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds a run (60)")
    parser.add_argument("--memory", type=int, default=2048, help="megabytes a run (2048)")
    parser.add_argument("--no-isolation", action="store_true",
                        help="run the tool as it stands, with no sandbox")
    parser.add_argument("command", nargs="+", help="the tool, after --")
    args = parser.parse_args()
    args.name = args.name or Path(args.command[0]).name
    if args.jobs < 1 or args.timeout <= 0 or args.memory < 1:
        parser.error("--jobs, --timeout and --memory must be positive")
    try:
        with tempfile.TemporaryDirectory(prefix="evaluate-") as work:
            evaluate(args, Path(work))
    except (Refused, Unreadable, sandbox.Unavailable, page.Unwritable) as error:
        print(f"evaluate.py: {error}", file=sys.stderr)
        return 2
    except (OSError, zipfile.BadZipFile) as error:
        print(f"evaluate.py: {getattr(error, 'filename', None) or ''} {error}".strip(),
              file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
