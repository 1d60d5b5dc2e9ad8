#!/usr/bin/python3 -B
"""Evaluates a tool in one command: runs it over every sample of a corpus, isolated, timed and
bounded, reads what it prints as findings and scores them.

  tools/evaluate.py CORPUS [options] -- COMMAND [ARG ...]

CORPUS is a corpus directory (its index.json and samples/), its index, or a held-out samples.zip
with --answers (answers.zip or index.json) given apart; with no answers, the findings alone are
written. COMMAND runs once a sample, {sample} in an argument standing for the sample's path; or,
with {samples} in an argument, once for them all, with the directory that holds them; or, with
{samples} and --batch M, once for each batch of at most M samples in their order, each batch in a
sandbox of its own, so that what a tool starts once a run (a Wine server, say) starts once a
batch.

Each run is, by default, in a sandbox of bubblewrap (--no-isolation turns it off, and the summary,
the report, the page and the JUnit properties say so) that lets the tool see only what it needs: the
system's read-only directories (/usr, /etc), the tool's own program and the files its command line
names (a script, say), each without its directory (--allow it where the tool reads what lies beside
it), what --allow names, all read-only; each --overlay DIR, writable in a copy of the run's own
whose writes end with it (a Wine prefix made once, say); the sample (or the samples), read-only; and
a private /tmp, which TMPDIR and HOME name, of --memory at most. Within those, the corpus's samples
are masked; and what would bring the tool answers is refused: an --allow, an --overlay or a named
file that is, lies within or holds the corpus's answers or the output, or holds a file or directory
that known answers of any corpus or build are kept under (index.json, answers/, answers.zip,
plan.json, hidden_message.json, .map or .pdb), so --allow build is refused. No network, no socket of
the host, no other process, no capability; a new environment (PATH, LANG, TMPDIR, HOME, and each
--env NAME as this process has it); descriptors 0, 1 and 2 alone.

Every run is stopped, with all it started, past --timeout seconds or --memory megabytes (kept
by the kernel in a memory cgroup a run, over every process and its tmpfs, where this process may
make one; watched otherwise, as the cost says), and what it writes to any file, its output too,
is cut at --max-output megabytes. Where a cgroup of pids can be made, a run has at most 1,024
processes and threads at once. A run ends finished (an exit status of --ok-status), failed
(another status), crashed (a signal, its status -N), timed out or killed by the memory limit; it
ends when the tool does, and what the tool left behind is killed.

What it prints is read by the scorer's reader, at most 1 MiB a line. In a run a sample, each
line but an empty one is a finding of that sample, whatever sample it names: a JSON object's
"string", a JSON string, what follows a path of the sample and a TAB, or else the line as it
stands (blanks, or braces that are no JSON object with "string", included). In one run for all
or a batch, each finding must name its sample (JSON Lines with "executable", or
"path<TAB>string"), and one that names none the index has is reported as tools/score.py reports
it. A line that is no finding (a "string" or "executable" that is no text, a line of more than 1
MiB, a batch's finding that names a sample of the corpus the batch does not hold) is refused,
counted and kept in refused.txt; the lines after it are read as any. Its standard error is
kept, its first MiB a run, and not scored.

Writes into --output DIR, a new or empty directory or one an evaluation wrote (what an
evaluation before it wrote there is removed, and a directory of other files is refused):
findings.jsonl, cost.json (each run's end, exit status, seconds, CPU seconds, peak memory,
whether its output was cut and whether it reached the bound on processes), stderr/, refused.txt
where lines were refused and, with answers, score.json (as tools/score.py --json, with the
corpus's identity, its index's sha256), report.txt, page.html and junit.xml (a test suite for
the tool, a test case a member).

With --shard K/N, it runs the K-th of N slices of the samples alone: a sample falls in the
slice that its file name's sha256 gives, on any machine, and the N slices hold every sample once.
A shard writes its findings, refused.txt and stderr/ as an evaluation does, and shard.json (the
corpus's identity by its samples, the command, the options that bear on the result, K/N, each
run's cost, last and whole), but no score; tools/merge.py merges the N shards into what one
evaluation of them all writes. A shard takes no --answers, so they stay off the machines that
run it; nor {samples} without --batch.

One evaluation at a time writes into a directory (it holds DIR/.evaluating locked); another is
refused. Ctrl-C, SIGTERM or SIGHUP stops every run going, with all it started, and leaves no
findings and no work directory behind.

Exits 0; 2, with one line that says why, before any run, when the corpus, the answers, the command
(no such program, no {sample} in it, or --batch with no {samples}) or an option cannot be taken,
what the tool is given would bring it answers, or another evaluation is writing into DIR; 130
when Ctrl-C stops it, 143 for SIGTERM, 129 for SIGHUP."""

import argparse
import os
import sys
import tempfile
import zipfile
from pathlib import Path

from known_answer import command, sandbox, shards
from known_answer.evaluation import evaluate, refusal_of_options, tool_name
from known_answer.scoring import Unreadable, page

# Megabytes a run may write to any one file, its standard output among them, by default.
MAX_OUTPUT = 64


def statuses(text):
    try:
        found = [int(part) for part in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a list of exit statuses, as 0,1")
    if any(not 0 <= status <= 255 for status in found):
        raise argparse.ArgumentTypeError(f"{text!r}: an exit status is 0 to 255")
    return found


def shard(text):
    try:
        return shards.shard_of(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error))


def parser():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("corpus", help="a corpus directory, its index.json, or a samples.zip")
    parser.add_argument("--answers", help="the answers apart: answers.zip or index.json")
    parser.add_argument("--output", required=True, help="the directory to write into")
    parser.add_argument("--name", help="the tool's name in the reports (by default its own "
                                       "file's name)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="runs at once (by default, the CPUs this process may use)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds a run (60)")
    parser.add_argument("--memory", type=int, default=2048, help="megabytes a run (2048)")
    parser.add_argument("--max-output", type=int, default=MAX_OUTPUT, metavar="MB",
                        help=f"megabytes a run may write to a file, its output too "
                             f"({MAX_OUTPUT})")
    parser.add_argument("--ok-status", type=statuses, default=[0], metavar="LIST",
                        help="the exit statuses that count as finished, as 0,1 (0)")
    parser.add_argument("--allow", action="append", default=[], metavar="PATH",
                        help="a path the tool may read (repeated)")
    parser.add_argument("--overlay", action="append", default=[], metavar="DIR",
                        help="a directory the tool may write, each run into a copy of its own "
                             "whose writes are discarded, as a Wine prefix (repeated)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME",
                        help="a variable of this environment to pass on to the tool (repeated)")
    parser.add_argument("--batch", type=int, metavar="M",
                        help="with {samples}, run the tool on at most M samples at a time, each "
                             "batch in a sandbox of its own")
    parser.add_argument("--shard", type=shard, metavar="K/N",
                        help="run the K-th of N slices of the samples alone, for tools/merge.py "
                             "to merge")
    parser.add_argument("--no-isolation", action="store_true",
                        help="run the tool as it stands, with no sandbox")
    parser.add_argument("command", nargs="+", help="the tool, after --")
    return parser


def main():
    args = parser().parse_args()
    args.name = args.name or tool_name(args.command)
    if why := refusal_of_options(args):
        return command.refused("evaluate.py", why)
    command.stop_on_signals()

    def body():
        # Made by mkdtemp, so the evaluation's alone (mode 0700): the answers unpacked there
        # are out of every other user's reach, and no run is given it.
        with tempfile.TemporaryDirectory(prefix="evaluate-") as work:
            evaluate(args, Path(work))
        return 0
    return command.run("evaluate.py", body, (Unreadable, sandbox.Unavailable, page.Unwritable,
                                             zipfile.BadZipFile))


if __name__ == "__main__":
    sys.exit(main())
