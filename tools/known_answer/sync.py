"""What tools/matrix.py sync writes from the table: the build's matrix/matrix.cmake and
matrix/members.json, the presets, the toolchains' packages in scripts/install-packages.sh, and the
guides' tables (the presets, the levels, the messages, the corpus's size and a drawn text of each
kind), each in its marked block; and the scorer's rules, as the scoring guide gives them."""

import json

from known_answer import ROOT, blocks, matrix, program, texts
from known_answer.scoring import rules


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
