#!/usr/bin/python3
"""Prints, side by side, what the program costs against the floor (a PE that only ends) and the
usual build (the same sources, -O2 -static on the compiler's own runtime): file size (the usual
build's also stripped of its debug sections), functions, imports, sections, instructions from
entry to ExitProcess under the test suite's CPU emulator, and run time under Wine; then
reveal_string beside memcpy on this machine. It prints figures and the targets they are read
against (the one target: the program's run time within 5% of the floor's, beside how far the
middle halves of the two overlap, which says whether the runs can tell them apart at all), and
writes them into docs/bench.md; it judges nothing."""

import argparse
import json
import os
import platform
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import pefile

from known_answer import corpus_layout
import emulator  # the harness the tests run members in, so both count the same way
import wine  # Wine set up as for every run of the project's
from readme import write_block


def describe(path):
    pe = pefile.PE(path)
    imports = {entry.dll.decode(): [i.name.decode() if i.name else f"#{i.ordinal}"
                                    for i in entry.imports]
               for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    return {
        "size": os.path.getsize(path),
        # One entry of the exception directory per function with unwind information.
        "functions": len(getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", [])),
        "imports": imports,
        "sections": [s.Name.rstrip(b"\0").decode() for s in pe.sections],
    }


def stripped_size(strip, path):
    with tempfile.TemporaryDirectory() as work:
        copy = Path(work) / "stripped.exe"
        subprocess.run([strip, "-o", copy, path], check=True)
        return copy.stat().st_size


def instructions(path, manifest=None):
    """Instructions executed from the entry point to ExitProcess, standard output taking all."""
    if manifest:
        with open(manifest, encoding="utf-8") as manifest_file:
            manifest = json.load(manifest_file)
    return emulator.run_program(path, manifest).instructions


def time_runs(args, executables):
    """The quartiles of each executable's wall time, run in turn, round after round, so that
    whatever else the machine does falls on all of them alike."""
    env = wine.environment(args.prefix)
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL}
    times = {name: [] for name in executables}
    for round_number in range(args.runs + 1):
        for name, path in executables.items():
            start = time.perf_counter()
            # No timeout: with one, Python polls for the end in steps of up to 50 ms.
            status = subprocess.run([args.wine, path], env=env, **quiet).returncode
            elapsed = time.perf_counter() - start
            if status != 0:
                raise SystemExit(f"{name} ended with status {status}")
            if round_number > 0:  # the first round only warms the prefix up
                times[name].append(elapsed)
    return {name: statistics.quantiles(values, n=4) for name, values in times.items()}


def micro(benchmark):
    result = subprocess.run(
        [benchmark, "--benchmark_format=json", "--benchmark_repetitions=5",
         "--benchmark_report_aggregates_only=true"], check=True, capture_output=True, text=True)
    medians = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"]] = entry["real_time"]  # nanoseconds
    return medians


def imports_text(imports):
    return "; ".join(f"{dll}: {', '.join(functions)}" for dll, functions in imports.items())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--runs", type=int, default=100, help="timed runs of each, at least 20")
    parser.add_argument("--strip", required=True, help="the cross toolchain's strip")
    parser.add_argument("--program-tree", required=True,
                        help="the program's build tree, with its executable and manifest")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--usual", required=True)
    parser.add_argument("--reveal-benchmark", required=True)
    args = parser.parse_args()
    if args.runs < 20:
        parser.error("--runs: at least 20, or the medians say little")

    program = Path(args.program_tree) / corpus_layout.built("executable")
    builds = {"a program": program, "b floor": args.floor, "c usual": args.usual}
    figures = {name: describe(path) for name, path in builds.items()}
    figures["a program"]["instructions"] = instructions(
        program, Path(args.program_tree) / corpus_layout.built("manifest"))
    figures["b floor"]["instructions"] = instructions(args.floor)
    figures["c usual"]["stripped"] = stripped_size(args.strip, args.usual)
    quartiles = time_runs(args, builds)
    medians = {name: middle for name, (_, middle, _) in quartiles.items()}

    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.processor())
    wine_version = subprocess.run([args.wine, "--version"], capture_output=True,
                                  text=True).stdout.strip()
    out = [f"machine: {len(os.sched_getaffinity(0))} cores, {cpu}; {wine_version}; "
           f"median of {args.runs} runs each, run in turn", "",
           "| build | size (bytes) | functions | imports | sections | instructions "
           "| run time, median (ms) | middle half (ms) |",
           "|---|---|---|---|---|---|---|---|"]
    for name, info in figures.items():
        low, middle, high = (value * 1000 for value in quartiles[name])
        size = f"{info['size']}" + (f" ({info['stripped']} stripped)" if "stripped" in info else "")
        out.append(f"| {name} | {size} | {info['functions']} | {imports_text(info['imports'])}"
                   f" | {' '.join(info['sections'])} | {info.get('instructions', '-')}"
                   f" | {middle:.2f} | {low:.2f} to {high:.2f} |")
    program, usual = figures["a program"], figures["c usual"]
    out += ["", "| figure | value | target |", "|---|---|---|",
            f"| size a/c, c stripped | {program['size']} / {usual['stripped']} = "
            f"{program['size'] / usual['stripped']:.3f} | - |",
            f"| run time a/b | {medians['a program'] / medians['b floor']:.3f} of the medians; "
            f"{overlap(quartiles['a program'], quartiles['b floor'])} | at most 1.05 |",
            f"| run time a/c | {medians['a program'] / medians['c usual']:.3f} | - |"]
    times = micro(args.reveal_benchmark)
    for size in (28, 256):
        reveal, copy = times[f"BM_reveal_string/{size}"], times[f"BM_memcpy/{size}"]
        out.append(f"| reveal_string / memcpy, {size} bytes | {reveal:.2f} ns / {copy:.2f} ns = "
                   f"{reveal / copy:.2f} | - |")
    print("\n".join(out))
    write_block("bench.md", "footprint.py", "program figures", out)


def overlap(a, b):
    """How the middle halves of two builds' run times, (low, median, high) in seconds, overlap:
    where they do, the runs do not tell the two apart, whatever the medians' ratio."""
    shared = min(a[2], b[2]) - max(a[0], b[0])
    if shared <= 0:
        return "their middle halves do not overlap"
    return (f"their middle halves overlap over {shared * 1000:.2f} ms of a's "
            f"{(a[2] - a[0]) * 1000:.2f}, so these runs do not tell a from b")


if __name__ == "__main__":
    main()
