#!/usr/bin/env python3
"""Runs the Windows executables under Wine, in a prefix of the test run's own.

  start  makes a fresh prefix
  run    runs the program and the runtime probe in each way that matters and checks the results
  stop   stops the prefix's Wine server, which would otherwise hold the test run's output open
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

PROBE_LINE = b"runtime probe\r\n"
PROBE_WRITE_FAILED = 2  # the probe's exit status when puts reported EOF


def environment(args):
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all",
               # No Mono or Gecko: nothing here needs them and they cannot be fetched.
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)  # no windows: wineboot would show its progress on a display
    return env


def start(args):
    shutil.rmtree(args.prefix, ignore_errors=True)
    # The Wine server started here must not inherit this test's output and hold it open.
    subprocess.run([args.wine, "wineboot", "--init"], env=environment(args), check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=300)
    print(f"wine prefix ready: {args.prefix}")
    return 0


def stop(args):
    subprocess.run([args.wineserver, "--kill"], env=environment(args), check=False, timeout=60)
    subprocess.run([args.wineserver, "--wait"], env=environment(args), check=False, timeout=60)
    print("wine server stopped")
    return 0


def launch(args, executable, arguments, stdout):
    """Runs executable with standard output to a file, closed, or on /dev/full.
    Returns its exit status, what it wrote to the file, and what Wine wrote to standard error."""
    with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors, \
            open("/dev/full", "wb") as full:
        process = subprocess.run(
            [args.wine, executable, *arguments], env=environment(args), timeout=120,
            stdin=subprocess.DEVNULL, stdout={"file": output, "full": full, "closed": None}[stdout],
            # A file, not a pipe: a Wine server started by this run would hold a pipe open.
            stderr=errors, preexec_fn=(lambda: os.close(1)) if stdout == "closed" else None)
        output.seek(0)
        errors.seek(0)
        return process.returncode, output.read(), errors.read()


def printed(message):
    """What the program writes for message: the text and a newline, each newline as CR LF."""
    return message.replace(b"\n", b"\r\n") + b"\r\n"


# name, which executable, its arguments, its standard output, expected status, expected output
# (None: nothing can be written, so nothing is expected; "message": the message's line)
RUNS = [
    ("program, output to a file", "program", [], "file", 0, "message"),
    ("program, with arguments", "program", ["--help", "-v", "two words"], "file", 0, "message"),
    ("program, output closed", "program", [], "closed", 0, None),
    ("program, output on /dev/full", "program", [], "full", 0, None),
    ("probe, output to a file", "probe", [], "file", 0, PROBE_LINE),
    ("probe, output closed", "probe", [], "closed", PROBE_WRITE_FAILED, None),
    ("probe, output on /dev/full", "probe", [], "full", PROBE_WRITE_FAILED, None),
]


def run(args):
    executables = {"program": args.program, "probe": args.probe}
    failed = 0
    for name, which, arguments, stdout, status, expected in RUNS:
        if expected == "message":
            expected = printed(args.message)
        got_status, output, errors = launch(args, executables[which], arguments, stdout)
        problems = []
        if got_status != status:
            problems.append(f"exit status {got_status}, expected {status}")
        if expected is not None and output != expected:
            problems.append(f"wrote {output!r}, expected {expected!r}")
        print(f"{'FAIL' if problems else 'ok  '} {name}" + "".join(f"\n     {p}" for p in problems))
        if problems and errors:
            print("     wine said: " + errors.decode(errors="replace").strip())
        failed += bool(problems)
    print(f"{failed} of {len(RUNS)} runs failed" if failed else f"all {len(RUNS)} runs passed")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--prefix", required=True)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("start").set_defaults(action=start)
    commands.add_parser("stop").set_defaults(action=stop)
    run_parser = commands.add_parser("run")
    run_parser.add_argument("--message-hex", required=True, dest="message", type=bytes.fromhex,
                            help="the program's message, UTF-8 bytes in hex")
    run_parser.add_argument("program")
    run_parser.add_argument("probe")
    run_parser.set_defaults(action=run)
    args = parser.parse_args()
    return args.action(args)


if __name__ == "__main__":
    sys.exit(main())
