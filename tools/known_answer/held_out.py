"""A held-out corpus's plan, drawn from a secret seed: for each member, its toolchain and level,
its text, its key, its decoys (further records of other texts and keys, which the program never
reads), the seed of the data placed around its records, and an opaque name, all drawn with a
keyed hash of the seed, so that whoever has the samples and this code, but not the seed, can
recover none of them. The plan is what the build reads; it never holds the seed."""


import json
from pathlib import Path

from known_answer import corpus_layout, matrix
from known_answer.draw import Draw
from known_answer.files import Refused
from known_answer.program import LONGEST_TEXT, quiet_bytes
from known_answer.texts import KINDS, Lists, drawn_text, holding

# A seed shorter than this could be found by trying them all; one longer than the other is no
# seed but some other file, or a device that never ends.
SEED_BYTES = 16
LONGEST_SEED = 4096
# The keys that the corpus must hold among its members: the one that flips letters' case, the
# high bit alone, and every bit.
KEYS_TO_HOLD = (0x20, 0x80, 0xFF)
# How many decoys a member carries, each as likely as the others; a member with decoys draws
# their rung (corpus_layout.RUNGS) too, each as likely.
DECOYS = (0, 1, 2, 3)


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


def decoys(draw, lists, key, weighted, lengths):
    """A member's decoys, each a text and a key of its own, apart from key and from each
    other's: records that the program never reads, drawn as the texts are."""
    keys = [key]
    found = []
    for i in range(draw.choice(DECOYS)):
        own = draw.under(f"decoy/{i}")
        kind = own.choice([kind for kind in weighted if kind != "empty"])
        decoy_key = key
        # Some byte must stay quiet under every key, for the data around the records.
        while decoy_key in keys or (kind == "key-byte" and holding(decoy_key) is None) \
                or not quiet_bytes(*keys, decoy_key):
            decoy_key = own.between(1, 255)
        keys.append(decoy_key)
        found.append({"key": decoy_key,
                      "text": drawn_text(own.under("text"), lists, kind, decoy_key, lengths)})
    return found


def plan(seed, size, texts=None, table=None, lists=None):
    """The held-out members, each a dict of name, toolchain, level, kind, key, placement (hex),
    text, decoys and their rung, in name order."""
    table = table or matrix.load()
    lists = lists or Lists()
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
    members, taken = [], set()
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
            text = drawn_text(own.under("text"), lists, kind, key, lengths)
            # A text drawn before is drawn again, so that no two members share one, at any
            # size: the short and the empty, of which there are few, may.
            attempt = 0
            while text in taken and kind not in ("short", "empty"):
                attempt += 1
                text = drawn_text(own.under(f"text/{attempt}"), lists, kind, key, lengths)
            taken.add(text)
        level = levels[row["name"]][i // len(rows) % len(levels[row["name"]])]
        members.append({"name": own.under("name").bytes(8).hex(), "toolchain": row["name"],
                        "level": level, "kind": kind, "key": key,
                        "placement": own.under("placement").bytes(32).hex(), "text": text,
                        # A debug build's information names every object, the decoys' and
                        # g_message among them: it carries none.
                        "decoys": [] if level == "debug"
                        else decoys(own, lists, key, weighted, lengths)})
        members[-1]["rung"] = (own.under("rung").choice(corpus_layout.RUNGS)
                               if members[-1]["decoys"] else "")
    return sorted(members, key=lambda member: member["name"])


def plan_document(members):
    """The plan as the build reads it: the members, each as the public corpus's are
    (matrix.built_member), the kind of its text standing for the message."""
    return {"members": [matrix.built_member(
        m["name"], m["toolchain"], m["level"], m["kind"], m["text"], m["key"], m["placement"],
        m["decoys"], m["rung"]) for m in members]}
