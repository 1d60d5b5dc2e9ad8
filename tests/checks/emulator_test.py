#!/usr/bin/python3
"""The emulator harness must fail where the code under test goes wrong: each case patches a
copy of a built executable (its entry point's code, an import's name, a header field, main's
call of reveal_string, its test of the flag that keeps a member's decoys unread, its dispatcher
and the data it folds) and expects the run to fail with a message that says what happened."""

import argparse
import contextlib
import io
import itertools
import json
import re
import struct
import sys
import tempfile
from pathlib import Path

import pefile
from capstone import x86

import emulator
import emulator_runs
from broken_copies import at_dispatcher, constant_index
from known_answer import disassembly
from known_answer.program import AVX2_ISA
from outcome import lacking, run_cases, unequal


def at_entry(code):
    """A patch that puts code at the entry point."""
    def patch(pe, data, _manifest):
        offset = pe.get_offset_from_rva(pe.OPTIONAL_HEADER.AddressOfEntryPoint)
        data[offset:offset + len(code)] = code
    return patch


def in_reveal_string(code):
    """A patch that puts code at the start of reveal_string."""
    def patch(pe, data, manifest):
        offset = pe.get_offset_from_rva(manifest["reveal_string"]["va"] - manifest["image_base"])
        data[offset:offset + len(code)] = code
    return patch


def write_into_g_message(pe, data, manifest):
    """mov byte [rip + to g_message + 3], 0 at the entry point."""
    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    instruction = 7  # c6 05 <rel32> <imm8>
    relative = manifest["record"]["rva"] + 3 - (entry + instruction)
    at_entry(b"\xc6\x05" + struct.pack("<i", relative) + b"\x00")(pe, data, manifest)


def rename_import(pe, data, _manifest):
    """WriteFile's name in the import table becomes WriteFilX."""
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        for imported in entry.imports:
            if imported.name == b"WriteFile":
                offset = imported.name_offset  # in the file
                data[offset:offset + len(imported.name)] = b"WriteFilX"


def add_relocation_directory(pe, data, _manifest):
    """A base-relocation directory in the header, as a relocatable file has."""
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    data[directory.get_file_offset():directory.get_file_offset() + 8] = struct.pack("<II",
                                                                                 0x1000, 8)


def main_code(pe, manifest):
    """main's first instructions, of its first 512 bytes."""
    main = manifest["main"]["va"]
    return list(disassembly.instructions(pe, main, main + 0x200))


def main_call(pe, manifest):
    """main's instructions up to its call of reveal_string."""
    instructions = main_code(pe, manifest)
    for number, instruction in enumerate(instructions):
        if reveal_string_call(instruction, manifest):
            return instructions[:number + 1]
    raise AssertionError(f"main at {manifest['main']['va']:#x} calls no reveal_string")


def reveal_string_call(instruction, manifest):
    return (instruction.id == x86.X86_INS_CALL
            and disassembly.targets(instruction) == [manifest["reveal_string"]["va"]])


def record_elsewhere(pe, data, manifest):
    """Points main's lea of g_message into rdx two bytes past it."""
    lea = next(i for i in main_call(pe, manifest) if i.id == x86.X86_INS_LEA
               and disassembly.register_of(i, 0) == "rdx"
               and disassembly.targets(i) == [manifest["record"]["va"]])
    offset = pe.get_offset_from_rva(lea.address - manifest["image_base"]) + lea.size - 4
    data[offset:offset + 4] = struct.pack("<i", struct.unpack("<i", lea.bytes[-4:])[0] + 2)


def buffer_elsewhere(pe, data, manifest):
    """Gives reveal_string a null pointer in rcx, in place of main's buffer."""
    setting = next(i for i in reversed(main_call(pe, manifest))
                   if disassembly.register_of(i, 0) == "rcx")
    offset = pe.get_offset_from_rva(setting.address - manifest["image_base"])
    # xor ecx, ecx, and nops for the rest of the instruction it stands for.
    data[offset:offset + setting.size] = b"\x31\xc9" + b"\x90" * (setting.size - 2)


def main_call_checked_at_an_avx2_stop(executable, manifest_path, map_path):
    """At an AVX2 level the run stops inside reveal_string, and main's call of it is still
    checked, by the machine and by the member's checks of the whole program as they are run: a
    wrong record in rdx or a wrong buffer in rcx fails."""
    manifest = json.loads(Path(manifest_path).read_text("utf-8"))
    avx_at = disassembly.avx_instructions(pefile.PE(executable, fast_load=True))
    for name, patched, said in patched_copies(executable, manifest, [
            ("g_message in rdx", lambda *_: None, None),
            ("a record other than g_message in rdx", record_elsewhere, "not g_message"),
            ("a null pointer in rcx, not main's buffer", buffer_elsewhere,
             "not a buffer in main's frame")]):
        machine = emulator.Machine(str(patched), emulator.g_message_range(manifest),
                                   emulator.Output(), AVX2_ISA,
                                   manifest["reveal_string"]["va"], avx_at)
        try:
            machine.run()
            problems = ["the run went on past the AVX instructions"]
        except emulator.Beyond:
            problems = []
        found = emulator_runs.call_problems(machine, manifest)
        if said is None:
            problems += unequal("the call's problems", found, [])
        elif not any(said in problem for problem in found):
            problems.append(f"the call's problems {found} do not say {said!r}")
        subject = emulator_runs.Subject.of(str(patched), manifest_path, map_path, AVX2_ISA)
        with contextlib.redirect_stdout(io.StringIO()) as reported:
            failed, _ = emulator_runs.check_program(subject)
        if said is None:
            problems += unequal(f"the program's checks that failed ({reported.getvalue()!r})",
                                failed, 0)
        elif not failed or said not in reported.getvalue():
            problems.append(f"the program's checks do not fail saying {said!r}: "
                            f"{reported.getvalue()!r}")
        yield f"at an AVX2 stop, main's call is checked: {name}", problems


def decoys_read(executable, manifest_path, map_path):
    """A copy of the member whose code reads its decoys behind a flag, its main's test of the
    flag turned round (the first conditional jump after its call of reveal_string), so that
    the code reads them: the emulator's check of the program fails, saying which it ran."""
    manifest = json.loads(Path(manifest_path).read_text("utf-8"))
    code = main_code(pefile.PE(executable, fast_load=True), manifest)
    after_call = next((code[number + 1:] for number, instruction in enumerate(code)
                       if reveal_string_call(instruction, manifest)), [])
    jump = next((i for i in after_call if i.id in (x86.X86_INS_JE, x86.X86_INS_JNE)), None)
    if jump is None:
        raise AssertionError(f"main of {executable} tests no flag after its call of reveal_string")

    def turned_round(pe, data, _manifest):
        at = pe.get_offset_from_rva(jump.address - manifest["image_base"])
        at += 1 if jump.bytes[0] == 0x0F else 0  # the near form's opcode is its second byte
        data[at] ^= 1  # je and jne, short or near, differ in the low bit alone
    for name, patched in patched_copies(executable, manifest, [
            ("as built", lambda *_: None), ("its flag's test turned round", turned_round)]):
        subject = emulator_runs.Subject.of(str(patched), manifest_path, map_path,
                                           isa=emulator.BASE_ISA)
        with contextlib.redirect_stdout(io.StringIO()) as reported:
            failed, _ = emulator_runs.check_program(subject)
        said = reported.getvalue()
        if name == "as built":
            problems = unequal(f"the program's checks that failed ({said!r})", failed, 0)
        else:
            problems = [] if failed and re.search(r"ran the decoy .*'s reader", said) else [
                f"the program's checks do not fail saying it ran a decoy's reader: {said!r}"]
        yield f"a member whose code reads its decoys behind a flag, {name}", problems


def decoy_reads(executable, manifest_path, map_path):
    """Copies of the member whose code reads its decoys, each whose entry reads part of a decoy's
    record: from 4 bytes before it into it, and its last two bytes. The emulator's check of the
    program fails, saying what it read."""
    manifest = json.loads(Path(manifest_path).read_text("utf-8"))
    records = [(d["record"]["va"], d["record"]["va"] + 2 + d["length"])
               for d in [manifest, *manifest["decoys"]]]
    # A decoy whose 4 bytes before lie in no record: a read of them is of that decoy alone.
    start, end = next((start, end) for start, end in records[1:]
                      if not any(a < start and start - 4 < b for a, b in records))
    # mov rax, [start - 4] and mov ax, [end - 2], by their absolute addresses.
    for name, code, said in (
            ("8 bytes from 4 before a decoy's record",
             b"\x48\xa1" + (start - 4).to_bytes(8, "little"),
             f"read 8 bytes at {start - 4:#x}, of the decoy"),
            ("the last two bytes of a decoy's record",
             b"\x66\xa1" + (end - 2).to_bytes(8, "little"),
             f"read 2 bytes at {end - 2:#x}, of the decoy")):
        for _, patched in patched_copies(executable, manifest, [(name, at_entry(code))]):
            subject = emulator_runs.Subject.of(str(patched), manifest_path, map_path,
                                               isa=emulator.BASE_ISA)
            with contextlib.redirect_stdout(io.StringIO()) as reported:
                failed, _ = emulator_runs.check_program(subject)
            problems = [] if failed and said in reported.getvalue() else [
                f"the program's checks do not fail saying {said!r}: {reported.getvalue()!r}"]
        yield f"a read of {name}: caught", problems


def dispatch_cases(executable, manifest_path, map_path):
    """Copies of the member whose dispatcher reaches every record: its index made a constant of
    its code, so that the data no longer picks the entry, and the byte of its data that the fold
    reads last changed so that the fold picks a decoy's entry. The emulator's checks fail, saying
    which entries the data never picked, and that it ran a decoy's reader."""
    manifest = json.loads(Path(manifest_path).read_text("utf-8"))
    subject = emulator_runs.Subject.of(executable, manifest_path, map_path, emulator.BASE_ISA)
    with contextlib.redirect_stdout(io.StringIO()) as reported:
        failed, _ = emulator_runs.check_dispatch(subject)
    yield "a member whose dispatcher reaches every record, as built", unequal(
        f"the dispatch's checks that failed ({reported.getvalue()!r})", failed, 0)

    def constant(_pe, data, _manifest):
        at_dispatcher(data, manifest, map_path, constant_index(data, manifest))

    machine, _ = emulator_runs.dispatched(subject)
    last = machine.data_reads[-1][0]
    original = machine.uc.mem_read(last, 1)[0]
    # The first value of that byte that makes the fold pick another entry than the member's.
    value = next(v for v in range(256) if emulator_runs.dispatched(subject, (last, v))[0]
                 .entered[0][0] != manifest["reveal_string"]["va"])

    def decoy_picked(pe, data, _manifest):
        data[pe.get_offset_from_rva(last - manifest["image_base"])] = value
    for name, patched, check, said in patched_copies(executable, manifest, [
            ("its index a constant of its code", constant, emulator_runs.check_dispatch,
             "never revealed the entries"),
            (f"the byte its fold reads last, at {last:#x}, {value:#04x} for {original:#04x}",
             decoy_picked, emulator_runs.check_program, "'s reader at")]):
        copy = emulator_runs.Subject.of(str(patched), manifest_path, map_path, emulator.BASE_ISA)
        with contextlib.redirect_stdout(io.StringIO()) as reported:
            failed, _ = check(copy)
        problems = [] if failed and said in reported.getvalue() else [
            f"the checks do not fail saying {said!r}: {reported.getvalue()!r}"]
        yield f"a member whose dispatcher reaches every record, {name}: caught", problems

    # At a level with AVX the fold may be vectorised: a run that stops in the dispatcher, before
    # any reader, passes, the readers left to the CPU's runs.
    def avx_in_dispatcher(_pe, data, _manifest):
        at_dispatcher(data, manifest, map_path, b"\xc5\xf9\xef\xc0")  # vpxor xmm0, xmm0, xmm0
    for _, patched in patched_copies(executable, manifest, [("", avx_in_dispatcher)]):
        copy = emulator_runs.Subject.of(str(patched), manifest_path, map_path, AVX2_ISA)
        with contextlib.redirect_stdout(io.StringIO()) as reported:
            failed = sum(check(copy)[0] for check in (emulator_runs.check_program,
                                                      emulator_runs.check_dispatch))
        said = reported.getvalue()
        yield "at a level with AVX, an AVX instruction in the dispatcher: passes, so saying", (
            unequal(f"the checks that failed ({said!r})", failed, 0)
            + lacking("what it says", said, "in the dispatcher, before any reader: left to the "
                      "runs on the CPU"))


# name, patch, what the failure must say
CASES = [
    ("the entry function returns", at_entry(b"\xc3"), r"entry function returned"),
    ("a loop that never ends", at_entry(b"\xeb\xfe"), r"more than 100000 instructions"),
    ("a read of unmapped memory", at_entry(b"\x48\x8b\x04\x25\x00\x00\x00\x00"),
     r"read 8 bytes at 0x0, outside the image"),
    ("a write into the code", at_entry(b"\xc6\x05\xf9\xff\xff\xff\x00"),
     r"wrote 1 bytes at 0x1400.*which that memory does not allow"),
    ("a write into g_message", write_into_g_message, r"into g_message"),
    ("an import the harness does not know", rename_import,
     r"imports KERNEL32\.dll!WriteFilX, which the harness does not know"),
    ("base relocations", add_relocation_directory, r"carries base relocations"),
    ("an AVX instruction at a level without AVX", at_entry(b"\xc5\xf9\xef\xc0"),
     r"ran an AVX \(VEX-encoded\) instruction, which x86-64 does not have"),
]


def patched_copies(executable, manifest, cases):
    """Each case of cases (a name, a patch, then what else the case holds) with a copy of
    executable that its patch made, as (name, the copy's path, the rest)."""
    original = Path(executable).read_bytes()
    with tempfile.TemporaryDirectory() as work:
        patched = Path(work) / "patched.exe"
        for name, patch, *rest in cases:
            data = bytearray(original)
            patch(pefile.PE(data=original), data, manifest)
            patched.write_bytes(data)
            yield name, patched, *rest


def cases(executable, manifest_path, map_path):
    manifest = json.loads(Path(manifest_path).read_text("utf-8"))
    for name, patched, expected in patched_copies(executable, manifest, CASES):
        try:
            emulator.run_program(str(patched), manifest)
            problems = ["the run went on"]
        except emulator.Failure as failure:
            problems = [] if re.search(expected, str(failure)) else [
                f"said {str(failure)!r}, not /{expected}/"]
        yield f"caught: {name}", problems

    # At a level with AVX the run stops at the first AVX instruction, and the program's checks
    # pass only where that lies inside reveal_string.
    vpxor = b"\xc5\xf9\xef\xc0"
    for where, patched, fails in patched_copies(executable, manifest, [
            ("at the entry", at_entry(vpxor), True),
            ("in reveal_string", in_reveal_string(vpxor), False)]):
        try:
            emulator.run_program(str(patched), manifest, AVX2_ISA)
            problems = ["the run went on past the AVX instruction"]
        except emulator.Beyond:
            problems = []
        subject = emulator_runs.Subject.of(str(patched), manifest_path, map_path, AVX2_ISA)
        failed, _ = emulator_runs.check_program(subject)
        problems += unequal("the checks failed", bool(failed), fails)
        yield f"at a level with AVX, an AVX instruction {where}", problems

    machine = emulator.run_program(executable, manifest)
    yield "the unpatched file runs", unequal("its exit codes", machine.exit_codes, [0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--avx2", nargs=3, required=True, metavar=("EXE", "MANIFEST", "MAP"),
                        help="a member built for x86-64-v3, whose message runs its AVX code")
    parser.add_argument("--referenced", nargs=3, required=True,
                        metavar=("EXE", "MANIFEST", "MAP"),
                        help="a member of the base instruction set whose code reads its decoys")
    parser.add_argument("--computed", nargs=3, required=True,
                        metavar=("EXE", "MANIFEST", "MAP"),
                        help="a member of the base instruction set whose dispatcher reaches "
                             "every record")
    parser.add_argument("executable")
    parser.add_argument("manifest")
    parser.add_argument("map")
    args = parser.parse_args()
    sys.exit(run_cases(itertools.chain(
        cases(args.executable, args.manifest, args.map),
        main_call_checked_at_an_avx2_stop(*args.avx2),
        decoys_read(*args.referenced),
        decoy_reads(*args.referenced),
        dispatch_cases(*args.computed))))
