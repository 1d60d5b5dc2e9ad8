#!/usr/bin/python3 -B
"""Runs Windows executables under Wine in a prefix of the caller's own: the one place that says
how Wine is set up for this project.

  start         makes a fresh prefix, with one Wine server kept until stop
  stop          stops the prefix's Wine server, which would otherwise outlive the run
  exec EXE ...  runs EXE with its arguments in the prefix, made first if it is not whole yet,
                and passes on its standard streams and exit status

A run from Python (launch) takes the standard streams a case gives it, and is run again where
Wine failed it itself. Any number of runs may share a prefix at once. The prefix is made under a
lock, once, and a run never stops the server: the server of a prefix that exec made ends by
itself a few seconds after its last run, and one that start made is stopped by whoever started
it.
"""

import argparse
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import pefile


def environment(prefix, full=True):
    """The environment of a run in prefix: this one with the prefix's settings, or those alone."""
    settings = {"WINEPREFIX": str(prefix), "WINEDEBUG": "-all",
                # No Mono or Gecko: nothing here needs them and they cannot be fetched.
                "WINEDLLOVERRIDES": "mscoree,mshtml=",
                # Wine reads the paths it is given in the locale's encoding: without a UTF-8
                # locale it cannot open a path that is not ASCII, as a checkout's may be.
                "LC_ALL": "C.UTF-8"}
    if not full:
        return settings
    env = dict(os.environ, **settings)
    env.pop("DISPLAY", None)  # no windows: wineboot would show its progress on a display
    return env


# Wine now and then fails a process that did nothing wrong, the floor (a program that only calls
# ExitProcess) included, and more often under load: it ends with status 1 and says nothing,
# glibc's loader asserts as the process ends, or Wine's own code faults (on reading address 8,
# seen once), at an address outside the program's image. A run that Wine failed so is run again.
WINE_FAILED_IT = re.compile(rb"Inconsistency detected by ld\.so")
PAGE_FAULT = re.compile(rb"Unhandled page fault on \w+ access to [0-9A-Fa-f]+ "
                        rb"at address ([0-9A-Fa-f]+)")
RETRIES = 2


def image_of(executable):
    """The addresses that executable's image takes, loaded where it was linked to be."""
    pe = pefile.PE(executable, fast_load=True)
    base = pe.OPTIONAL_HEADER.ImageBase
    return range(base, base + pe.OPTIONAL_HEADER.SizeOfImage)


def wine_failed(status, errors, executable):
    """Whether Wine failed the run of executable itself: a fault of the program's own code lies
    in its image, which is linked for one address and never moved."""
    fault = PAGE_FAULT.search(errors)
    return ((status == 1 and not errors.strip()) or bool(WINE_FAILED_IT.search(errors))
            or (fault is not None and int(fault[1], 16) not in image_of(executable)))


def read_pipe(reader):
    """What the pipe holds now; its writing end may still be open elsewhere."""
    os.set_blocking(reader, False)
    chunks = []
    try:
        while chunk := os.read(reader, 65536):
            chunks.append(chunk)
    except BlockingIOError:
        pass
    return b"".join(chunks)


def launch(setup, executable, arguments=(), stdout="file", stdin="null", full_environment=True):
    """Runs executable, under setup's Wine (setup.wine) in its prefix (setup.prefix), with
    standard output to a file, to a pipe, to a pipe with no reader,
    closed or on /dev/full, and standard input on /dev/null or closed. Returns its exit status,
    what it wrote where that can be read, and what Wine wrote to standard error."""
    # The shell closes them for the program: a preexec_fn would not be safe beside the threads
    # that launch runs together.
    closing = [f"{fd}>&-" for fd, kind in ((0, stdin), (1, stdout)) if kind == "closed"]
    closed = ["sh", "-c", f'exec "$@" {" ".join(closing)}', "sh"] if closing else []
    with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors, \
            open("/dev/full", "wb") as full:
        reader, writer = os.pipe()
        if stdout == "broken pipe":
            os.close(reader)
        try:
            process = subprocess.run(
                [*closed, setup.wine, executable, *arguments],
                env=environment(setup.prefix, full_environment),
                timeout=120, stdin=subprocess.DEVNULL if stdin == "null" else None,
                stdout={"file": output, "pipe": writer, "broken pipe": writer, "full": full,
                        "closed": None}[stdout],
                # A file, not a pipe: a pipe would wait for every process that inherited it.
                stderr=errors)
        finally:
            os.close(writer)
        written = b""
        if stdout == "pipe":
            written = read_pipe(reader)
        if stdout != "broken pipe":
            os.close(reader)
        if stdout == "file":
            output.seek(0)
            written = output.read()
        errors.seek(0)
        return process.returncode, written, errors.read()


def launch_again_if_wine_failed(setup, executable, *arguments, notes=None, **options):
    """launch, run again up to RETRIES times while Wine fails the run itself; says so if it did,
    or adds it to notes where given."""
    for attempt in range(RETRIES + 1):
        status, output, errors = launch(setup, executable, *arguments, **options)
        if not wine_failed(status, errors, executable):
            break
        note = (f"--   Wine failed the run (status {status}"
                f"{', ' + errors.decode(errors='replace').strip() if errors.strip() else ''})"
                + ("; running it again" if attempt < RETRIES else ""))
        if notes is None:
            print(note)
        else:
            notes.append(note)
    return status, output, errors


QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def boot(wine, prefix):
    subprocess.run([wine, "wineboot", "--init"], env=environment(prefix), check=True, timeout=300,
                   **QUIET)


def prepare(wineserver, prefix, make, fresh=False):
    """Under the prefix's lock, where fresh or where the prefix is not whole yet (none has been
    made, or its making was stopped): makes it anew with make(), then marks it whole. A making
    that stops, by a signal or a failure, stops the prefix's server and every program it serves
    before it goes: they set themselves apart from the process that started them, so that no
    signal to it reaches them."""
    whole = os.path.join(prefix, ".made")
    os.makedirs(os.path.dirname(os.path.abspath(prefix)), exist_ok=True)
    with open(f"{os.path.abspath(prefix)}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if fresh or not os.path.exists(whole):
            # A run stopped where it could not stop them (SIGKILL) leaves a server going, for
            # ever with --persistent, with what it serves. It is stopped before its prefix is
            # made anew: else it would be left behind, write into the new prefix as it is made,
            # or, where the new prefix takes the old one's inode (by which Wine finds a prefix's
            # server), serve it from the old one's files, and every run would fail.
            if os.path.isdir(prefix):
                stop(wineserver, prefix)
            shutil.rmtree(prefix, ignore_errors=True)
            os.makedirs(prefix)
            try:
                make()
            except BaseException:
                stop(wineserver, prefix)
                raise
            open(whole, "w").close()


def start(wine, wineserver, prefix):
    def persistent():
        # One server for every run, kept until stop. Started first and apart, it holds none of
        # the runs' standard streams open.
        subprocess.run([wineserver, "--persistent"], env=environment(prefix), check=True,
                       timeout=60, **QUIET)
        boot(wine, prefix)
    prepare(wineserver, prefix, persistent, fresh=True)


def stop(wineserver, prefix):
    subprocess.run([wineserver, "--kill"], env=environment(prefix), check=False, timeout=60)
    subprocess.run([wineserver, "--wait"], env=environment(prefix), check=False, timeout=60)


class Stopped(Exception):
    """A signal that stops the run, raised where the run is, so that what it started is stopped
    on the way out."""


def stopped(number, _frame):
    raise Stopped(number)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--prefix", required=True)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("start")
    commands.add_parser("stop")
    exec_parser = commands.add_parser("exec")
    exec_parser.add_argument("executable")
    exec_parser.add_argument("arguments", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, stopped)
    try:
        if args.command == "start":
            start(args.wine, args.wineserver, args.prefix)
        elif args.command == "stop":
            stop(args.wineserver, args.prefix)
        else:
            prepare(args.wineserver, args.prefix, lambda: boot(args.wine, args.prefix))
            # A stop kills the program's Wine process on the way out (subprocess.run does).
            return subprocess.run([args.wine, args.executable, *args.arguments],
                                  env=environment(args.prefix)).returncode
    except Stopped as stop_signal:
        return 128 + stop_signal.args[0]
    except OSError as error:
        # A prefix in a tree another user built, most often: its lock and files are theirs.
        print(f"wine.py: cannot use the Wine prefix {args.prefix}: "
              f"{error.strerror or error} ({error.filename}); run as the user who made it, or "
              "in a build tree of your own", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
