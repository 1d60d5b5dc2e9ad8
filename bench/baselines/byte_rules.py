#!/usr/bin/python3
"""A finder that reads only the file's bytes, never its code's meaning: it decodes every record
of .data as the published format gives it (bench/baselines/format_decoder.py), then tells the
program's record from the rest by the shape of the bytes alone, and reports the one it ranks
first, one a sample. Its rules, each of what gave the record away before: the key's byte in the
code sections where an instruction would carry it as an immediate (XOR with an 8-bit constant),
or sixteen of it in a row, as a vector constant; the rest of .data quiet under the record's key;
zero bytes just before it, which an aligned object leaves; and its address a multiple of 16.
Where the rules rank several records alike, the first of them.

  bench/baselines/byte_rules.py SAMPLE...

Prints JSON Lines, {"executable": SAMPLE, "string": TEXT}, one a sample with a record."""

import re
import sys

import pefile

from format_decoder import print_findings, text_at

# What a code byte holding the key looks like: xor al, imm8; xor r/m8, imm8 and xor r/m32 with
# a sign-extended imm8, of a register or of memory (ModRM's reg field 6), each with the key
# last; xor eax, imm32; and sixteen of it in a row.
IMMEDIATE = "|".join((r"\x34{k}", r"[\x80\x83][\xf0-\xf7]{k}", r"[\x80\x83][\x30-\x37]{k}",
                      r"[\x80\x83][\x70-\x77].{k}", r"\x35{k}(?:\x00\x00\x00|\xff\xff\xff)"))
VECTOR = "{k}{{16}}"
SHORTEST_STRING = 4
CHARACTERS = bytes(range(0x20, 0x7F)) + bytes(range(0x09, 0x0E))


def loud_runs(data, key):
    """How many runs of SHORTEST_STRING characters data holds XORed with key, other than a run
    of zero bytes alone."""
    runs = run = 0
    for byte in data:
        if byte and byte ^ key in CHARACTERS or not byte and key in CHARACTERS and run:
            run += 1
            runs += run == SHORTEST_STRING
        else:
            run = 0
    return runs


def ranked(path):
    """Each record of the sample's .data (its text), best first by the rules."""
    pe = pefile.PE(path, fast_load=True)
    data_sections = [s for s in pe.sections if s.Name.rstrip(b"\0") == b".data"]
    if not data_sections:
        return []
    data = data_sections[0].get_data()
    base = pe.OPTIONAL_HEADER.ImageBase + data_sections[0].VirtualAddress
    code = b"".join(s.get_data() for s in pe.sections if s not in data_sections)
    found = []
    for offset in range(0, len(data) - 2, 2):
        text = text_at(data, offset)
        if text is None:
            continue
        count = int.from_bytes(data[offset:offset + 2], "little")
        key = data[offset + 1 + count]
        k = re.escape(bytes([key]))
        in_code = len(re.findall((IMMEDIATE + "|" + VECTOR).format(k=k.decode("latin-1"))
                                 .encode("latin-1"), code, re.DOTALL))
        rest = data[:offset] + data[offset + 2 + count:]
        fill = len(data[max(0, offset - 16):offset]) - len(
            data[max(0, offset - 16):offset].rstrip(b"\0"))
        found.append(((-in_code, loud_runs(rest, key), -((base + offset) % 16 == 0), -fill,
                       offset), text))
    return [text for _, text in sorted(found)]


def main():
    return print_findings("byte_rules.py", sys.argv[1:], lambda sample: ranked(sample)[:1])


if __name__ == "__main__":
    sys.exit(main())
