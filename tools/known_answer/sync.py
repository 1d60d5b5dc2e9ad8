"""What tools/matrix.py sync writes from the table: the build's matrix/matrix.cmake and
matrix/members.json, the presets, the toolchains' packages in scripts/install-packages.sh, and the
guides' tables (the presets, the levels, the messages, the corpus's size and a drawn text of each
kind), each in its marked block; the scorer's rules, as the scoring guide gives them; and the
limits that the JSON Schemas state, which a schema cannot import, from the program's facts and
the corpus's (SCHEMA_LIMITS)."""

import json

from known_answer import ROOT, blocks, matrix, program, texts
from known_answer.corpus_layout import RUNGS
from known_answer.files import Refused
from known_answer.program import AVX2_ISA, BASE_ISA, BUFFER_SIZE, LONGEST_TEXT
from known_answer.schema import SCHEMAS
from known_answer.scoring import rules

# Each limit a schema states: the schema, where in it, and the value that the facts give it.
SCHEMA_LIMITS = [
    ("manifest.schema.json", ("properties", "text_hex", "pattern"),
     f"^([0-9a-f]{{2}}){{0,{LONGEST_TEXT}}}$"),
    ("manifest.schema.json", ("properties", "length", "maximum"), BUFFER_SIZE),
    ("manifest.schema.json", ("properties", "decoys", "items", "properties", "text_hex",
                              "pattern"), f"^([0-9a-f]{{2}}){{1,{LONGEST_TEXT}}}$"),
    ("manifest.schema.json", ("properties", "decoys", "items", "properties", "length",
                              "maximum"), BUFFER_SIZE),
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
WIDTH = 100


def findable(table):
    """The sentence of the scoring guide that counts the public corpus's members with a text."""
    every = matrix.members(table)
    texts = sum(1 for member in every if member["text"])
    return [f"The public corpus has {len(every)} members: {texts} with a text to find, and "
            f"{len(every) - texts} with nothing to find."]


def code(text):
    return f"`{text}`"


def presets_table(table):
    lines = ["| preset | toolchain | family | ABI | release; debug level |",
             "|---|---|---|---|---|"]
    for row in table["toolchains"]:
        names = ", ".join(code(row[config]["preset"]) for config in matrix.CONFIGS)
        options = "; ".join(code(" ".join(matrix.level_flags(row, row[config]["level"])))
                            for config in matrix.CONFIGS)
        lines.append(f"| {names} | {row['name']} {row['version']} | {row['family']} | "
                     f"{matrix.FAMILIES[row['family']]} | {options} |")
    return lines


def levels_table(table):
    lines = ["| toolchain | level | options | instruction set |", "|---|---|---|---|"]
    for row in table["toolchains"]:
        for level in row["levels"]:
            same = f" (the same code as `{level['same_code_as']}`)" if "same_code_as" in level \
                else ""
            isa = level.get("isa", program.BASE_ISA)
            lines.append(f"| {row['name']} | `{level['name']}`{same} | "
                         f"{code(' '.join(level['flags']))} | {isa} |")
    return lines


def messages_table(table):
    lines = ["| name | key | text | why |", "|---|---|---|---|"]
    for message in table["messages"]:
        text = message["text"]
        if not text:
            shown = "(empty)"
        elif len(text.encode()) > 80:
            shown = f"{len(text.encode())} bytes"
        else:
            shown = ", LF, ".join(code(line) for line in text.split("\n"))
        default = " (the default)" if message.get("default") else ""
        lines.append(f"| `{message['name']}`{default} | {message['key']} | {shown} | "
                     f"{message['why']} |")
    return lines


def formatted(value, indent=0, taken=0):
    """value as JSON, each object or array that fits within WIDTH (past indent spaces and taken
    more characters before it on its line, and its comma) on one line, the others a member a
    line: as the schemas are written."""
    one = json.dumps(value, ensure_ascii=False)
    if not isinstance(value, (dict, list)) or not value or indent + taken + len(one) < WIDTH:
        return one
    inner = " " * (indent + 2)
    if isinstance(value, dict):
        parts = [f"{json.dumps(key, ensure_ascii=False)}: " for key in value]
        items = [part + formatted(item, indent + 2, len(part)) for part, item in
                 zip(parts, value.values())]
        opening, closing = "{", "}"
    elif all(not isinstance(item, (dict, list)) for item in value):
        # Names or numbers, as many a line as fit.
        lines, line = [], ""
        for item in (json.dumps(item, ensure_ascii=False) + "," for item in value):
            if line and len(inner) + len(line) + 1 + len(item) >= WIDTH:
                lines.append(line)
                line = ""
            line = f"{line} {item}" if line else item
        items = [*lines, line[:-1]]
        return "[\n" + "\n".join(inner + item for item in items) + "\n" + " " * indent + "]"
    else:
        items = [formatted(item, indent + 2) for item in value]
        opening, closing = "[", "]"
    return (opening + "\n" + ",\n".join(inner + item for item in items) + "\n" + " " * indent
            + closing)


def schemas():
    """Each schema that states a limit, as its file holds it with the limits the facts give.
    They come of the facts alone, not of the table: so they are written before the table is
    read, and a table that the schema of the matrix, stale, refuses can still be synced."""
    written = {}
    for name, path, value in SCHEMA_LIMITS:
        if name not in written:
            try:
                written[name] = json.loads((SCHEMAS / name).read_text("utf-8"))
            except ValueError as error:
                raise Refused(f"{matrix.shown(SCHEMAS / name)} is not JSON ({error}): its "
                              "limits can be neither checked nor written") from None
        schema = written[name]
        for key in path[:-1]:
            schema = schema[key]
        schema[path[-1]] = value
    return {SCHEMAS / name: formatted(schema) + "\n" for name, schema in written.items()}


def synced(table, drawn_texts=None):
    """Each file that sync writes, with what it holds when it is in step with the table. The
    corpus guide's drawn texts are drawn from the word lists; drawn_texts stands for them where
    given."""
    files = {matrix.CMAKE_FILE: matrix.cmake_file(table),
             matrix.MEMBERS_FILE: matrix.members_file(table),
             ROOT / "CMakePresets.json":
             json.dumps(matrix.presets(table), indent=2, ensure_ascii=False) + "\n"}
    marked = {ROOT / "scripts" / "install-packages.sh": {"packages": matrix.packages(table)},
              ROOT / "docs" / "building.md": {"presets": presets_table(table),
                                              "levels": levels_table(table)},
              ROOT / "docs" / "corpus.md": {
                  "messages": messages_table(table),
                  "member count": [f"{matrix.member_count(table)} members."],
                  "drawn texts": drawn_texts or texts.guide_lines()},
              ROOT / "docs" / "scoring.md": {"findable": findable(table),
                                             "rules": rules.guide_lines()}}
    for path, parts in marked.items():
        text = path.read_text(encoding="utf-8")
        for name, lines in parts.items():
            text = blocks.replaced(text, "tools/matrix.py sync", name, lines, path)
        files[path] = text
    return files


def as_it_stands(path):
    """The text of a file that sync writes, or None where there is none yet."""
    try:
        return path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return None


def lines_in_place(path, name):
    """The lines of the block of that name that sync wrote into path, as they stand."""
    return blocks.lines_of(path.read_text(encoding="utf-8"), "tools/matrix.py sync", name, path)
