"""The data that a placed member keeps around its record: tables of numbers of the
program's own and the member's decoys, drawn from a seed, in two sources that the member links
before and after the one that holds the record, so that .data holds them in that order and the
record lies among them.

A decoy is a further record in the record's format (a 16-bit count, then the bytes of its text
and its zero, each XOR a key of its own) that nothing in the program reads. Each side is one
object, placed_before or placed_after, packed to 2 bytes, so that its layout is the one written
here whatever a compiler's order of objects: a table first, then each decoy followed by a table.
Its fields keep the record's own alignment of 2, which the data before the record so fills at
any even length (from BEFORE_BYTES), not on a few slots; the compiler may align the record
further, leaving zero bytes between.

The tables hold no text: no run of SHORTEST_STRING bytes that GNU strings would report, in the
bytes as they stand or XORed with the member's key. Every table begins and ends with a byte that
is no character in either view, the last byte before a decoy none XORed with the decoy's key
either, so that no run of the tables joins a record's count; within a table, a byte that would
make such a run is drawn again. Zero bytes that packing or alignment leaves are the fill that
every section has, which XORed with a key that is a character gives that character over and
over, and never joins a run of the tables' own bytes (text_runs leaves out a run of fill alone).
"""

import json

from known_answer.draw import Draw
from known_answer.program import SHORTEST_STRING
from known_answer.program import STRING_CHARACTERS as CHARACTERS

RECORD_ALIGNMENT = 2
BEFORE_BYTES = (16, 4096)
AFTER_BYTES = (8, 256)
SMALLEST_TABLE = 8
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


def quiet_bytes(*keys):
    """The bytes that are no character as they stand nor XORed with any of keys."""
    return [b for b in range(256) if all(b ^ k not in CHARACTERS for k in (0, *keys))]


def without_text(data, key, draw, last_keys=()):
    """data with a byte drawn again wherever it would end a run of SHORTEST_STRING characters in
    either view, its first byte quiet in both and its last quiet XORed with last_keys too."""
    quiet, last = quiet_bytes(key), quiet_bytes(key, *last_keys)
    out = bytearray(data)
    runs = [0, 0]
    for i, byte in enumerate(out):
        loud = [byte in CHARACTERS, byte ^ key in CHARACTERS]
        if i in (0, len(out) - 1) or any(run == SHORTEST_STRING - 1 and is_loud
                                         for run, is_loud in zip(runs, loud)):
            out[i] = draw.choice(last if i == len(out) - 1 else quiet)
            loud = [False, False]
        runs = [run + 1 if is_loud else 0 for run, is_loud in zip(runs, loud)]
    return bytes(out)


def sizes(draw, total, count):
    """total bytes, an even number, cut into count tables of at least SMALLEST_TABLE bytes each,
    every one of them even."""
    spare = (total - count * SMALLEST_TABLE) // 2
    cuts = sorted(draw.between(0, spare) for _ in range(count - 1))
    return [SMALLEST_TABLE + 2 * (b - a) for a, b in zip([0, *cuts], [*cuts, spare])]


def table(draw, size, key, last_keys=()):
    """A table of size bytes: counts under a drawn number of bits, or offsets rising by a drawn
    step, as programs keep them, of elements as wide as size allows."""
    width = draw.choice([w for w in TYPES if size % w == 0])
    bits = 8 * width
    count = size // width
    if draw.below(2):
        top = 1 << draw.between(4, bits)
        values = [draw.below(top) for _ in range(count)]
    else:
        start, step = draw.below(1 << (bits - 4)), draw.between(1, 1 << min(bits - 4, 12))
        values = [(start + i * step) % (1 << bits) for i in range(count)]
    data = without_text(b"".join(v.to_bytes(width, "little") for v in values), key, draw,
                        last_keys)
    return ("table", width, [int.from_bytes(data[i:i + width], "little")
                             for i in range(0, size, width)])


def record(text, key):
    """A decoy: the record of text enciphered with key, its count first."""
    data = text + b"\0"
    return ("decoy", key, len(data).to_bytes(2, "little") + bytes(b ^ key for b in data))


def layout(seed, key, decoys=()):
    """The fields before the record and after it, each a table (kind, element width, values)
    or a decoy (kind, key, its bytes), drawn from seed for a member of that key with decoys,
    each (key, text bytes)."""
    draw = Draw(seed, "placement")
    sides = [[], []]
    for decoy in decoys:
        sides[draw.below(2)].append(decoy)
    fields = []
    for side, bounds, unit in ((0, BEFORE_BYTES, RECORD_ALIGNMENT), (1, AFTER_BYTES, 8)):
        placed = sides[side]
        count = len(placed) + 1 + draw.below(3)
        low = max(bounds[0], count * SMALLEST_TABLE)
        total = unit * draw.between(-(-low // unit), max(bounds[1], low) // unit)
        tables = sizes(draw, total, count)
        # A decoy follows each of the first tables, in a drawn order.
        placed = draw.shuffled(placed)
        out = []
        for i, size in enumerate(tables):
            after = [placed[i][0]] if i < len(placed) else []
            out.append(table(draw, size, key, after))
            if after:
                out.append(record(placed[i][1], placed[i][0]))
        fields.append(out)
    return fields


def image(fields):
    """The bytes of one side as the compilers lay it out, packed to 2: each field at an even
    offset, a zero byte after a field of odd size."""
    out = b""
    for kind, width_or_key, values in fields:
        out += (b"".join(v.to_bytes(width_or_key, "little") for v in values) if kind == "table"
                else values)
        out += b"\0" * (len(out) % 2)
    return out


def source(side, fields):
    lines = [f"// Data of the program's own that lies {side} its record in .data, written by",
             "// cmake/scripts/placement.py for one member of the corpus: one object packed",
             "// to 2 bytes, whose layout is this order of its fields.",
             "#include <cstdint>", "", "#pragma pack(push, 2)", f"struct Placed_{side} {{"]
    for i, (kind, width_or_key, values) in enumerate(fields):
        # A field of bytes would be aligned to 1 alone; each is aligned to 2, as image lays it.
        if kind == "table":
            align = "alignas(2) " if width_or_key == 1 else ""
            lines.append(f"  {align}{TYPES[width_or_key]} table_{i}[{len(values)}];")
        else:
            lines.append(f"  alignas(2) unsigned char decoy_{i}[{len(values)}];")
    lines += ["};", "#pragma pack(pop)", "",
              f"extern \"C\" {{\nalignas(2) Placed_{side} placed_{side} = {{"]
    for kind, width_or_key, values in fields:
        if kind == "table":
            suffix = "ull" if width_or_key == 8 else "u"
            items = [f"0x{v:0{2 * width_or_key}x}{suffix}," for v in values]
        else:
            items = [f"0x{v:02x}," for v in values]
        lines.append("    {")
        for start in range(0, len(items), 6):
            lines.append("        " + " ".join(items[start:start + 6]))
        lines.append("    },")
    lines += ["};", "}"]
    return "\n".join(lines) + "\n"


def decoy(text):
    """A decoy as the build gives it (matrix.decoy_argument): a JSON object of its key and its
    text's bytes in hex; its key, a number, and its text's bytes."""
    try:
        given = json.loads(text)
        return int(given["key"], 16), bytes.fromhex(given["text_hex"])
    except (ValueError, KeyError, TypeError) as error:
        raise ValueError(f"not a decoy, {{\"key\": ..., \"text_hex\": ...}}: {text}") from error
