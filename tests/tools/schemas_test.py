#!/usr/bin/python3
"""The limits that the JSON Schemas state, which a schema cannot import, are the program's facts
in tools/known_answer/program.py and the corpus's in corpus_layout.py, as tools/matrix.py sync
writes them (sync.SCHEMA_LIMITS): a schema that says otherwise refuses a corpus the program
makes, or takes one it cannot. Each limit is read from the schema's file as it stands."""

import json
import sys

from known_answer.schema import SCHEMAS
from known_answer.sync import SCHEMA_LIMITS
from outcome import run_cases, unequal


def at(schema, *path):
    for key in path:
        schema = schema[key]
    return schema


def cases(schemas=SCHEMAS):
    for name, path, value in SCHEMA_LIMITS:
        schema = json.loads((schemas / name).read_text("utf-8"))
        yield f"{name}: {'/'.join(path)} is as the program's facts say", unequal(
            "the schema's", at(schema, *path), value)


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
