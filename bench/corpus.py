#!/usr/bin/python3
"""Builds the whole corpus from a clean tree of the bench's own, as the README's command does, on
every core and on two, with the most compilers that ran at once, and runs the test suite's checks
of every member (the file check, the emulator, Wine's hostile runs: ctest -R '^corpus\\.'),
timing each on this machine; then prints each member's size, functions, sections and
instructions from entry to ExitProcess, and the toolchain-by-level table for the default
message, and writes them into docs/bench.md between its markers.

With --test-time it times the whole test command instead, from a copy of the checkout on two
cores, and prints its time beside its bound, with CTest's test-seconds by group, which it also
writes into docs/tests.md. The bench runs that last, once every other figure is written: the
tests hold the guides' figures to the corpus. It prints figures; it judges nothing."""

import argparse
import json
import os
import re
import shutil
import subprocess
import time
from collections import defaultdict
from pathlib import Path

import cpus
import emulator  # the harness the tests run members in, so both count the same way
from known_answer import matrix
from known_answer.corpus_layout import INDEX, member_name
from footprint import describe
from readme import write_block

ROOT = Path(__file__).resolve().parent.parent
# The processes that compile, whatever the toolchain: GCC's compilers proper, and Clang, which
# compiles in its driver's own process.
COMPILERS = {"cc1", "cc1plus", "clang", "clang++", "clang-cl"}
BOUND = 300  # seconds: the test command within 5 minutes on 2 cores
# A member's checks, whatever the member: corpus.<member>.<check>, held_out.<n>.<check>, or a
# preset's own build, <preset>.<check>.
MEMBER_CHECK = re.compile(r"^(?:corpus\.[^.]+|held_out\.\d+|windows-[^.]+)\."
                          r"(file|emulator|native|run)$")
WHAT = {"file": "file checks", "emulator": "CPU emulator", "native": "native runner",
        "run": "Wine's runs"}

CPUS = len(cpus.GIVEN)


def on_cores(command, cores, **options):
    """Runs command on the first cores it is given alone; its seconds, and the most compiler
    processes of its own that ran at once meanwhile (not another's on the machine)."""
    start = time.perf_counter()
    process = subprocess.Popen([*cpus.pinned(cores), *command], **options)
    peak = 0
    while process.poll() is None:
        peak = max(peak, sum(1 for pid in os.listdir("/proc") if pid.isdigit()
                             and comm(pid) in COMPILERS and descends(pid, process.pid)))
        time.sleep(0.02)
    if process.returncode:
        raise SystemExit(f"{command[0]} failed with status {process.returncode}")
    return time.perf_counter() - start, peak


def descends(pid, ancestor):
    """Whether the process pid was started, at any remove, by the process ancestor."""
    while pid not in ("0", "1"):
        try:
            # The parent's pid is the second field after the command's, which may hold spaces.
            pid = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1]
        except (OSError, IndexError):
            return False
        if pid == str(ancestor):
            return True
    return False


def comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return None


def build(args, cores):
    """The corpus from nothing, in the bench's own directory, on the given cores: the seconds it
    took and the most compilers at once."""
    work = Path(args.work)
    for path in (work / "corpus-trees", work / "corpus"):
        shutil.rmtree(path, ignore_errors=True)
    (work / "corpus.zip").unlink(missing_ok=True)
    env = {k: v for k, v in os.environ.items() if k != "MAKEFLAGS"}
    # As the README builds it, from its preset, in a tree of the bench's own.
    subprocess.run([args.cmake, "-S", ROOT, "--preset", "corpus", "-B", work / "corpus-trees",
                    f"-DHIDDEN_MESSAGE_CORPUS_DIR={work / 'corpus'}"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    return on_cores([args.cmake, "--build", work / "corpus-trees", "--parallel", str(cores)],
                    cores, env=env, stdout=subprocess.DEVNULL)


def test_command(args, cores):
    """The README's test command, from a copy of the checkout without its build trees, on the
    given cores: the seconds it took, and each test's, as CTest recorded them."""
    checkout = Path(args.work) / "test-checkout"
    shutil.rmtree(checkout, ignore_errors=True)
    shutil.copytree(ROOT, checkout, ignore=lambda d, _: {"build", ".git"}
                    if Path(d).resolve() == ROOT else set())
    env = {k: v for k, v in os.environ.items() if k != "MAKEFLAGS"}
    seconds, _ = on_cores(["scripts/test.sh"], cores, cwd=checkout, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    costs = {}
    record = checkout / "build" / "host" / "Testing" / "Temporary" / "CTestCostData.txt"
    for line in record.read_text().splitlines():
        if line.startswith("---"):
            break
        name, _, cost = line.rsplit(" ", 2)
        costs[name] = float(cost)
    return seconds, costs


def group_of(name):
    if match := MEMBER_CHECK.match(name):
        return f"{WHAT[match.group(1)]}, every member (`.{match.group(1)}`)"
    if name.startswith("builds."):
        return f"`{name}`"
    return "the rest"


def time_table(wall, cores, costs):
    """The test command's time beside its bound, and its tests' seconds by group."""
    groups = defaultdict(list)
    for name, cost in costs.items():
        groups[group_of(name)].append(cost)
    lines = [f"From a copy of the checkout on {cores} cores: {wall:.0f} s (the bound is "
             f"{BOUND} s), {len(costs)} tests, {sum(costs.values()):.0f} test-seconds.", "",
             "| tests | how many | test-seconds |", "|---|---|---|"]
    for group, times in sorted(groups.items(), key=lambda item: -sum(item[1])):
        lines.append(f"| {group} | {len(times)} | {sum(times):.0f} |")
    return lines


def check(args):
    """The test suite's checks of every member; the seconds they took and the failed tests."""
    start = time.perf_counter()
    result = subprocess.run([args.ctest, "--test-dir", args.tests, "-R", r"^corpus\.",
                             "--parallel", str(CPUS)], capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    failed = re.findall(r"^\s*\d+ - (corpus\.\S+) ", result.stdout, re.MULTILINE)
    if result.returncode and not failed:
        raise SystemExit(f"ctest failed:\n{result.stdout}{result.stderr}")
    return elapsed, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--tests", required=True, help="the built test tree (build/host)")
    parser.add_argument("--work", required=True, help="the bench's own directory")
    parser.add_argument("--test-time", action="store_true",
                        help="time the test command alone, on two cores")
    args = parser.parse_args()
    if args.test_time:
        test_time, test_costs = test_command(args, 2)
        lines = time_table(test_time, 2, test_costs)
        print("\n".join(lines))
        write_block("tests.md", "corpus.py", "test time", lines)
        return

    cores = CPUS
    two_cores = build(args, 2)
    every_core = build(args, cores)
    check_time, failed = check(args)
    corpus = Path(args.work) / "corpus"
    members = json.loads((corpus / INDEX).read_text("utf-8"))["members"]

    rows = {}
    out = ["| member | size (bytes) | functions | sections | instructions |",
           "|---|---|---|---|---|"]
    for member in members:
        exe = corpus / member["executable"]
        manifest = json.loads((corpus / member["manifest"]).read_text("utf-8"))
        info = describe(exe)
        try:
            info["instructions"] = emulator.run_program(exe, manifest,
                                                        member["isa"]).instructions
        except emulator.Beyond as stop:
            info["instructions"] = f"stops at AVX, {stop.address:#x}"
        rows[member["name"]] = info
        out.append(f"| {member['name']} | {info['size']} | {info['functions']} | "
                   f"{' '.join(info['sections'])} | {info['instructions']} |")
    print("\n".join(out))
    write_block("bench.md", "corpus.py", "members", out)

    table = matrix.load()
    default = matrix.default_message()["name"]
    levels = list(dict.fromkeys(level["name"] for row in table["toolchains"]
                                for level in row["levels"]))
    out = ["default message: size (bytes) / functions / instructions", "",
           "| toolchain | " + " | ".join(levels) + " |", "|---|" + "---|" * len(levels)]
    for row in table["toolchains"]:
        cells = []
        for level in levels:
            info = rows.get(member_name(row["name"], level, default))
            cells.append(f"{info['size']} / {info['functions']} / {info['instructions']}"
                         if info else "-")
        out.append(f"| {row['name']} | " + " | ".join(cells) + " |")
    out += ["", "| figure | value |", "|---|---|"]
    for count, (seconds, peak) in ((cores, every_core), (2, two_cores)):
        out.append(f"| corpus build, clean, {count} cores | {seconds:.1f} s, at most {peak} "
                   "compilers at once |")
    out += [f"| corpus check (file, emulator, Wine), {CPUS} at a time | "
            f"{check_time:.1f} s |",
            f"| checks that failed | {len(failed)}{': ' + ', '.join(failed) if failed else ''} |"]
    print()
    print("\n".join(out))
    write_block("bench.md", "corpus.py", "corpus figures", out)


if __name__ == "__main__":
    main()
