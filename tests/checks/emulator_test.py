#!/usr/bin/env python3
"""The emulator harness must fail where the code under test goes wrong: each case patches a
copy of a built executable (its entry point's code, an import's name, a header field) and
expects the run to fail with a message that says what happened."""

import json
import re
import struct
import sys
import tempfile
from pathlib import Path

import pefile

import emulator
from outcome import run_cases, unequal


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


def cases(executable, manifest_path, map_path):
    manifest = json.loads(Path(manifest_path).read_text("utf-8"))
    original = Path(executable).read_bytes()
    with tempfile.TemporaryDirectory() as work:
        patched = Path(work) / "patched.exe"
        for name, patch, expected in CASES:
            data = bytearray(original)
            patch(pefile.PE(data=original), data, manifest)
            patched.write_bytes(data)
            try:
                emulator.run_program(str(patched), manifest)
                problems = ["the run went on"]
            except emulator.Failure as failure:
                problems = [] if re.search(expected, str(failure)) else [
                    f"said {str(failure)!r}, not /{expected}/"]
            yield f"caught: {name}", problems

        # At a level with AVX the run stops at the first AVX instruction, and the program's
        # checks pass only where that lies inside reveal_string.
        for where, patch, fails in [("at the entry", at_entry, True),
                                    ("in reveal_string", in_reveal_string, False)]:
            data = bytearray(original)
            patch(b"\xc5\xf9\xef\xc0")(pefile.PE(data=original), data, manifest)
            patched.write_bytes(data)
            try:
                emulator.run_program(str(patched), manifest, "x86-64-v3")
                problems = ["the run went on past the AVX instruction"]
            except emulator.Beyond:
                problems = []
            subject = emulator.Subject.of(str(patched), manifest_path, map_path, "x86-64-v3")
            failed, _ = emulator.check_program(subject)
            problems += unequal("the checks failed", bool(failed), fails)
            yield f"at a level with AVX, an AVX instruction {where}", problems

    machine = emulator.run_program(executable, manifest)
    yield "the unpatched file runs", unequal("its exit codes", machine.exit_codes, [0])


if __name__ == "__main__":
    sys.exit(run_cases(cases(*sys.argv[1:4])))
