#!/usr/bin/env python3
"""The build matrix, corpus/matrix.json: the toolchains with their families, versions, packages,
presets and levels, and the messages with their keys.

  tools/matrix.py sync   writes what is made from the table: CMakePresets.json, the toolchains'
                         packages in scripts/install-packages.sh, and the guides' tables
  tools/matrix.py check  says which of those files are not as sync would write them (exit 1)

Either refuses, writing nothing, a table with two levels of a row that have the same options.
"""

import argparse
import json
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PATH = ROOT / "corpus" / "matrix.json"
CONFIGS = ("release", "debug")
# The ABI each family builds for; its toolchain file is cmake/toolchains/<family>.cmake.
FAMILIES = {"gcc": "GNU", "clang": "GNU", "clang-cl": "MSVC"}


def load():
    with open(PATH, encoding="utf-8") as table:
        return json.load(table)


def toolchains():
    return load()["toolchains"]


def toolchain_names():
    return [row["name"] for row in toolchains()]


def row_of(name):
    return next(row for row in toolchains() if row["name"] == name)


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


def presets(table):
    """CMakePresets.json: each row's release and debug presets, the host build of the tests and
    the corpus build."""
    configure = []
    for row in table["toolchains"]:
        for config, build_type in zip(CONFIGS, ("Release", "Debug")):
            configure.append({
                "name": row[config]["preset"],
                "displayName": f"Windows x86-64, {row['name']} {row['version']}, {config}",
                "binaryDir": "${sourceDir}/build/${presetName}",
                "toolchainFile": "${sourceDir}/" + toolchain_file(row),
                "cacheVariables": {"CMAKE_BUILD_TYPE": build_type,
                                   "HIDDEN_MESSAGE_TOOLCHAIN": row["name"]},
            })
    configure += [
        {"name": "host", "displayName": "Tests, built and run on this machine",
         "binaryDir": "${sourceDir}/build/${presetName}",
         "cacheVariables": {"CMAKE_BUILD_TYPE": "Debug"}},
        {"name": "corpus",
         "displayName": "The corpus: every toolchain, every level, every message",
         "binaryDir": "${sourceDir}/build/corpus-trees",
         "cacheVariables": {"HIDDEN_MESSAGE_CORPUS_DIR": "${sourceDir}/build/corpus"}},
        {"name": "held-out",
         "displayName": "A held-out corpus, of the plan that tools/held_out.py writes",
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
                         f"{code(' '.join(level['flags']))} | {level.get('isa', 'x86-64')} |")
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
    files = {ROOT / "CMakePresets.json":
             json.dumps(presets(table), indent=2, ensure_ascii=False) + "\n"}
    blocks = {ROOT / "scripts" / "install-packages.sh": {"packages": packages(table)},
              ROOT / "docs" / "building.md": {"presets": presets_table(table),
                                              "levels": levels_table(table)},
              ROOT / "docs" / "corpus.md": {"messages": messages_table(table)}}
    for path, parts in blocks.items():
        text = path.read_text(encoding="utf-8")
        for name, lines in parts.items():
            text = replace_block(path, text, name, lines)
        files[path] = text
    return files


def replace_block(path, text, name, lines):
    """text with the lines between its markers for name replaced by lines. A marker is a line
    that says "written by tools/matrix.py sync: <name>" (in any comment), then one that says
    "end of <name>"."""
    pattern = re.compile(rf"(^.*written by tools/matrix\.py sync: {re.escape(name)}\b.*\n)"
                         rf"(?:.*\n)*?(^.*end of {re.escape(name)}\b.*$)", re.MULTILINE)
    found = pattern.search(text)
    if not found:
        raise SystemExit(f"{path}: no block marked for {name}")
    return text[:found.start()] + found.group(1) + "".join(line + "\n" for line in lines) \
        + found.group(2) + text[found.end():]


def problems(table):
    """What in the table would build a level twice: two levels of a row with the same options,
    one of which a same_code_as could then pass off as code of its own."""
    found = []
    for row in table["toolchains"]:
        seen = {}
        for level in row["levels"]:
            if (other := seen.setdefault(tuple(level["flags"]), level["name"])) != level["name"]:
                found.append(f"corpus/matrix.json: toolchain {row['name']}: levels {other} and "
                             f"{level['name']} have the same options {level['flags']}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("sync", "check"))
    args = parser.parse_args()
    table = load()
    if found := problems(table):
        print("\n".join(found), file=sys.stderr)
        return 1
    stale = [(path, text) for path, text in written(table).items()
             if path.read_text(encoding="utf-8") != text]
    if args.command == "sync":
        for path, text in stale:
            # Written beside it and renamed over it, so that a stopped sync leaves each file
            # whole, old or new.
            new = path.with_name(f".{path.name}.new")
            new.write_text(text, encoding="utf-8")
            new.chmod(path.stat().st_mode)
            new.replace(path)
            print(f"wrote {path.relative_to(ROOT)}")
        return 0
    for path, _ in stale:
        print(f"{path.relative_to(ROOT)} is not as corpus/matrix.json says: "
              "run tools/matrix.py sync")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
