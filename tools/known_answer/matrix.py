"""The build matrix, matrix/matrix.json: the toolchains with their families, versions, packages,
presets and levels, and the messages with their keys; the rules a table must keep, the corpus's
members that it makes, and what the build reads of it (matrix/matrix.cmake), its presets and its
packages.

A table is refused unless it matches schemas/matrix.schema.json and keeps the rules a schema
cannot state (names that repeat, one default and one reference, levels that exist, a key of one
byte other than 0, texts the program takes, two levels of a row with the same options); each
problem is one line that names the file, the row and the field."""

import functools
import hashlib
import json
import os
from pathlib import Path

from known_answer import ROOT, corpus_layout
from known_answer.program import (AVX2_ISA, BASE_ISA, BUFFER_SIZE, IMAGE_BASE, LONGEST_TEXT,
                                   quiet_bytes)
from known_answer.program import text_problem as program_text_problem

PATH = ROOT / "matrix" / "matrix.json"
CMAKE_FILE = ROOT / "matrix" / "matrix.cmake"
# The public corpus's members as the build reads them, in the format of a held-out plan.
MEMBERS_FILE = ROOT / "matrix" / "members.json"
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
        raise Invalid(f"{shown(path)}: not JSON: {error}") from error
    except RecursionError as error:
        raise Invalid(f"{shown(path)}: not JSON that can be read: nested too deep") from error
    if found := problems(table, shown(path)):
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
             "HIDDEN_MESSAGE_HELD_OUT_PLAN":
                 "${sourceDir}/build/held-out-trees/" + corpus_layout.HELD_OUT_PLAN}},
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
    message, then the placed members, then the members with decoys of each rung, then the debug
    build with the default message. Each is its name, toolchain, level, message, whether it is
    placed, its text, its decoys and their rung ("" where it has none)."""
    texts = {message["name"]: message["text"] for message in table["messages"]}
    found = []
    for row in table["toolchains"]:
        levels = [level["name"] for level in row["levels"]]
        entries = [(level, message, False, "") for level in levels for message in texts]
        entries += [(entry["level"], entry["message"], True, "") for entry in table["placed"]]
        entries += [(level, table["decoyed"]["message"], True, rung)
                    for rung in table["decoyed"]["rungs"] for level in levels]
        entries.append(("debug", default_message(table)["name"], False, ""))
        found += [{"name": corpus_layout.member_name(row["name"], level, message, placed, rung),
                   "toolchain": row["name"], "level": level, "message": message,
                   "placed": placed, "text": texts[message],
                   "decoys": decoys(table) if rung else [], "rung": rung}
                  for level, message, placed, rung in entries]
    return found


def built_member(name, toolchain, level, message, text, key, placement, decoys, rung):
    """A member as the build reads it, from the public corpus's members document or a held-out
    plan alike: its name, toolchain, level (or debug), message (or the kind of its text), the
    text's UTF-8 bytes in hex, its key ("0x5a"), the seed of the data placed around its record
    (in hex, or empty where it lies alone), its decoys, each a key and a text in hex, and their
    rung (corpus_layout.RUNGS, or "" where it has none)."""
    return {"name": name, "toolchain": toolchain, "level": level, "message": message,
            "text_hex": text.encode("utf-8").hex(), "key": f"{key:#04x}", "placement": placement,
            "decoys": [decoy_argument(d["key"], d["text"]) for d in decoys], "rung": rung}


def decoy_argument(key, text):
    """A decoy as the build hands it on, a member's and each script's alike: the key and the
    text's bytes in hex, as a JSON object."""
    return {"key": f"{key:#04x}", "text_hex": text.encode("utf-8").hex()}


def members_document(table):
    """matrix/members.json: every member of the public corpus as the build reads it, the seed of
    a placed member's data a hash of its name, public, as the rest of the corpus is."""
    keys = {message["name"]: int(message["key"], 16) for message in table["messages"]}
    return {"members": [built_member(
        m["name"], m["toolchain"], m["level"], m["message"], m["text"], keys[m["message"]],
        hashlib.sha256(f"placement of {m['name']}".encode()).hexdigest() if m["placed"] else "",
        m["decoys"], m["rung"]) for m in members(table)]}


def members_file(table):
    return json.dumps(members_document(table), indent=1, ensure_ascii=False) + "\n"


def member_count(table):
    return len(members(table))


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
    # The corpus's names and layout, as patterns of string(CONFIGURE ... @ONLY).
    found["HIDDEN_MESSAGE_MEMBER_NAME"] = corpus_layout.member_name("@toolchain@", "@level@",
                                                                    "@message@")
    for suffix in (corpus_layout.PLACED, *corpus_layout.SUFFIXES.values()):
        found[f"HIDDEN_MESSAGE_MEMBER_{suffix.lstrip('-').upper()}"] = suffix
    found["HIDDEN_MESSAGE_CORPUS_INDEX"] = corpus_layout.INDEX
    found["HIDDEN_MESSAGE_CORPUS_EXE"] = corpus_layout.sample_path("@member@")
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
    """matrix/matrix.cmake: a set() a variable, in the order cmake_variables gives them."""
    lines = ["# What the build reads of matrix/matrix.json, once tools/matrix.py has held it to",
             "# its schema and rules, and of the facts of tools/known_answer/ (the program's and",
             "# the corpus's layout). Written by tools/matrix.py sync: change those files and run",
             "# it, rather than editing this one."]
    for name, value in cmake_variables(table).items():
        values = value if isinstance(value, list) else [value]
        lines.append(" ".join([f"set({name}"] + [cmake_quoted(v) for v in values]) + ")")
    return "\n".join(lines) + "\n"


def repeated(names):
    seen = set()
    return [name for name in names if name in seen or seen.add(name)]


def text_problem(text):
    """Why the program could not carry text, or None: program.text_problem of its bytes."""
    try:
        data = text.encode("utf-8")
    except UnicodeEncodeError:
        return "is not UTF-8 text: it holds a lone surrogate"
    return program_text_problem(data)


def one_marked(where, mark, entries):
    """A problem unless exactly one of entries is marked true."""
    marked = [entry["name"] for entry in entries if entry.get(mark)]
    return [] if len(marked) == 1 else [
        f"{where}: one must be \"{mark}\": true, not {len(marked)} {marked}"]


def shown(path):
    """path as a problem names it: from the checkout's root where it lies inside."""
    path = Path(path).resolve()
    return str(path.relative_to(ROOT)) if path.is_relative_to(ROOT) else str(path)


def problems(table, where=str(PATH.relative_to(ROOT))):
    """What in the table the build could not take, each in one line that says where (the
    table's file, where): what the schema refuses, then the rules it cannot state."""
    from known_answer.schema import schema_problems  # jsonschema: only where a table is checked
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
        if not quiet_bytes(*keys):
            found.append(f"{at}: decoys: no byte is a character under none of the keys "
                         f"{[hex(k) for k in keys]}, so the data around the records cannot be "
                         "kept quiet under them all; choose other keys")
    for i, decoy in enumerate(decoyed["decoys"]):
        if int(decoy["key"], 16) == 0:
            found.append(f"{at}: decoys[{i}]: key 0 would leave the text plain")
        if why := text_problem(decoy["text"]):
            found.append(f"{at}: decoys[{i}]: text {why}")
    return found


