"""The build matrix, corpus/matrix.json: the toolchains with their presets and levels, and the
messages with their keys."""

import json
from pathlib import Path

PATH = Path(__file__).resolve().parent.parent / "corpus" / "matrix.json"


def load():
    with open(PATH, encoding="utf-8") as table:
        return json.load(table)


def toolchains():
    return load()["toolchains"]


def toolchain_names():
    return [row["name"] for row in toolchains()]


def level_flags(row, level):
    """The compiler options of the toolchain row's level of that name."""
    return next(entry["flags"] for entry in row["levels"] if entry["name"] == level)
