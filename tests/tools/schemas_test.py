#!/usr/bin/python3
"""The limits that the JSON Schemas state, which a schema cannot import, are the program's facts
in tools/known_answer/program.py and the corpus's in corpus_layout.py: a schema that says
otherwise refuses a corpus the program makes, or takes one it cannot."""

import json
import sys

from outcome import run_cases, unequal
from known_answer.corpus_layout import RUNGS
from known_answer.program import AVX2_ISA, BASE_ISA, BUFFER_SIZE, LONGEST_TEXT
from known_answer.schema import SCHEMAS


def at(schema, *path):
    for key in path:
        schema = schema[key]
    return schema


# Each limit a schema states: the schema, where in it, and the value that the program's facts
# give it.
LIMITS = [
    ("manifest.schema.json", ("properties", "text_hex", "pattern"),
     f"^([0-9a-f]{{2}}){{0,{LONGEST_TEXT}}}$"),
    ("manifest.schema.json", ("properties", "length", "maximum"), BUFFER_SIZE),
    ("index.schema.json", ("properties", "members", "items", "properties", "isa", "enum"),
     [BASE_ISA, AVX2_ISA]),
    ("matrix.schema.json", ("properties", "toolchains", "items", "properties", "levels", "items",
                            "properties", "isa", "enum"), [AVX2_ISA]),
    # The decoys' rungs, wherever a schema names them.
    ("matrix.schema.json", ("properties", "decoyed", "properties", "rungs", "items", "enum"),
     list(RUNGS)),
    ("manifest.schema.json", ("properties", "decoys", "items", "properties", "rung", "enum"),
     list(RUNGS)),
    ("index.schema.json", ("properties", "members", "items", "properties", "decoys", "items",
                           "properties", "rung", "enum"), list(RUNGS)),
    ("score.schema.json", ("properties", "members", "items", "properties", "rung", "enum"),
     ["none", *RUNGS]),
    ("score.schema.json", ("properties", "decoys_by_rung", "items", "properties", "name",
                           "enum"), list(RUNGS)),
]


def cases(schemas=SCHEMAS):
    for name, path, value in LIMITS:
        schema = json.loads((schemas / name).read_text("utf-8"))
        yield f"{name}: {'/'.join(path)} is as the program's facts say", unequal(
            "the schema's", at(schema, *path), value)


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
