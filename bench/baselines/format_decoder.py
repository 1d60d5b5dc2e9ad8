#!/usr/bin/python3
"""A decoder that knows the published record format and nothing of the program's code: it scans
each sample's .data for records (a 16-bit count N at an even offset, then N bytes whose last,
the enciphered terminating zero, is the key) and reports the text of each one that deciphers to
UTF-8 with no control character but LF and TAB. It finds a member's text wherever the record
lies, and its decoys as well, which the code never reads.

With --slots, it reads a record only at the offsets 32, 64, ... 512 of .data, where the tables
placed before a record once ended: a fit to an old layout, which a corpus must defeat.

  bench/baselines/format_decoder.py [--slots] SAMPLE...

Prints JSON Lines, {"executable": SAMPLE, "string": TEXT} a record."""

import argparse
import json
import sys

import pefile

SLOTS = range(32, 512 + 1, 32)
LONGEST_RECORD = 256  # the program's buffer: no record counts more


def data_section(path):
    """The file data of the sample's .data section, or b"" where it has none."""
    pe = pefile.PE(path, fast_load=True)
    for section in pe.sections:
        if section.Name.rstrip(b"\0") == b".data":
            return section.get_data()[:min(section.Misc_VirtualSize, section.SizeOfRawData)]
    return b""


def text_at(data, offset):
    """The text of a record at offset, or None where none deciphers there."""
    count = int.from_bytes(data[offset:offset + 2], "little")
    if not 2 <= count <= LONGEST_RECORD or offset + 2 + count > len(data):
        return None
    stored = data[offset + 2:offset + 2 + count]
    key = stored[-1]
    plain = bytes(byte ^ key for byte in stored[:-1])
    if key == 0 or 0 in plain:
        return None
    try:
        text = plain.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if any(char < " " and char not in "\n\t" or "\x7f" <= char < "\xa0" for char in text):
        return None
    return text


def texts(path, slots=False):
    """Each text that a record of the sample's .data deciphers to."""
    data = data_section(path)
    offsets = SLOTS if slots else range(0, len(data) - 2, 2)
    return [text for text in (text_at(data, offset) for offset in offsets) if text is not None]


def print_findings(program, samples, find, errors=(OSError, pefile.PEFormatError)):
    """Prints each text that find finds in each sample as a JSON line; a sample it cannot read is
    said on standard error, and the status is then 1."""
    status = 0
    for sample in samples:
        try:
            found = find(sample)
        except errors as error:
            print(f"{program}: {sample}: {error}", file=sys.stderr)
            status = 1
            continue
        for text in found:
            print(json.dumps({"executable": sample, "string": text}, ensure_ascii=False))
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--slots", action="store_true",
                        help="read records only at the offsets 32 to 512, a multiple of 32")
    parser.add_argument("samples", nargs="+")
    args = parser.parse_args()
    return print_findings("format_decoder.py", args.samples,
                          lambda sample: texts(sample, args.slots))


if __name__ == "__main__":
    sys.exit(main())
