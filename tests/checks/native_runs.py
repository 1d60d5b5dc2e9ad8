#!/usr/bin/python3
"""Runs a member's own code for real through the native runner (tests/native/run_member.c):
reveal_string at every length and alignment, and the whole program against each behaviour of
standard output, natively where this CPU has the member's instruction set and under
qemu-x86_64 -cpu max where it has not. Then the same under a CPU without AVX (qemu's Nehalem):
a member built for x86-64-v3 must stop there on an illegal instruction inside reveal_string in
every case that reaches its AVX code, and at least one; any other member must pass as before.
So the AVX2 code is in the AVX2 members, and in them alone."""

import argparse
import json
import re
import subprocess
import sys

from known_answer.linker_map import end_of, read_map
from outcome import report, summary
from known_answer.program import AVX2_ISA, BASE_ISA
from wine_runs import cpu_has

WITHOUT_AVX = "Nehalem"
# How the runner reports a case: its line, and the problems beneath it.
CASE = re.compile(r"^(ok  |FAIL) (.*)$")
# qemu's own line for a signal it gives the program, as -strace prints it: anywhere on a line,
# since another process's trace may stand unfinished before it.
SIGILL_AT = re.compile(r"--- SIGILL \{[^}]*si_addr=(0x[0-9a-f]+)")
# The runner's own word for where a case stopped.
STOPPED_AT = re.compile(r"^illegal instruction at rip (0x[0-9a-f]+)")


def cases_of(output):
    """Each case the runner reported: its name, whether it passed, and what it said of it."""
    cases = []
    for line in output.splitlines():
        if match := CASE.match(line):
            cases.append([match[2], match[1] == "ok  ", []])
        elif line.startswith("     ") and cases:
            cases[-1][2].append(line.strip())
    return cases


def modes(manifest):
    """The runner's two modes, as the arguments it takes after the executable."""
    text = manifest["text"].encode().hex()
    return [["reveal", str(manifest["key"]), hex(manifest["reveal_string"]["va"]),
             hex(manifest["record"]["va"]), text], ["program", text]]


def run(prefix, args, mode):
    result = subprocess.run([*prefix, args.runner, args.executable, *mode], capture_output=True,
                            timeout=300)
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(
        errors="replace")


def passes(prefix, args, manifest, how):
    """Every case of both modes run under prefix, each reported as it must pass."""
    failed = total = 0
    for mode in modes(manifest):
        status, out, err = run(prefix, args, mode)
        cases = cases_of(out)
        if not cases:
            failed += report(f"{how}: {mode[0]}", [f"the runner reported nothing (status "
                                                   f"{status}): {err.strip()}"])
            total += 1
        for name, ok, said in cases:
            failed += report(f"{how}: {name}", [] if ok else said)
            total += 1
    return failed, total


def stops_inside_reveal_string(args, manifest):
    """Every case of both modes under a CPU without AVX, one at a time: each must pass or stop
    on an illegal instruction inside reveal_string, and at least one must stop."""
    start = manifest["reveal_string"]["va"]
    end = end_of(read_map(args.map, manifest["image_base"]), start)
    failed = total = stops = 0
    for mode in modes(manifest):
        # -strace names each signal qemu gives the program, in the order the cases ran, with its
        # address: qemu cannot always hand the runner's handler its frame after an instruction
        # it does not have, and a case whose child dies there says nothing itself.
        _, out, err = run([args.qemu, "-cpu", WITHOUT_AVX, "-strace"], args, mode)
        traced = [int(address, 16) for address in SIGILL_AT.findall(err)]
        for name, ok, said in cases_of(out):
            total += 1
            if ok:
                failed += report(f"without AVX: {name}: passes", [])
                continue
            # A case stopped by a signal is traced, whether its handler ran or its child died
            # without a word; one that failed otherwise is not, and takes no address.
            own = [int(m[1], 16) for line in said if (m := STOPPED_AT.match(line))]
            died = any(line.startswith("ended with status") for line in said)
            address = None
            if own or died:
                address = own[0] if own else (traced or [None])[0]
                traced = traced[1:]
            if address is None:
                failed += report(f"without AVX: {name}", ["failed without an illegal "
                                                          "instruction"] + said)
                continue
            stops += 1
            failed += report(f"without AVX: {name}: stops at {address:#x}",
                             [] if start <= address < end else
                             [f"stopped outside reveal_string ({start:#x} to {end:#x})"])
    failed += report("without AVX: the AVX2 code stops at least one case",
                     [] if stops else ["every case passed on a CPU without AVX"])
    return failed, total + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runner", required=True, help="the native runner")
    parser.add_argument("--qemu", default="qemu-x86_64", help="qemu's x86-64 user-mode emulator")
    parser.add_argument("--isa", default=BASE_ISA, choices=(BASE_ISA, AVX2_ISA),
                        help="the instruction set the executable's level may use")
    parser.add_argument("executable")
    parser.add_argument("manifest")
    parser.add_argument("map", help="the linker's map, which says where reveal_string ends")
    args = parser.parse_args()
    with open(args.manifest, encoding="utf-8") as manifest_file:
        manifest = json.load(manifest_file)
    avx = args.isa == AVX2_ISA
    results = []
    if avx and not cpu_has("avx2"):
        results.append(passes([args.qemu, "-cpu", "max"], args, manifest, "under qemu -cpu max"))
    else:
        results.append(passes([], args, manifest, "natively"))
    if avx:
        results.append(stops_inside_reveal_string(args, manifest))
    else:
        results.append(passes([args.qemu, "-cpu", WITHOUT_AVX], args, manifest, "without AVX"))
    return summary(sum(f for f, _ in results), sum(t for _, t in results))


if __name__ == "__main__":
    sys.exit(main())
