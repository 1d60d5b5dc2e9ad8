#!/usr/bin/python3
"""The build's Wine command (harness/wine.py exec, a cross build's emulator) run many times at once
on one prefix, fresh, warm, and half-made as a run stopped while making it leaves it: each run
prints the program's message and exits 0, and none stops another's Wine server. The prefix is
this test's own, and so is stopping its server. A prefix that cannot be made is said in one
line. A fresh start where a stopped run left its server going stops that server; a run stopped
while it makes a prefix stops what it started, and leaves the next its prefix to make; and a
program under a path that is not ASCII runs as any."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from types import SimpleNamespace

from outcome import lacking, report, summary, unequal
from known_answer.program import printed
from wine import RETRIES, launch_again_if_wine_failed, wine_failed

RUNS = 20


def run_all(wine_command, executable):
    """RUNS runs of executable at once through wine_command; each one's exit status, output and
    what it said. A run that Wine itself failed is run again, alone."""
    def one(_):
        for _ in range(RETRIES + 1):
            result = subprocess.run([*wine_command, "exec", executable], capture_output=True,
                                    stdin=subprocess.DEVNULL, timeout=280)
            if not wine_failed(result.returncode, result.stderr, executable):
                break
        return result.returncode, result.stdout, result.stderr
    with ThreadPoolExecutor(RUNS) as pool:
        return list(pool.map(one, range(RUNS)))


def servers_of(prefix):
    """The Wine servers of prefix: each works in a directory named for the prefix's device and
    inode."""
    found = os.stat(prefix)
    name = f"server-{found.st_dev:x}-{found.st_ino:x}"
    servers = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/cwd")) == name:
                servers.append(int(pid))
        except OSError:  # gone, or not ours to read
            pass
    return servers


def running(pid):
    """Whether pid is a process still going: one that has ended, even before it is reaped, has no
    working directory."""
    try:
        os.readlink(f"/proc/{pid}/cwd")
        return True
    except OSError:
        return False


def start_over_a_stopped_run(wine_command, prefix):
    """start where a run was stopped before its stop, its server left going: that server is
    stopped, and one serves the new prefix."""
    def start():
        result = subprocess.run([*wine_command, "start"], capture_output=True, text=True)
        return unequal(f"start's status ({result.stderr.strip()!r})", result.returncode, 0)
    try:
        problems = start()
        left = servers_of(prefix)
        problems += unequal("the servers after the first start", len(left), 1)
        problems += start()
        problems += [f"the server {pid} of the stopped run is still going" for pid in left
                     if running(pid)]
        problems += unequal("the servers of the new prefix", len(servers_of(prefix)), 1)
    finally:
        subprocess.run([*wine_command, "stop"], check=False, capture_output=True)
    return problems


def of_prefix(prefix):
    """The processes that run in prefix, as their environment says."""
    mark = f"WINEPREFIX={prefix}".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if mark in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"):
                found.append(int(pid))
        except OSError:  # gone, or not ours to read
            pass
    return found


def booting(prefix):
    """Whether wineboot is midway through making prefix: its system directory holds files, and
    the registry that it writes last is not there yet."""
    system = Path(prefix, "drive_c", "windows", "system32")
    return (system.is_dir() and any(system.iterdir())
            and not Path(prefix, "system.reg").exists())


def a_run_stopped_while_it_makes_a_prefix(wine_command, prefix, executable, expected):
    """exec on a fresh prefix, stopped with SIGTERM (as timeout, an IDE or a CI step stops it)
    midway through wineboot's making of it, whatever time that takes on a loaded machine: it
    stops with 128 + 15, leaves no process of the prefix going, and the next run prints the
    message and exits 0."""
    problems = []
    where = f"{prefix}-stopped"
    shutil.rmtree(where, ignore_errors=True)
    run = subprocess.Popen([*wine_command, "--prefix", where, "exec", executable],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    for _ in range(1200):
        if run.poll() is not None or booting(where):
            break
        time.sleep(0.05)
    run.terminate()
    _, err = run.communicate(timeout=120)
    at = "stopped midway through making the prefix"
    if run.returncode != 128 + 15:
        problems.append(f"{at}: exit {run.returncode}, said {err!r}")
    for _ in range(20):  # what the server stops ends as it stops
        if not (left := of_prefix(where)):
            break
        time.sleep(0.5)
    problems += [f"{at}: the process {pid} of the prefix is left going" for pid in left]
    for _ in range(RETRIES + 1):
        result = subprocess.run([*wine_command, "--prefix", where, "exec", executable],
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=280)
        if not wine_failed(result.returncode, result.stderr, executable):
            break
    if (result.returncode, result.stdout) != (0, expected):
        problems.append(f"{at}: the next run exits {result.returncode}, printed "
                        f"{result.stdout!r}, said {result.stderr!r}")
    subprocess.run([*wine_command, "--prefix", where, "stop"], check=False, capture_output=True)
    shutil.rmtree(where, ignore_errors=True)
    return problems


def a_path_that_is_not_ascii(wine_path, prefix, executable, expected):
    """The program copied under a directory whose name is not ASCII, and run there by the Wine
    command in an environment of Wine's settings alone, as the hostile runs do, in a prefix that
    is whole: it runs as anywhere."""
    where = Path(f"{prefix}-sp ace", "prüf ü")
    shutil.rmtree(where.parent, ignore_errors=True)
    where.mkdir(parents=True)
    copy = where / executable.name
    shutil.copy(executable, copy)
    try:
        status, output, errors = launch_again_if_wine_failed(
            SimpleNamespace(wine=wine_path, prefix=prefix), copy, full_environment=False,
            notes=[])
    finally:
        shutil.rmtree(where.parent, ignore_errors=True)
    return unequal(f"what it printed ({errors!r})", (status, output), (0, expected))


def failures_told_apart(executable):
    """Each way Wine fails a run itself is known, and a fault of the program's own code is
    not: it lies in the program's image, which never moves."""
    from wine import image_of
    inside = image_of(executable).start + 0x1000
    said = "wine: Unhandled page fault on read access to 0000000000000008 at address {:016X} " \
           "(thread 0024), starting debugger...\n"
    cases = [(1, b"", True), (0, b"", False), (1, b"a word of its own\n", False),
             (127, b"Inconsistency detected by ld.so: dl-close.c: 757\n", True),
             (5, said.format(0x31CAA2391).encode(), True),
             (5, said.format(inside).encode(), False)]
    return [f"status {status}, said {errors!r}: Wine's own failure is {seen}, not {wanted}"
            for status, errors, wanted in cases
            if (seen := wine_failed(status, errors, executable)) != wanted]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--prefix", required=True, help="a prefix for this test alone")
    parser.add_argument("manifest", help="the executable's manifest, beside it")
    parser.add_argument("wine_command", nargs=argparse.REMAINDER,
                        help="harness/wine.py with its --wine and --wineserver")
    args = parser.parse_args()
    manifest = json.loads(Path(args.manifest).read_text("utf-8"))
    executable = Path(args.manifest).with_name(manifest["executable"])
    expected = printed(bytes.fromhex(manifest["text_hex"]))
    wine_command = [*args.wine_command, "--prefix", args.prefix]
    failed = report("Wine's own failures known apart from a fault of the program's",
                    failures_told_apart(executable))
    shutil.rmtree(args.prefix, ignore_errors=True)
    failed += report("start over a run stopped with its server going: that server stopped, one "
                    "for the new prefix", start_over_a_stopped_run(wine_command, args.prefix))
    shutil.rmtree(args.prefix, ignore_errors=True)
    try:
        for state in ("fresh", "warm", "half-made"):
            if state == "half-made":
                # What a run stopped while it made the prefix leaves: a prefix of a few files
                # and no mark that it is whole.
                subprocess.run([*wine_command, "stop"], check=False, capture_output=True)
                shutil.rmtree(args.prefix)
                Path(args.prefix, "drive_c").mkdir(parents=True)
                Path(args.prefix, "system.reg").write_text("WINE REGISTRY Version 2\n")
            results = run_all(wine_command, executable)
            problems = [f"run {i}: exit {status}, printed {output!r}, said {errors!r}"
                        for i, (status, output, errors) in enumerate(results)
                        if (status, output) != (0, expected)]
            failed += report(f"{RUNS} runs at once on a {state} prefix: each prints the message "
                             "and exits 0", problems)
        failed += report("a program under a path that is not ASCII, in Wine's settings alone",
                         a_path_that_is_not_ascii(
                             args.wine_command[args.wine_command.index("--wine") + 1],
                             args.prefix, executable, expected))
    finally:
        subprocess.run([*wine_command, "stop"], check=False, capture_output=True)
    failed += report("a run stopped while it makes a prefix stops what it started, and the next "
                     "run makes the prefix whole", a_run_stopped_while_it_makes_a_prefix(
                         args.wine_command, args.prefix, executable, expected))
    result = subprocess.run([*args.wine_command, "--prefix", "/dev/null/prefix", "exec",
                             executable], capture_output=True, stdin=subprocess.DEVNULL,
                            timeout=60)
    said = result.stderr.decode(errors="replace")
    failed += report("a prefix that cannot be made: one line that says so, and status 2",
                     unequal(f"the exit status ({said!r})", result.returncode, 2)
                     + unequal(f"the lines on standard error ({said!r})", len(said.splitlines()), 1)
                     + lacking("standard error", said, "cannot use the Wine prefix"))
    return summary(failed, 8)


if __name__ == "__main__":
    sys.exit(main())
