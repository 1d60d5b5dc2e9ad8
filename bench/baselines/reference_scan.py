#!/usr/bin/python3
"""A finder that follows the code's references and not its flow: it disassembles the code
sections (known_answer.disassembly, as the checks read them) and reports every record of the
published format (a 16-bit count, then its bytes, the last the key) that an operand of the code
points at, directly or through a pointer in the file's data that an operand names, as MinGW's
Clang reaches an object of another source.
It reports the record, and the decoys that code reads, wherever that code never runs.

  bench/baselines/reference_scan.py SAMPLE...

Prints JSON Lines, {"executable": SAMPLE, "string": TEXT} a record."""

import sys

import pefile

from format_decoder import print_findings, text_at
from known_answer import disassembly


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

    named = disassembly.referenced(pe)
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
    return print_findings("reference_scan.py", sys.argv[1:], texts, (OSError, pefile.PEFormatError))


if __name__ == "__main__":
    sys.exit(main())
