#!/usr/bin/python3
"""Runs a Windows executable under Wine, in the prefix of the test run's own (which
harness/wine.py starts and stops), in each way that matters, with the runtime probe beside it
where given, and checks the results. The runs are started together, each with its own standard
streams and exit status: a Wine launch spends most of its time waiting on the server, not on a
CPU."""

import argparse
import collections
from concurrent.futures import ThreadPoolExecutor
import re
import subprocess
import sys
import tempfile

from outcome import differs, report
from known_answer.program import AVX2_ISA, BASE_ISA, printed
# How Wine is set up and run for every run of the project's, shared with the build and the bench.
from wine import RETRIES, environment, launch_again_if_wine_failed, wine_failed

PROBE_LINE = b"runtime probe\r\n"
PROBE_WRITE_FAILED = 2  # the probe's exit status when puts reported EOF
# What Wine says of a program that crashed, whatever its debug channels.
CRASH = re.compile(rb"exception|fault|backtrace|unhandled", re.IGNORECASE)
SKIPPED = 77  # the status CTest is told means a test was skipped


# One run: what it runs, with what arguments and standard streams, in the full environment or an
# almost empty one, and the exit status and output expected ("message": the message's line;
# None: the output cannot be written, so nothing is read).
Run = collections.namedtuple(
    "Run", "name which arguments stdout stdin full_environment status output",
    defaults=((), "file", "null", True, 0, "message"))

RUNS = [
    Run("program, output to a file, input on /dev/null, no arguments", "program"),
    Run("program, output to a pipe", "program", stdout="pipe"),
    Run("program, output to a pipe whose reader has gone", "program", stdout="broken pipe",
        output=None),
    Run("program, output closed", "program", stdout="closed", output=None),
    Run("program, output on /dev/full", "program", stdout="full", output=None),
    Run("program, input closed", "program", stdin="closed"),
    Run("program, input and output closed", "program", stdout="closed", stdin="closed",
        output=None),
    Run("program, with arguments", "program", ("--help", "-v", "two words", "")),
    Run("program, 1,000 arguments", "program", tuple(f"argument-{i}" for i in range(1000))),
    Run("program, one 30,000-character argument", "program", ("x" * 30000,)),
    Run("program, non-ASCII arguments", "program", ("Grüße", "世界", "🙂", "\u00a5")),
    Run("program, almost empty environment", "program", full_environment=False),
    Run("probe, output to a file", "probe", output=PROBE_LINE),
    Run("probe, output closed", "probe", stdout="closed", status=PROBE_WRITE_FAILED, output=None),
    Run("probe, output on /dev/full", "probe", stdout="full", status=PROBE_WRITE_FAILED,
        output=None),
]

AT_ONCE = 48


def problems_of(status, output, errors, expected_status, expected_output):
    problems = []
    if status != expected_status:
        problems.append(f"exit status {status}, expected {expected_status}")
    if expected_output is not None:
        problems += differs("wrote", output, expected_output)
    if CRASH.search(errors):
        problems.append("wine reported a crash: " + errors.decode(errors="replace").strip())
    elif problems and errors:
        problems.append("wine said: " + errors.decode(errors="replace").strip())
    return problems


def load(args, expected):
    """AT_ONCE runs of the program started together under the one prefix; all of them again if
    Wine failed one of them itself."""
    for attempt in range(RETRIES + 1):
        outputs = [tempfile.TemporaryFile() for _ in range(AT_ONCE)]
        errors = [tempfile.TemporaryFile() for _ in range(AT_ONCE)]
        processes = [subprocess.Popen([args.wine, args.program], env=environment(args.prefix),
                                      stdin=subprocess.DEVNULL, stdout=output, stderr=error)
                     for output, error in zip(outputs, errors)]
        results = []
        for process, output, error in zip(processes, outputs, errors):
            status = process.wait(timeout=300)
            output.seek(0)
            error.seek(0)
            results.append((status, output.read(), error.read()))
            output.close()
            error.close()
        failed_by_wine = [i for i, (status, _, said) in enumerate(results)
                          if wine_failed(status, said, args.program)]
        if not failed_by_wine:
            break
        print(f"--   Wine failed run(s) {failed_by_wine} of {AT_ONCE} itself"
              + ("; starting all again" if attempt < RETRIES else ""))
    problems = [f"run {i}: {p}" for i, (status, output, said) in enumerate(results)
                for p in problems_of(status, output, said, 0, expected)]
    return report(f"program, {AT_ONCE} runs at once", problems)


def run(args):
    executables = {"program": args.program, "probe": args.probe}
    failed = 0
    cases = [case for case in RUNS if executables[case.which]]
    notes = {case: [] for case in cases}

    def launched(case):
        return launch_again_if_wine_failed(args, executables[case.which], case.arguments,
                                           case.stdout, case.stdin, case.full_environment,
                                           notes=notes[case])
    with ThreadPoolExecutor(len(cases)) as pool:
        results = list(pool.map(launched, cases))
    for case, (status, output, errors) in zip(cases, results):
        expected = printed(args.message) if case.output == "message" else case.output
        for note in notes[case]:
            print(note)
        failed += report(case.name, problems_of(status, output, errors, case.status, expected))
    if args.load:
        failed += load(args, printed(args.message))
    total = len(cases) + args.load
    print(f"{failed} of {total} runs failed" if failed else f"all {total} runs passed")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True, help="a prefix that harness/wine.py started")
    parser.add_argument("--message-hex", required=True, dest="message", type=bytes.fromhex,
                        help="the program's message, UTF-8 bytes in hex")
    parser.add_argument("--probe", help="the runtime probe built beside the program")
    parser.add_argument("--load", action="store_true",
                        help=f"also {AT_ONCE} runs of the program at once")
    parser.add_argument("--isa", default=BASE_ISA,
                        help="the instruction set the program's level may use")
    parser.add_argument("program")
    args = parser.parse_args()
    # Wine runs the code on this CPU: one without AVX2 cannot run an x86-64-v3 build at all.
    if args.isa == AVX2_ISA and not cpu_has("avx2"):
        print(f"skipped: the program is built for {AVX2_ISA}, and this CPU has no AVX2")
        return SKIPPED
    return run(args)


def cpu_has(flag):
    with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
        return any(line.startswith("flags") and flag in line.split() for line in cpuinfo)


if __name__ == "__main__":
    sys.exit(main())
