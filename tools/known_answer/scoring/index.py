"""The corpus's index, read and held to its schema and its samples; the order of the values of
each axis, as the index gives it; and which member an executable that a tool names is."""

import hashlib
import ntpath
import os

from known_answer import corpus_layout, matrix
from known_answer.corpus_layout import RUNGS
from known_answer.program import AVX2_ISA, BASE_ISA
from known_answer.scoring import Unreadable, read_document
from known_answer.texts import KINDS

# The axes a result is broken down by, with what the reports call them.
AXES = {"toolchain": "toolchain", "level": "level", "message": "message",
        "isa": "instruction set", "placement": "placement", "decoys": "decoys"}


def rung(decoys):
    """The rung of a member's decoys, as the index lists them: "none" where it has none, and
    the highest of theirs (corpus_layout.RUNGS) where it has some."""
    return max((decoy["rung"] for decoy in decoys), key=RUNGS.index, default="none")


def on_axis(member, axis):
    """The member's value on the axis: its own field, or for placement whether its record lies
    among other data or alone, and for decoys their rung, or none (a result says it, as rung)."""
    if axis == "placement":
        return "placed" if member["placed"] else "alone"
    if axis == "decoys":
        return member["rung"] if "rung" in member else rung(member["decoys"])
    return member[axis]


def corpus_identity(path):
    """What names a corpus: its index's sha256, in hex."""
    with open(path, "rb") as index:
        return hashlib.file_digest(index, "sha256").hexdigest()


def read_index(path):
    """The index's members, checked against its schema, for members that would be told apart by
    nothing a tool prints, and against each sample that stands beside it: a sample whose bytes
    are not those the index gives is another build, and its answers would not be its own."""
    members = read_document(path, "index.schema.json", "the index")["members"]
    # The schema keeps each path inside the index's directory, with forward slashes.
    for what, key in (("name", lambda m: m["name"]),
                      ("executable", lambda m: os.path.normpath(m["executable"])),
                      ("executable's file name", lambda m: os.path.basename(m["executable"]))):
        seen = {}
        for member in members:
            if (other := seen.setdefault(key(member), member)) is not member:
                raise Unreadable(f"the index {path} gives members {other['name']} and "
                                 f"{member['name']} the same {what}")
    top = os.path.dirname(os.path.abspath(path))
    for member in members:
        sample = os.path.join(top, member["executable"])
        try:
            with open(sample, "rb") as sample_file:
                digest = hashlib.file_digest(sample_file, "sha256").hexdigest()
        except FileNotFoundError:
            continue  # the index without its samples, as the answers are kept apart
        except OSError as error:
            raise Unreadable(f"cannot read {member['name']}'s sample {sample}: "
                             f"{error.strerror}") from error
        if digest != member["sha256"]:
            raise Unreadable(f"the index {path} does not match its samples: {member['name']}'s "
                             f"{member['executable']} has the sha256 {digest}, not "
                             f"{member['sha256']}")
    return members


def merged(sequences):
    """The values of sequences in one order that keeps the order each gives, the one seen first
    where they leave a choice."""
    first, before = {}, {}
    for sequence in sequences:
        for i, value in enumerate(sequence):
            first.setdefault(value, len(first))
            before.setdefault(value, set()).update(sequence[:i])
    order = []
    while before:
        ready = [value for value, earlier in before.items() if earlier <= set(order)]
        value = min(ready or before, key=first.get)
        order.append(value)
        del before[value]
    return order


def in_order(values, known):
    """values, those that known holds in its order, then the others as they come."""
    return sorted(values, key=lambda value: known.index(value) if value in known else len(known))


def axis_order(members):
    """For each axis, its values in one order whatever the order of the index (a held-out
    corpus's is drawn): the toolchains and their levels in the matrix's order, each toolchain's
    levels kept in its order, and the messages in the matrix's, or a held-out corpus's kinds in
    theirs; the instruction sets in the program's order, the members whose record lies alone
    before the placed ones and those with no decoys before those with some, rung by rung. What
    the matrix does not name (the debug builds' level) follows, as the index first gives it."""
    first = {axis: list(dict.fromkeys(on_axis(m, axis) for m in members)) for axis in AXES}
    rows = {row["name"]: [level["name"] for level in row["levels"]]
            for row in matrix.toolchains()}
    toolchains = in_order(first["toolchain"], list(rows))
    levels = {toolchain: [] for toolchain in toolchains}
    for member in members:
        if member["level"] not in levels[member["toolchain"]]:
            levels[member["toolchain"]].append(member["level"])
    kinds = list(KINDS)
    messages = (kinds if all(message in kinds for message in first["message"])
                else [message["name"] for message in matrix.load()["messages"]])
    known = [BASE_ISA, AVX2_ISA]
    return {**first, "toolchain": toolchains, "message": in_order(first["message"], messages),
            "level": merged([in_order(each, rows.get(toolchain, []))
                             for toolchain, each in levels.items()]),
            "placement": [value for value in ("alone", "placed") if value in first["placement"]],
            "decoys": [value for value in ("none", *RUNGS) if value in first["decoys"]],
            "isa": sorted(first["isa"], key=lambda isa: known.index(isa) if isa in known
                          else len(known))}


def identity(path):
    """What tells a file apart from every other, whatever path names it; None if none does."""
    try:
        status = os.stat(path)
    except (OSError, ValueError):  # no such file, or a NUL or lone surrogate no path can hold
        return None
    return status.st_dev, status.st_ino


class Resolver(dict):
    """From an executable as a tool names it to its member, or None: resolver[executable]. Each
    distinct name is looked up once."""

    def __init__(self, members, index_path):
        super().__init__()
        self.top = os.path.dirname(os.path.abspath(index_path))
        self.bases = (os.getcwd(), self.top, os.path.join(self.top, corpus_layout.SAMPLES))
        self.by_file = {}
        self.by_file_name = {}
        for member in members:
            sample = os.path.join(self.top, member["executable"])
            if (key := identity(sample)) is not None:
                self.by_file[key] = member
            self.by_file_name[os.path.basename(sample)] = member

    def __missing__(self, executable):
        self[executable] = member = self.lookup(executable)
        return member

    def lookup(self, executable):
        path = executable.replace("\\", "/")
        # An absolute path is the same from every base: it is looked at once.
        for candidate in dict.fromkeys(os.path.join(base, path) for base in self.bases):
            if (member := self.by_file.get(identity(candidate))) is not None:
                return member
        # A path from another machine (C:\corpus\samples\...), or the file name alone.
        return self.by_file_name.get(ntpath.basename(executable))
