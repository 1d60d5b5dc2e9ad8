#!/usr/bin/python3
"""The build matrix, corpus/matrix.json: the toolchains with their families, versions, packages,
presets and levels, and the messages with their keys.

  tools/matrix.py sync   writes what is made from the table: what the build reads of it
                         (corpus/matrix.cmake), CMakePresets.json, the toolchains' packages in
                         scripts/install-packages.sh, and the guides' tables
  tools/matrix.py check  says which of those files are not as sync would write them (exit 1),
                         and which of the figures that the bench measured, in the guides, are
                         of an older matrix (bench/run.sh measures them again)
  tools/matrix.py valid  says whether the table is one the build can take, and the build's
                         corpus/matrix.cmake as sync would write it (exit 1), as the build asks
                         before it reads that file

Each refuses, writing nothing, a table that does not match schemas/matrix.schema.json or breaks
one of the rules a schema cannot state (names that repeat, one default and one reference, levels
that exist, a key of one byte other than 0, texts the program takes, two levels of a row with the
same options), with one line that names the row and the field, and exits 2.
"""

import argparse
import functools
import json
import os
import sys
from pathlib import Path

import blocks
import corpus_layout
import figures
import texts
from program import AVX2_ISA, BASE_ISA, BUFFER_SIZE, IMAGE_BASE, LONGEST_TEXT

ROOT = Path(__file__).resolve().parent.parent
PATH = ROOT / "corpus" / "matrix.json"
CMAKE_FILE = ROOT / "corpus" / "matrix.cmake"
SCHEMA = ROOT / "schemas" / "matrix.schema.json"
CONFIGS = ("release", "debug")
# The ABI each family builds for; its toolchain file is cmake/toolchains/<family>.cmake.
FAMILIES = {"gcc": "GNU", "clang": "GNU", "clang-cl": "MSVC"}


class Invalid(ValueError):
    """The table cannot be read, or breaks a rule; says where, in one line."""


def load(path=PATH):
    """The table, held to its schema and rules: a copy of its own for each caller."""
    return json.loads(checked(path, os.stat(path).st_mtime_ns))


@functools.lru_cache(maxsize=None)
def checked(path, _modified):
    """The text of the table at path, once it is held to its schema and rules: checked once a
    process for each time it is changed."""
    try:
        with open(path, encoding="utf-8") as file:
            text = file.read()
        table = json.loads(text)
    except ValueError as error:
        raise Invalid(f"corpus/matrix.json: not JSON: {error}") from error
    except RecursionError as error:
        raise Invalid("corpus/matrix.json: not JSON that can be read: nested too deep") from error
    if found := problems(table):
        raise Invalid(found[0])
    return text


def toolchains():
    return load()["toolchains"]


def toolchain_names():
    return [row["name"] for row in toolchains()]


def reference(table=None):
    """The toolchain whose release preset is the program's own build."""
    return next(row for row in (table or load())["toolchains"] if row.get("reference"))


def default_message(table=None):
    return next(message for message in (table or load())["messages"] if message.get("default"))


def level_flags(row, level):
    """The compiler options of the toolchain row's level of that name."""
    return next(entry["flags"] for entry in row["levels"] if entry["name"] == level)


def toolchain_file(row):
    return f"cmake/toolchains/{row['family']}.cmake"


# Every preset's generator.
GENERATOR = "Ninja"


def presets(table):
    """CMakePresets.json: each row's release and debug presets, the host build of the tests and
    the corpus build."""
    configure = []
    for row in table["toolchains"]:
        for config, build_type in zip(CONFIGS, ("Release", "Debug")):
            configure.append({
                "name": row[config]["preset"],
                "displayName": f"Windows x86-64, {row['name']} {row['version']}, {config}",
                "generator": GENERATOR,
                "binaryDir": "${sourceDir}/build/${presetName}",
                "toolchainFile": "${sourceDir}/" + toolchain_file(row),
                "cacheVariables": {"CMAKE_BUILD_TYPE": build_type,
                                   "HIDDEN_MESSAGE_TOOLCHAIN": row["name"]},
            })
    configure += [
        {"name": "host", "displayName": "Tests, built and run on this machine",
         "generator": GENERATOR,
         "binaryDir": "${sourceDir}/build/${presetName}",
         "cacheVariables": {"CMAKE_BUILD_TYPE": "Debug"}},
        {"name": "corpus",
         "displayName": "The corpus: every toolchain, every level, every message",
         "generator": GENERATOR,
         "binaryDir": "${sourceDir}/build/corpus-trees",
         "cacheVariables": {"HIDDEN_MESSAGE_CORPUS_DIR": "${sourceDir}/build/corpus"}},
        {"name": "held-out",
         "displayName": "A held-out corpus, of the plan that tools/held_out.py writes",
         "generator": GENERATOR,
         "binaryDir": "${sourceDir}/build/held-out-trees",
         "cacheVariables": {
             "HIDDEN_MESSAGE_HELD_OUT_DIR": "${sourceDir}/build/held-out",
             "HIDDEN_MESSAGE_HELD_OUT_PLAN": "${sourceDir}/build/held-out-trees/plan.tsv"}},
    ]
    release = reference(table)["release"]
    return {
        "version": 6,
        "cmakeMinimumRequired": {"major": 3, "minor": 25, "patch": 0},
        "configurePresets": configure,
        "buildPresets": [{"name": p["name"], "configurePreset": p["name"]} for p in configure],
        "packagePresets": [{"name": release["preset"], "configurePreset": release["preset"]}],
        "testPresets": [{"name": "host", "configurePreset": "host",
                         "output": {"outputOnFailure": True},
                         "execution": {"noTestsAction": "error", "timeout": 300}}],
    }


def packages(table):
    """The lines of scripts/install-packages.sh that name the toolchains' packages."""
    def unique(names):
        return " ".join(dict.fromkeys(names))
    reference_row = reference(table)
    every = [package for row in table["toolchains"] for package in row["packages"]]
    return [f"reference_toolchain=({unique(reference_row['packages'])})",
            f"toolchains=({unique(every)})"]


def decoys(table):
    """The decoys of the members with decoys, each a dict of key (a number) and text."""
    return [{"key": int(decoy["key"], 16), "text": decoy["text"]}
            for decoy in table["decoyed"]["decoys"]]


def members(table):
    """The public corpus's members, in its index's order: for each row, each level with each
    message, then the placed members, then the members with decoys, then the debug build with
    the default message. Each is its name, toolchain, level, message, whether it is placed, its
    text and its decoys."""
    texts = {message["name"]: message["text"] for message in table["messages"]}
    found = []
    for row in table["toolchains"]:
        levels = [level["name"] for level in row["levels"]]
        entries = [(level, message, False, False) for level in levels for message in texts]
        entries += [(entry["level"], entry["message"], True, False) for entry in table["placed"]]
        entries += [(level, table["decoyed"]["message"], True, True) for level in levels]
        entries.append(("debug", default_message(table)["name"], False, False))
        found += [{"name": corpus_layout.member_name(row["name"], level, message, placed, decoyed),
                   "toolchain": row["name"], "level": level, "message": message,
                   "placed": placed, "text": texts[message],
                   "decoys": decoys(table) if decoyed else []}
                  for level, message, placed, decoyed in entries]
    return found


def member_count(table):
    return len(members(table))


def findable(table):
    """The sentence of the scoring guide that counts the public corpus's members with a text."""
    every = members(table)
    texts = sum(1 for member in every if member["text"])
    return [f"The public corpus has {len(every)} members: {texts} with a text to find, and "
            f"{len(every) - texts} with nothing to find."]


def cmake_variables(table):
    """What the build reads of the table and of the program's facts: each CMake variable with its
    value, a string or a list of strings. Every name begins HIDDEN_MESSAGE_ or HIDDEN_KEY_."""
    found = {"HIDDEN_MESSAGE_IMAGE_BASE": f"{IMAGE_BASE:#x}",
             "HIDDEN_MESSAGE_BUFFER_SIZE": str(BUFFER_SIZE),
             "HIDDEN_MESSAGE_MAX_BYTES": str(LONGEST_TEXT),
             "HIDDEN_MESSAGE_AVX2_ISA": AVX2_ISA,
             "HIDDEN_MESSAGE_TOOLCHAINS": [row["name"] for row in table["toolchains"]],
             "HIDDEN_MESSAGE_REFERENCE": reference(table)["name"]}
    for row in table["toolchains"]:
        at = f"HIDDEN_MESSAGE_{row['name']}"
        found[f"{at}_FAMILY"] = row["family"]
        found[f"{at}_VERSION"] = str(row["version"])
        for config in CONFIGS:
            found[f"{at}_{config.upper()}_PRESET"] = row[config]["preset"]
            found[f"{at}_{config.upper()}_LEVEL"] = row[config]["level"]
        found[f"{at}_LEVELS"] = [level["name"] for level in row["levels"]]
        for level in row["levels"]:
            found[f"{at}_{level['name']}_FLAGS"] = level["flags"]
            found[f"{at}_{level['name']}_ISA"] = level.get("isa", BASE_ISA)
    found["HIDDEN_MESSAGE_NAMES"] = [message["name"] for message in table["messages"]]
    for message in table["messages"]:
        found[f"HIDDEN_MESSAGE_{message['name']}_TEXT"] = message["text"]
        found[f"HIDDEN_MESSAGE_{message['name']}_KEY"] = message["key"]
    default = default_message(table)
    found["HIDDEN_MESSAGE_DEFAULT_NAME"] = default["name"]
    found["HIDDEN_MESSAGE_DEFAULT"] = default["text"]
    found["HIDDEN_KEY_DEFAULT"] = default["key"]
    found["HIDDEN_MESSAGE_PLACED"] = [f"{entry['level']}:{entry['message']}"
                                      for entry in table["placed"]]
    found["HIDDEN_MESSAGE_DECOYED"] = table["decoyed"]["message"]
    # Each decoy as the build passes it on: its key, a colon and its text's bytes in hex.
    found["HIDDEN_MESSAGE_DECOYS"] = [f"{d['key']:#04x}:{d['text'].encode('utf-8').hex()}"
                                      for d in decoys(table)]
    # The corpus's names and layout, as patterns of string(CONFIGURE ... @ONLY).
    found["HIDDEN_MESSAGE_MEMBER_NAME"] = corpus_layout.member_name("@toolchain@", "@level@",
                                                                    "@message@")
    found["HIDDEN_MESSAGE_MEMBER_PLACED"] = corpus_layout.PLACED
    found["HIDDEN_MESSAGE_MEMBER_DECOYS"] = corpus_layout.DECOYS
    found["HIDDEN_MESSAGE_CORPUS_INDEX"] = corpus_layout.INDEX
    found["HIDDEN_MESSAGE_CORPUS_EXE"] = corpus_layout.sample("@member@")
    for kind in corpus_layout.ANSWER_SUFFIXES:
        found[f"HIDDEN_MESSAGE_CORPUS_{kind.upper()}"] = corpus_layout.answer("@member@", kind)
    # And what a tree names the files it builds of the program.
    found["HIDDEN_MESSAGE_PROGRAM"] = corpus_layout.PROGRAM
    found["HIDDEN_MESSAGE_BUILT_EXE"] = corpus_layout.built("executable")
    for kind in corpus_layout.ANSWER_SUFFIXES:
        found[f"HIDDEN_MESSAGE_BUILT_{kind.upper()}"] = corpus_layout.built(kind)
    return found


def cmake_quoted(value):
    """value as a CMake quoted argument, which CMake reads back as exactly value: no character
    of it can start a variable reference, end the argument or continue the line."""
    for plain, escaped in (("\\", "\\\\"), ('"', '\\"'), ("$", "\\$"), ("\n", "\\n"),
                           ("\r", "\\r"), ("\t", "\\t")):
        value = value.replace(plain, escaped)
    return f'"{value}"'


def cmake_file(table):
    """corpus/matrix.cmake: a set() a variable, in the order cmake_variables gives them."""
    lines = ["# What the build reads of corpus/matrix.json, once tools/matrix.py has held it to",
             "# its schema and rules, of the program's facts in tools/program.py and of the",
             "# corpus's layout in tools/corpus_layout.py. Written by tools/matrix.py sync: change",
             "# those files and run it, rather than editing this one."]
    for name, value in cmake_variables(table).items():
        values = value if isinstance(value, list) else [value]
        lines.append(" ".join([f"set({name}"] + [cmake_quoted(v) for v in values]) + ")")
    return "\n".join(lines) + "\n"


def code(text):
    return f"`{text}`"


def presets_table(table):
    lines = ["| preset | toolchain | family | ABI | release; debug level |",
             "|---|---|---|---|---|"]
    for row in table["toolchains"]:
        names = ", ".join(code(row[config]["preset"]) for config in CONFIGS)
        options = "; ".join(code(" ".join(level_flags(row, row[config]["level"])))
                            for config in CONFIGS)
        lines.append(f"| {names} | {row['name']} {row['version']} | {row['family']} | "
                     f"{FAMILIES[row['family']]} | {options} |")
    return lines


def levels_table(table):
    lines = ["| toolchain | level | options | instruction set |", "|---|---|---|---|"]
    for row in table["toolchains"]:
        for level in row["levels"]:
            same = f" (the same code as `{level['same_code_as']}`)" if "same_code_as" in level \
                else ""
            lines.append(f"| {row['name']} | `{level['name']}`{same} | "
                         f"{code(' '.join(level['flags']))} | {level.get('isa', BASE_ISA)} |")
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


def written(table):
    """Each file that sync writes, with what it holds when it is in step with the table."""
    files = {CMAKE_FILE: cmake_file(table),
             ROOT / "CMakePresets.json":
             json.dumps(presets(table), indent=2, ensure_ascii=False) + "\n"}
    marked = {ROOT / "scripts" / "install-packages.sh": {"packages": packages(table)},
              ROOT / "docs" / "building.md": {"presets": presets_table(table),
                                              "levels": levels_table(table)},
              ROOT / "docs" / "corpus.md": {
                  "messages": messages_table(table),
                  "member count": [f"{member_count(table)} members."],
                  "drawn texts": texts.guide_lines()},
              ROOT / "docs" / "scoring.md": {"findable": findable(table)}}
    for path, parts in marked.items():
        text = path.read_text(encoding="utf-8")
        for name, lines in parts.items():
            text = blocks.replaced(text, "tools/matrix.py sync", name, lines, path)
        files[path] = text
    return files


def repeated(names):
    seen = set()
    return [name for name in names if name in seen or seen.add(name)]


def text_problem(text):
    """Why the program could not carry text, or None."""
    try:
        data = text.encode("utf-8")
    except UnicodeEncodeError:
        return "is not UTF-8 text: it holds a lone surrogate"
    if b"\0" in data:
        return "holds a zero byte, where the printed text would end"
    if len(data) > LONGEST_TEXT:
        return f"is {len(data)} bytes long; the program's buffer takes at most {LONGEST_TEXT}"
    return None


def one_marked(where, mark, entries):
    """A problem unless exactly one of entries is marked true."""
    marked = [entry["name"] for entry in entries if entry.get(mark)]
    return [] if len(marked) == 1 else [
        f"{where}: one must be \"{mark}\": true, not {len(marked)} {marked}"]


def problems(table):
    """What in the table the build could not take, each in one line that says where: what the
    schema refuses, then the rules it cannot state."""
    from schema import schema_problems  # jsonschema: only where a table is checked
    where = "corpus/matrix.json"
    found = [f"{where}: {problem}" for problem in schema_problems(SCHEMA, table)]
    if found:
        return found
    rows, messages = table["toolchains"], table["messages"]
    found += [f"{where}: toolchains: {name} is named twice"
              for name in repeated(row["name"] for row in rows)]
    found += [f"{where}: toolchains: the preset {name} is named twice"
              for name in repeated(row[c]["preset"] for row in rows for c in CONFIGS)]
    found += one_marked(f"{where}: toolchains", "reference", rows)
    for i, row in enumerate(rows):
        at = f"{where}: toolchains[{i}] ({row['name']})"
        names = [level["name"] for level in row["levels"]]
        found += [f"{at}: levels: {name} is named twice" for name in repeated(names)]
        found += [f"{at}: {config}.level {row[config]['level']!r} names no level of the row"
                  for config in CONFIGS if row[config]["level"] not in names]
        found += [f"{at}: levels: {level['name']}'s same_code_as {level['same_code_as']!r} "
                  "names no other level of the row" for level in row["levels"]
                  if "same_code_as" in level
                  and level["same_code_as"] not in set(names) - {level["name"]}]
        seen = {}
        for level in row["levels"]:
            if (other := seen.setdefault(tuple(level["flags"]), level["name"])) != level["name"]:
                found.append(f"{where}: toolchain {row['name']}: levels {other} and "
                             f"{level['name']} have the same options {level['flags']}")
    found += [f"{where}: messages: {name} is named twice"
              for name in repeated(m["name"] for m in messages)]
    found += one_marked(f"{where}: messages", "default", messages)
    for i, message in enumerate(messages):
        at = f"{where}: messages[{i}] ({message['name']})"
        if int(message["key"], 16) == 0:
            found.append(f"{at}: key 0 would leave the text plain; a key is 0x01 to 0xFF")
        if why := text_problem(message["text"]):
            found.append(f"{at}: text {why}")
    names = {m["name"] for m in messages}
    for i, entry in enumerate(table["placed"]):
        at = f"{where}: placed[{i}]"
        if entry["message"] not in names:
            found.append(f"{at}: message {entry['message']!r} names no message of the table")
        found += [f"{at}: level {entry['level']!r} names no level of the toolchain {row['name']}"
                  for row in rows if entry["level"] not in [lv["name"] for lv in row["levels"]]]
    decoyed = table["decoyed"]
    at = f"{where}: decoyed"
    if decoyed["message"] not in names:
        found.append(f"{at}: message {decoyed['message']!r} names no message of the table")
    else:
        # A decoy under the member's own key, or two under one key, would read as one text.
        key = next(m["key"] for m in messages if m["name"] == decoyed["message"])
        keys = [int(key, 16)] + [int(d["key"], 16) for d in decoyed["decoys"]]
        found += [f"{at}: decoys: the key {k:#04x} is the message's or another decoy's; each "
                  "decoy's key is its own" for k in repeated(keys)]
    for i, decoy in enumerate(decoyed["decoys"]):
        if int(decoy["key"], 16) == 0:
            found.append(f"{at}: decoys[{i}]: key 0 would leave the text plain")
        if why := text_problem(decoy["text"]):
            found.append(f"{at}: decoys[{i}]: text {why}")
    return found


def as_it_stands(path):
    """The text of a file that sync writes, or None where there is none yet."""
    try:
        return path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("sync", "check", "valid"))
    args = parser.parse_args()
    try:
        table = load()
    except Invalid as error:
        print(error, file=sys.stderr)
        return 2
    except OSError as error:
        print(f"{PATH}: {error.strerror}", file=sys.stderr)
        return 2
    if args.command == "valid":
        if as_it_stands(CMAKE_FILE) == cmake_file(table):
            return 0
        print(f"{CMAKE_FILE.relative_to(ROOT)} is not as corpus/matrix.json says: "
              "run tools/matrix.py sync", file=sys.stderr)
        return 1
    stale = [(path, text) for path, text in written(table).items()
             if as_it_stands(path) != text]
    if args.command == "sync":
        for path, text in stale:
            # Written beside it and renamed over it, so that a stopped sync leaves each file
            # whole, old or new.
            new = path.with_name(f".{path.name}.new")
            new.write_text(text, encoding="utf-8")
            if path.exists():
                new.chmod(path.stat().st_mode)
            new.replace(path)
            print(f"wrote {path.relative_to(ROOT)}")
        return 0
    for path, _ in stale:
        print(f"{path.relative_to(ROOT)} is not as corpus/matrix.json says: "
              "run tools/matrix.py sync")
    for guide, writer, name in figures.of_older_matrix(ROOT / "docs", PATH):
        print(f"docs/{guide}: {name} ({writer}) was measured on an older matrix: bench/run.sh "
              "measures it again")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
