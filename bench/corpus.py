#!/usr/bin/env python3
"""Builds the whole corpus from a clean tree of the bench's own, as the README's command does,
and runs the test suite's checks of every member (the file check, the emulator, Wine's hostile
runs: ctest -R '^corpus\\.'), timing both on this machine; then prints each member's size,
functions, sections and instructions from entry to ExitProcess, and the toolchain-by-level table
for the default message. It prints figures; it judges nothing."""

import argparse
import json
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
import emulator  # the tests' own harness, so both count the same way
import matrix
from compare import describe


def build(args):
    """The corpus from nothing, in the bench's own directory; the seconds it took."""
    work = Path(args.work)
    for path in (work / "corpus-trees", work / "corpus"):
        shutil.rmtree(path, ignore_errors=True)
    (work / "corpus.zip").unlink(missing_ok=True)
    env = {k: v for k, v in os.environ.items() if k != "MAKEFLAGS"}
    start = time.perf_counter()
    for step in (["-S", ROOT, "-B", work / "corpus-trees",
                  f"-DHIDDEN_MESSAGE_CORPUS_DIR={work / 'corpus'}"],
                 ["--build", work / "corpus-trees", "--parallel", str(os.cpu_count())]):
        subprocess.run([args.cmake, *step], env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def check(args):
    """The test suite's checks of every member; the seconds they took and the failed tests."""
    start = time.perf_counter()
    result = subprocess.run([args.ctest, "--test-dir", args.tests, "-R", r"^corpus\.",
                             "--parallel", str(os.cpu_count())], capture_output=True, text=True)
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
    args = parser.parse_args()

    build_time = build(args)
    check_time, failed = check(args)
    corpus = Path(args.work) / "corpus"
    members = json.loads((corpus / "index.json").read_text("utf-8"))["members"]

    rows = {}
    print("| member | size (bytes) | functions | sections | instructions |")
    print("|---|---|---|---|---|")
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
        print(f"| {member['name']} | {info['size']} | {info['functions']} | "
              f"{' '.join(info['sections'])} | {info['instructions']} |")

    table = matrix.load()
    default = matrix.default_message()["name"]
    levels = list(dict.fromkeys(level["name"] for row in table["toolchains"]
                                for level in row["levels"]))
    print()
    print("default message: size (bytes) / functions / instructions")
    print()
    print("| toolchain | " + " | ".join(levels) + " |")
    print("|---|" + "---|" * len(levels))
    for row in table["toolchains"]:
        cells = []
        for level in levels:
            info = rows.get(f"{row['name']}-{level}-{default}")
            cells.append(f"{info['size']} / {info['functions']} / {info['instructions']}"
                         if info else "-")
        print(f"| {row['name']} | " + " | ".join(cells) + " |")

    print()
    print("| figure | value |")
    print("|---|---|")
    print(f"| corpus build, clean, {os.cpu_count()} cores | {build_time:.1f} s |")
    print(f"| corpus check (file, emulator, Wine), {os.cpu_count()} at a time | "
          f"{check_time:.1f} s |")
    print(f"| checks that failed | {len(failed)}{': ' + ', '.join(failed) if failed else ''} |")


if __name__ == "__main__":
    main()
