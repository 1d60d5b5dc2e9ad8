#!/usr/bin/python3
"""A finder that follows the code's references and not its flow: it disassembles the code
sections (objdump) and reports every record of the published format (a 16-bit count, then its
bytes, the last the key) that an operand of the code points at, directly or through a pointer
in the file's data that an operand names, as MinGW's Clang reaches an object of another source.
It reports the record, and the decoys that code reads, wherever that code never runs.

  bench/baselines/reference_scan.py SAMPLE...

Prints JSON Lines, {"executable": SAMPLE, "string": TEXT} a record."""

import re
import subprocess
import sys

import pefile

from format_decoder import print_findings, text_at

OBJDUMP = "x86_64-w64-mingw32-objdump"
# objdump's comment after a RIP-relative operand (0x and the address, or in a file with symbols
# the address and the symbol's name), and an absolute operand, as addresses.
OPERAND = re.compile(r"(?:#\s+(?:0x)?|\$0x)([0-9a-f]{6,16})\b")


def operands(path, pe):
    """Every address an operand of the code names."""
    found = set()
    for section in pe.sections:
        if section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_CNT_CODE"]:
            listing = subprocess.run(
                [OBJDUMP, "-d", "-j", section.Name.rstrip(b"\0").decode(), path],
                check=True, capture_output=True, text=True).stdout
            found.update(int(value, 16) for value in OPERAND.findall(listing))
    return found


def texts(path):
    """The text of each record that the code points at, in the order of their addresses."""
    pe = pefile.PE(path, fast_load=True)
    base = pe.OPTIONAL_HEADER.ImageBase

    def data_at(address, size):
        rva = address - base
        for section in pe.sections:
            if section.VirtualAddress <= rva < section.VirtualAddress + section.SizeOfRawData:
                start = rva - section.VirtualAddress
                return section.get_data()[start:start + size]
        return b""

    named = operands(path, pe)
    # Each address named, and each that an 8-byte pointer at an address named holds.
    targets = named | {int.from_bytes(pointer, "little") for pointer in
                       (data_at(address, 8) for address in named) if len(pointer) == 8}
    found = []
    for target in sorted(targets):
        record = data_at(target, 2 + 256)
        if len(record) >= 2 and (text := text_at(record, 0)) is not None:
            found.append(text)
    return list(dict.fromkeys(found))


def main():
    return print_findings("reference_scan.py", sys.argv[1:], texts,
                          (OSError, pefile.PEFormatError, subprocess.CalledProcessError))


if __name__ == "__main__":
    sys.exit(main())
