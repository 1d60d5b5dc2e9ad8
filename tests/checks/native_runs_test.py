#!/usr/bin/python3
"""The native runs must fail where the code under test goes wrong: patched copies of the
optimised build (reveal_string that writes nothing, one that writes through a null pointer, an
entry that returns, a g_message of another count or text, writes beside the output or into the
record), and members held to the wrong instruction set: an AVX2 member taken for one without
AVX, and one without AVX taken for an AVX2 member."""

import argparse
import itertools
import json
import subprocess
import sys
import tempfile
from pathlib import Path

from emulator_test import at_entry, in_reveal_string, patched_copies
from outcome import lacking, run_cases, unequal
from known_answer.program import AVX2_ISA

CHECK = Path(__file__).resolve().parent / "native_runs.py"


def recount_g_message(pe, data, manifest):
    """g_message counts one byte fewer than its text and zero."""
    offset = pe.get_offset_from_rva(manifest["record"]["rva"])
    data[offset:offset + 2] = (manifest["length"] - 1).to_bytes(2, "little")


def change_g_message_text(pe, data, manifest):
    """g_message's first enciphered byte, changed."""
    data[pe.get_offset_from_rva(manifest["record"]["rva"]) + 2] ^= 1


# name, patch, what the report must say
PATCHES = [
    ("reveal_string writes nothing", in_reveal_string(b"\xc3"),
     "FAIL natively: reveal_string: every length from 0 to 256, output at +0"),
    ("reveal_string writes through a null pointer",
     in_reveal_string(b"\xc6\x04\x25\x00\x00\x00\x00\x00"),
     "segmentation fault at rip 0x1400"),
    ("reveal_string writes before its output", in_reveal_string(b"\xc6\x41\xff\x55\xc3"),
     "length 0: a guard byte beside the output changed"),
    ("reveal_string writes into the record", in_reveal_string(b"\xc6\x02\x55\xc3"),
     "length 0: the record changed"),
    ("the entry point returns", at_entry(b"\xc3"), "the entry point returned"),
    ("g_message counts other than its text and zero", recount_g_message,
     "g_message counts"),
    ("g_message holds another text", change_g_message_text,
     "FAIL natively: program: WriteFile takes one byte a call\n     wrote 29 bytes"),
]


def check(args, executable, manifest, map_path, isa):
    result = subprocess.run([sys.executable, CHECK, "--runner", args.runner, "--qemu", args.qemu,
                             "--isa", isa, executable, manifest, map_path], capture_output=True)
    return result.returncode, result.stdout.decode(errors="replace")


def cases(args):
    manifest = json.loads(Path(args.manifest).read_text("utf-8"))
    for name, patched, said in patched_copies(args.executable, manifest, PATCHES):
        status, out = check(args, patched, args.manifest, args.map, "x86-64")
        yield f"caught: {name}", (unequal("the exit status", status, 1)
                                  + lacking("the report", out, said))
    status, out = check(args, args.executable, args.manifest, args.map, "x86-64")
    yield "the unpatched file passes", unequal(f"the exit status ({out})", status, 0)

    for name, member, isa, said in [
            ("an AVX2 member taken for one without AVX", args.avx2, "x86-64",
             "FAIL without AVX: reveal_string"),
            ("a member without AVX taken for an AVX2 member",
             (args.executable, args.manifest, args.map), AVX2_ISA,
             "every case passed on a CPU without AVX")]:
        executable, manifest_path, map_path = member
        status, out = check(args, executable, manifest_path, map_path, isa)
        yield f"caught: {name}", unequal("the exit status", status, 1) + lacking("the report",
                                                                                 out, said)


def stops_told_from_other_failures(args):
    """Under a CPU without AVX, a case that failed with wrong bytes is a failure, whatever other
    cases stopped; and a stop is the one expected only inside reveal_string: here a stand-in
    runner reports one case of each kind, and a stand-in qemu traces the one signal, as qemu
    -strace does, inside reveal_string or just before it."""
    manifest = json.loads(Path(args.manifest).read_text("utf-8"))
    start = manifest["reveal_string"]["va"]
    for where, address, stop_line in [
            ("inside reveal_string", start + 0x10,
             f"ok   without AVX: reveal_string: a stop: stops at {start + 0x10:#x}"),
            ("before reveal_string", start - 0x10,
             f"FAIL without AVX: reveal_string: a stop: stops at {start - 0x10:#x}\n"
             "     stopped outside reveal_string")]:
        with tempfile.TemporaryDirectory() as work:
            runner, qemu = Path(work) / "runner", Path(work) / "qemu"
            runner.write_text("#!/bin/sh\n"
                              "echo 'FAIL reveal_string: wrong bytes'\n"
                              "echo '     length 3: revealed other bytes than the plain ones'\n"
                              "echo 'FAIL reveal_string: a stop'\n"
                              "echo '     ended with status 0xb and said nothing'\n")
            qemu.write_text("#!/bin/sh\nshift 3\n"
                            f"echo '1 wait4(2,0,0,0) --- SIGILL {{si_signo=SIGILL, si_code=2, "
                            f"si_addr={address:#x}}} ---' >&2\n"
                            'exec "$@"\n')
            for script in (runner, qemu):
                script.chmod(0o755)
            result = subprocess.run([sys.executable, CHECK, "--runner", runner, "--qemu", qemu,
                                     "--isa", AVX2_ISA, args.executable, args.manifest,
                                     args.map], capture_output=True, text=True)
        yield f"without AVX, wrong bytes fail though another case stopped {where}", (
            lacking("the report", result.stdout, "FAIL without AVX: reveal_string: wrong bytes")
            + lacking("the report", result.stdout, stop_line))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--avx2", nargs=3, required=True, metavar=("EXE", "MANIFEST", "MAP"),
                        help="a member built for x86-64-v3")
    parser.add_argument("executable")
    parser.add_argument("manifest")
    parser.add_argument("map")
    arguments = parser.parse_args()
    sys.exit(run_cases(itertools.chain(cases(arguments),
                                       stops_told_from_other_failures(arguments))))
