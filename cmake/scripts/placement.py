#!/usr/bin/python3
"""Writes the data that a placed member keeps around its record: tables of numbers of the
program's own, drawn from a seed, in two sources that the member links before and after the one
that holds the record, so that .data holds them in that order and the record lies among them.

The tables hold no text: no run of SHORTEST_STRING bytes that GNU strings would report, in the
bytes as they stand or XORed with the member's key, not even across two tables. Every table
begins and ends with a byte that is no character in either view, and within a table, a byte that
would make such a run is drawn again. Between tables, and between the record and the tables
after it, alignment may leave zero bytes: the fill that every section has, which XORed with a
key that is a character gives that character over and over, and never joins a run of the tables'
own bytes (text_runs leaves out a run of fill alone).

Each table is aligned to its element alone (alignas), which keeps the compilers from aligning it
further. The tables before the record are a multiple of RECORD_ALIGNMENT bytes in all, so that
the record follows them with no fill, which its count would otherwise join.
"""

import argparse
from pathlib import Path

from draw import Draw
from program import SHORTEST_STRING
from program import STRING_CHARACTERS as CHARACTERS

# The most that a compiler aligns the record to: GCC aligns an object of 32 bytes or more to 32
# when it optimises for speed.
RECORD_ALIGNMENT = 32
BEFORE_BYTES = (RECORD_ALIGNMENT, 512)
AFTER_BYTES = (8, 256)
TYPES = {1: "std::uint8_t", 2: "std::uint16_t", 4: "std::uint32_t", 8: "std::uint64_t"}


def text_runs(data, key, shortest=SHORTEST_STRING):
    """Where data holds a run of at least shortest characters, as they stand or XORed with key,
    other than a run of zero bytes alone: (offset, length, "plain" or "enciphered") for each."""
    found = []
    for view, mask in (("plain", 0), ("enciphered", key)):
        start = None
        for i, byte in enumerate([*data, None]):
            if byte is not None and byte ^ mask in CHARACTERS:
                start = i if start is None else start
                continue
            if start is not None and i - start >= shortest and any(data[start:i]):
                found.append((start, i - start, view))
            start = None
    return found


def quiet_bytes(key):
    """The bytes that are no character as they stand nor XORed with key."""
    return [b for b in range(256) if b not in CHARACTERS and b ^ key not in CHARACTERS]


def without_text(data, key, draw):
    """data with a byte drawn again wherever it would end a run of SHORTEST_STRING characters in
    either view, and its first and last bytes quiet in both."""
    quiet = quiet_bytes(key)
    out = bytearray(data)
    runs = [0, 0]
    for i, byte in enumerate(out):
        loud = [byte in CHARACTERS, byte ^ key in CHARACTERS]
        if i in (0, len(out) - 1) or any(run == SHORTEST_STRING - 1 and is_loud
                                         for run, is_loud in zip(runs, loud)):
            out[i] = draw.choice(quiet)
            loud = [False, False]
        runs = [run + 1 if is_loud else 0 for run, is_loud in zip(runs, loud)]
    return bytes(out)


def sizes(draw, total, unit):
    """total bytes cut into one to four tables, each a multiple of unit."""
    units = total // unit
    count = min(draw.between(1, 4), units)
    cuts = sorted(draw.shuffled(range(1, units))[:count - 1])
    return [(b - a) * unit for a, b in zip([0, *cuts], [*cuts, units])]


def table(draw, size, key):
    """A table of size bytes, a multiple of 8: counts under a drawn number of bits, or offsets
    rising by a drawn step, as programs keep them."""
    width = draw.choice(list(TYPES))
    bits = 8 * width
    count = size // width
    if draw.below(2):
        top = 1 << draw.between(4, bits)
        values = [draw.below(top) for _ in range(count)]
    else:
        start, step = draw.below(1 << (bits - 4)), draw.between(1, 1 << min(bits - 4, 12))
        values = [(start + i * step) % (1 << bits) for i in range(count)]
    data = without_text(b"".join(v.to_bytes(width, "little") for v in values), key, draw)
    return width, [int.from_bytes(data[i:i + width], "little") for i in range(0, size, width)]


def layout(seed, key):
    """The tables before the record and after it, each (element width, values), drawn from seed
    for a member of that key."""
    draw = Draw(seed, "placement")
    before_total = RECORD_ALIGNMENT * draw.between(*(b // RECORD_ALIGNMENT for b in BEFORE_BYTES))
    after_total = 8 * draw.between(*(b // 8 for b in AFTER_BYTES))
    return [[table(draw, size, key) for size in sizes(draw, total, 8)]
            for total in (before_total, after_total)]


def source(side, tables):
    lines = [f"// Data of the program's own that lies {side} its record in .data, written by",
             "// cmake/scripts/placement.py for one member of the corpus.",
             "#include <cstdint>", ""]
    for i, (width, values) in enumerate(tables):
        lines.append(f"alignas({width}) {TYPES[width]} placed_{side}_{i}[{len(values)}] = {{")
        suffix = "ull" if width == 8 else "u"
        for start in range(0, len(values), 6):
            row = values[start:start + 6]
            lines.append("    " + " ".join(f"0x{v:0{2 * width}x}{suffix}," for v in row))
        lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed-hex", required=True, type=bytes.fromhex,
                        help="the member's placement seed, in hex")
    parser.add_argument("--key", required=True, type=lambda text: int(text, 0))
    parser.add_argument("before", help="the source to write of the tables before the record")
    parser.add_argument("after", help="the source to write of the tables after it")
    args = parser.parse_args()
    before, after = layout(args.seed_hex, args.key)
    for path, side, tables in ((args.before, "before", before), (args.after, "after", after)):
        Path(path).write_text(source(side, tables), encoding="utf-8")


if __name__ == "__main__":
    main()
