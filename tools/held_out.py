#!/usr/bin/python3
"""Plans a held-out corpus from a secret seed: for each member, its toolchain and level, its
text, its key, the seed of the data placed around its record, and an opaque name, all drawn with
a keyed hash of the seed, so that whoever has the samples and this code, but not the seed, can
recover none of them. The plan is what the build reads; it never holds the seed.

  tools/held_out.py --seed-file SEED [--size N] [--texts TEXTS.jsonl] --output PLAN

The texts are drawn as programs' hidden strings are: lengths from 0 to 255 bytes, many shared,
ASCII mixed with UTF-8 of two, three and four bytes, line breaks, a byte equal to the key, texts
of one to three bytes and empty ones. Or they are taken from TEXTS, a JSON string a line, dealt
out in a drawn order. Either way, each is held to the program's rules.

Exits 0; 2, with one line that says why, when the seed, the texts or the matrix cannot be taken,
or the plan cannot be written."""

import argparse
import json
import sys
from pathlib import Path

import matrix
from draw import Draw
from program import LONGEST_TEXT

# A seed shorter than this could be found by trying them all; one longer than the other is no
# seed but some other file, or a device that never ends.
SEED_BYTES = 16
LONGEST_SEED = 4096
# The keys that the corpus must hold among its members: the one that flips letters' case, the
# high bit alone, and every bit.
KEYS_TO_HOLD = (0x20, 0x80, 0xFF)
# The kinds of text drawn, each at least once where the corpus has room; then as often as their
# weight says.
KINDS = {"ascii": 4, "utf8": 4, "lines": 2, "key-byte": 2, "short": 1, "empty": 1}
# Characters of two, three and four bytes in UTF-8, from scripts that programs print.
MULTIBYTE = {2: [(0xC0, 0xFF), (0x3B1, 0x3C9), (0x430, 0x44F)],
             3: [(0x4E00, 0x9FA5), (0x3041, 0x3096), (0x20AC, 0x20AC)],
             4: [(0x1F600, 0x1F64F), (0x1F300, 0x1F5FF)]}
LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
BETWEEN_WORDS = "      .,:;-_/=%"


class Refused(Exception):
    """A seed or texts file the plan cannot be made from."""


def read_seed(path):
    """The seed, read no further than one byte past the longest."""
    try:
        with open(path, "rb") as seed_file:
            seed = seed_file.read(LONGEST_SEED + 1)
    except OSError as error:
        raise Refused(f"the seed file {path} cannot be read: {error.strerror}") from error
    if len(seed) > LONGEST_SEED:
        raise Refused(f"the seed file {path} holds more than {LONGEST_SEED} bytes; a seed is "
                      f"{SEED_BYTES} to {LONGEST_SEED} bytes")
    if len(seed) < SEED_BYTES:
        raise Refused(f"the seed file {path} holds {len(seed)} bytes; a seed must be at least "
                      f"{SEED_BYTES} bytes (128 bits), e.g. head -c 32 /dev/urandom > {path}")
    return seed


def read_texts(path):
    """The texts of a JSON Lines file, one JSON string a line."""
    try:
        # A byte order mark, as an editor on Windows writes one, is no part of the first text.
        # Lines end at a line feed (with a CR before it, from Windows) and nowhere else: a JSON
        # string may hold U+2028, U+0085 and the like raw.
        lines = Path(path).read_text(encoding="utf-8-sig").split("\n")
    except OSError as error:
        raise Refused(f"the texts file {path} cannot be read: {error.strerror}") from error
    except UnicodeDecodeError as error:
        raise Refused(f"the texts file {path} is not UTF-8: {error.reason}") from error
    if lines[-1] == "":
        lines.pop()  # what follows the last line's end
    texts = []
    for number, line in enumerate(lines, 1):
        try:
            text = json.loads(line.removesuffix("\r"))
        except json.JSONDecodeError as error:
            raise Refused(f"{path}:{number}: not JSON: {error.msg}") from error
        if not isinstance(text, str):
            raise Refused(f"{path}:{number}: a line must be one JSON string, \"\" for an empty "
                          f"text")
        if problem := matrix.text_problem(text):
            raise Refused(f"{path}:{number}: the text {problem}")
        texts.append(text)
    if not texts:
        raise Refused(f"the texts file {path} holds no text")
    return texts


def character(draw, size):
    """A character of size bytes in UTF-8."""
    low, high = draw.choice(MULTIBYTE[size])
    return chr(draw.between(low, high))


def fill(draw, size, multibyte):
    """size bytes of words, with characters of two to four bytes among them where multibyte."""
    out = ""
    while (room := size - len(out.encode())) > 0:
        if multibyte and room >= 2 and draw.below(3) == 0:
            out += character(draw, draw.between(2, min(room, 4)))
        elif out and not out.endswith(tuple(BETWEEN_WORDS)) and draw.below(6) == 0:
            out += draw.choice(BETWEEN_WORDS)
        else:
            out += draw.choice(LETTERS)
    return out


def holding(key):
    """A character whose UTF-8 holds the byte key, or None where none can."""
    if key in (0x09, 0x0A) or 0x20 <= key < 0x7F:
        return chr(key)
    if 0x80 <= key < 0xC0:  # a following byte: À to ÿ
        return chr(0xC0 + key - 0x80)
    if 0xC2 <= key < 0xE0:  # the first of two
        return chr((key - 0xC0) << 6 | 0x29)
    if 0xE0 <= key < 0xF0:  # the first of three, clear of the surrogates after 0xED
        return chr((key - 0xE0) << 12 | (0x029 if key == 0xED else 0xA29))
    if 0xF0 <= key <= 0xF4:  # the first of four, up to U+10FFFF
        return chr((key - 0xF0) << 18 | (0x1F600 if key == 0xF0 else 0x600))
    return None


def drawn_text(draw, kind, key, lengths):
    """A text of the kind, for a member of that key."""
    if kind == "empty":
        return ""
    if kind == "short":
        size = draw.between(1, 3)
        return fill(draw, size, draw.below(2) == 1)
    size = draw.choice(lengths)
    if kind == "ascii":
        return fill(draw, size, False)
    if kind == "utf8":
        # One character of each size at least, as many of the sizes as the length has room for
        # (all three from 9 bytes on), then words and characters around them.
        sizes = [n for n in (2, 3, 4) if n <= size - sum(range(2, n))]
        parts = [character(draw, n) for n in sizes]
        rest = size - sum(sizes)
        cuts = sorted(draw.between(0, rest) for _ in parts)
        pieces = [fill(draw, b - a, True) for a, b in zip([0, *cuts], [*cuts, rest])]
        return "".join(p + c for p, c in zip(pieces, parts)) + pieces[-1]
    if kind == "lines":
        breaks = draw.between(1, 3)
        cuts = sorted(draw.between(0, size - breaks) for _ in range(breaks))
        lines = [fill(draw, b - a, draw.below(2) == 1)
                 for a, b in zip([0, *cuts], [*cuts, size - breaks])]
        return "\n".join(lines)
    held = holding(key)
    rest = size - len(held.encode())
    before = draw.between(0, rest)
    return fill(draw, before, True) + held + fill(draw, rest - before, True)


def plan(seed, size, texts=None, table=None):
    """The held-out members, each a dict of name, toolchain, level, kind, key, placement (hex)
    and text, in name order."""
    table = table or matrix.load()
    draw = Draw(seed, "held-out")
    rows = table["toolchains"]
    # Each toolchain in turn, each going through its levels and its debug build in an order of
    # its own: every level of every row is built once the corpus has room for them all.
    levels = {row["name"]: draw.under(f"levels/{row['name']}").shuffled(
        [level["name"] for level in row["levels"]] + ["debug"]) for row in rows}
    order = draw.under("order").shuffled(range(size))
    kinds = {}
    for i, kind in zip(order, KINDS):
        kinds[i] = kind
    weighted = [kind for kind, weight in KINDS.items() for _ in range(weight)]
    for i in range(size):
        kinds.setdefault(i, draw.under(f"kind/{i}").choice(weighted))
    held_keys = dict(zip([i for i in order if kinds[i] != "key-byte"], KEYS_TO_HOLD))
    lengths = draw.under("lengths").shuffled(
        range(4, LONGEST_TEXT + 1))[:max(1, size // 4)]
    dealt = draw.under("texts").shuffled(texts) if texts else None
    members = []
    for i in range(size):
        row = rows[i % len(rows)]
        own = draw.under(f"member/{i}")
        key = held_keys.get(i) or own.between(1, 255)
        if texts:
            kind, text = "given", dealt[i % len(dealt)]
        else:
            kind = kinds[i]
            while kind == "key-byte" and holding(key) is None:
                key = own.between(1, 255)
            text = drawn_text(own.under("text"), kind, key, lengths)
        members.append({"name": own.under("name").bytes(8).hex(), "toolchain": row["name"],
                        "level": levels[row["name"]][i // len(rows) % len(levels[row["name"]])],
                        "kind": kind, "key": key,
                        "placement": own.under("placement").bytes(32).hex(), "text": text})
    return sorted(members, key=lambda member: member["name"])


def plan_lines(members):
    """The plan as the build reads it: a member a line, tab-separated."""
    return [f"{m['name']}\t{m['toolchain']}\t{m['level']}\t{m['kind']}\t{m['key']:#04x}\t"
            f"{m['placement']}\t{m['text'].encode('utf-8').hex()}\n" for m in members]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed-file", required=True, help="a file of at least 16 bytes")
    parser.add_argument("--size", type=int, help="how many members (by default as many as the "
                                                 "public corpus has)")
    parser.add_argument("--texts", help="the texts to hide, a JSON string a line")
    parser.add_argument("--output", required=True, help="the plan to write")
    args = parser.parse_args()
    try:
        table = matrix.load()
        size = matrix.member_count(table) if args.size is None else args.size
        if size < 1:
            raise Refused(f"--size {size}: a corpus has one member at least")
        seed = read_seed(args.seed_file)
        texts = read_texts(args.texts) if args.texts else None
        lines = plan_lines(plan(seed, size, texts, table))
        output = Path(args.output)
        output.parent.mkdir(parents=True, exist_ok=True)
        new = output.with_name(f".{output.name}.new")
        new.write_text("".join(lines), encoding="utf-8")
        # Only a plan that differs configures the trees again.
        if not output.exists() or output.read_bytes() != new.read_bytes():
            new.replace(output)
        else:
            new.unlink()
    except (Refused, matrix.Invalid) as error:
        print(f"held_out.py: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"held_out.py: {error.filename}: {error.strerror}", file=sys.stderr)
        return 2
    print(f"planned {size} members in {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
