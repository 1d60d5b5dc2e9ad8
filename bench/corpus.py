#!/usr/bin/env python3
"""Builds the whole corpus from a clean tree, as the README's command does, and checks every
member as the test suite does (the file check, the emulator, Wine's hostile runs), timing both
on this machine; then prints each member's size, functions, sections and instructions from entry
to ExitProcess, and the toolchain-by-level table for the default message. It prints figures and
the targets they are read against; it judges nothing."""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CHECKS = ROOT / "tests" / "checks"
sys.path.insert(0, str(CHECKS))
import emulator  # noqa: E402  (the tests' own harness, so both count the same way)
from compare import describe  # noqa: E402

DEFAULT = "default"


def build(args):
    for path in ("corpus-trees", "corpus", "corpus.zip"):
        target = ROOT / "build" / path
        if target.is_dir():
            shutil.rmtree(target)
        elif target.exists():
            target.unlink()
    env = {k: v for k, v in os.environ.items() if k != "MAKEFLAGS"}
    start = time.perf_counter()
    for step in (["--preset", "corpus"],
                 ["--build", "--preset", "corpus", "--parallel", str(os.cpu_count())]):
        subprocess.run([args.cmake, *step], cwd=ROOT, env=env, check=True,
                       stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def check(args, corpus, member):
    """The test suite's three checks of one member; the names of those that failed."""
    directory = corpus / member["name"]
    exe, manifest = directory / "hidden_message.exe", directory / "hidden_message.json"
    text_hex = member["text"].encode().hex()
    commands = {
        "file": [sys.executable, CHECKS / "check_executable.py", "--objdump", args.objdump,
                 "--stripped", "--key", str(member["key"]), f"--message-hex={text_hex}",
                 "--toolchain", member["toolchain"],
                 *(f"--flag={flag}" for flag in member["flags"]),
                 "--schemas", ROOT / "schemas", exe, directory / "hidden_message.map", manifest],
        "emulator": [sys.executable, CHECKS / "emulator.py", exe, manifest],
        "wine": [sys.executable, CHECKS / "wine.py", "--wine", args.wine, "--wineserver",
                 args.wineserver, "--prefix", args.prefix, "run", f"--message-hex={text_hex}",
                 exe],
    }
    return [name for name, command in commands.items()
            if subprocess.run(command, capture_output=True,
                              env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1")).returncode]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--cmake", "--objdump", "--wine", "--wineserver", "--prefix"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    build_time = build(args)
    corpus = ROOT / "build" / "corpus"
    members = json.loads((corpus / "index.json").read_text("utf-8"))["members"]
    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        failures = list(pool.map(lambda member: check(args, corpus, member), members))
    check_time = time.perf_counter() - start

    rows = {}
    print("| member | size (bytes) | functions | sections | instructions |")
    print("|---|---|---|---|---|")
    for member in members:
        exe = corpus / member["executable"]
        manifest = json.loads((corpus / member["manifest"]).read_text("utf-8"))
        info = describe(exe)
        info["instructions"] = emulator.run_program(exe, manifest).instructions
        rows[member["name"]] = info
        print(f"| {member['name']} | {info['size']} | {info['functions']} | "
              f"{' '.join(info['sections'])} | {info['instructions']} |")

    print()
    print("default message: size (bytes) / functions / instructions")
    print()
    toolchains = sorted({m["toolchain"] for m in members}, key=["gcc", "clang"].index)
    levels = list(dict.fromkeys(m["flags"][0] for m in members))
    print("| toolchain | " + " | ".join(levels) + " |")
    print("|---|" + "---|" * len(levels))
    for toolchain in toolchains:
        cells = []
        for level in levels:
            info = rows.get(f"{toolchain}-{level.lstrip('-')}-{DEFAULT}")
            cells.append(f"{info['size']} / {info['functions']} / {info['instructions']}"
                         if info else "-")
        print(f"| {toolchain} | " + " | ".join(cells) + " |")

    print()
    over = [name for name, info in rows.items()
            if not name.split("-")[1] == "O0" and info["size"] > 4608]
    failed = [f"{m['name']} ({', '.join(f)})" for m, f in zip(members, failures) if f]
    print("| figure | value | target |")
    print("|---|---|---|")
    print(f"| gcc-O2-default: size | {rows['gcc-O2-default']['size']} bytes | at most 4096 |")
    print(f"| members at -O1 and above over 4,608 bytes | {len(over)}"
          f"{': ' + ', '.join(over) if over else ''} | none |")
    print(f"| corpus build, clean, {os.cpu_count()} cores | {build_time:.1f} s | at most 60 s on 15"
          " cores |")
    print(f"| corpus check (file, emulator, Wine), {os.cpu_count()} at a time | {check_time:.1f} s"
          " | - |")
    listed = f": {', '.join(failed)}" if failed else ""
    print(f"| members whose checks failed | {len(failed)}{listed} | - |")


if __name__ == "__main__":
    main()
