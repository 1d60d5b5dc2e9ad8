#!/usr/bin/python3
"""tools/matrix.py on a copy of the files it reads and writes: check passes on them as they
stand and fails, naming the file, on each one made stale; sync writes them back as they were,
each with its mode kept (scripts/install-packages.sh stays a program); and both refuse a table
that breaks its schema or one of its rules, each in one line that says where, writing nothing;
and so does the next configure of a tree that had checked the table before it broke."""

import argparse
import contextlib
import importlib.util
import io
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import traceback
import unittest.mock
from pathlib import Path

import matrix as matrix_tool
from build_trees import copy_checkout
from outcome import lacking, run_cases, unequal

ROOT = Path(__file__).resolve().parents[2]
# Each file the tool reads or writes, with a change that leaves it stale.
WRITTEN = {
    "corpus/matrix.cmake": lambda text: text.replace('"gcc" "clang"', '"clang" "gcc"', 1),
    "CMakePresets.json": lambda text: text.replace('"windows-release"', '"windows-old"', 1),
    "scripts/install-packages.sh": lambda text: text.replace("clang-16", "clang-15", 1),
    "docs/building.md": lambda text: text.replace("| `windows-release`", "| `windows-old`", 1),
    "docs/corpus.md": lambda text: text.replace("| `default`", "| `old`", 1),
}
READ = ["tools/matrix.py", "tools/schema.py", "tools/program.py", "tools/corpus_layout.py",
        "tools/blocks.py", "corpus/matrix.json",
        "schemas/matrix.schema.json", "cmake/CheckMatrix.cmake", "cmake/Python.cmake",
        "scripts/python"]


def copy_of_the_checkout(top):
    for name in READ + list(WRITTEN):
        (top / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, top / name)


def matrix(top, command):
    """The copy's tool run on its command line: its exit status and what it said. It runs in
    this process, loaded afresh each time as a process of its own would load it: a Python
    process a run would take most of the test's time. A traceback is what it said, with no
    status."""
    found = importlib.util.spec_from_file_location("copy_of_matrix", top / "tools" / "matrix.py")
    tool = importlib.util.module_from_spec(found)
    said = io.StringIO()
    with contextlib.redirect_stdout(said), contextlib.redirect_stderr(said), \
            unittest.mock.patch.object(sys, "argv", ["matrix.py", command]):
        try:
            found.loader.exec_module(tool)
            status = tool.main()
        except Exception:  # noqa: BLE001: what a run of its own would print and die of
            traceback.print_exc()
            status = None
    return status, said.getvalue()


def the_build(cmake, top):
    """The build's check of the table, as every configure step begins with it: the status, and
    the line it stops with."""
    result = subprocess.run([cmake, "-P", top / "cmake" / "CheckMatrix.cmake"],
                            capture_output=True, text=True)
    error = " ".join(result.stderr.split())  # CMake wraps and indents what it says
    return result.returncode, error


def cases(cmake):
    with tempfile.TemporaryDirectory() as work:
        top = Path(work)
        copy_of_the_checkout(top)
        status, said = matrix(top, "check")
        yield "check: the files as they stand are in step", unequal(f"the status ({said})",
                                                                    status, 0)
        for name, stale in WRITTEN.items():
            path = top / name
            path.write_text(stale(path.read_text("utf-8")), "utf-8")
            status, said = matrix(top, "check")
            yield f"check: a stale {name} fails, named", (
                unequal("the status", status, 1) + lacking("what it says", said,
                                                           f"{name} is not as corpus/matrix.json"))
        status, said = matrix(top, "sync")
        problems = unequal(f"sync's status ({said})", status, 0)
        for name in WRITTEN:
            if (top / name).read_bytes() != (ROOT / name).read_bytes():
                problems.append(f"{name} is not written back as it was")
            mode = stat.S_IMODE(os.stat(top / name).st_mode)
            problems += unequal(f"{name}'s mode", oct(mode),
                                oct(stat.S_IMODE(os.stat(ROOT / name).st_mode)))
        yield "sync writes each stale file back, its mode kept", problems
        status, said = matrix(top, "check")
        yield "check: in step again after sync", unequal(f"the status ({said})", status, 0)

        good = (top / "corpus" / "matrix.json").read_text("utf-8")
        before = {name: (top / name).read_bytes() for name in WRITTEN}
        for name, broken, says in BROKEN:
            if callable(broken):
                table = json.loads(good)
                broken(table)
                broken = json.dumps(table)
            (top / "corpus" / "matrix.json").write_text(broken, "utf-8")
            for command in ("check", "sync", "valid"):
                status, said = matrix(top, command)
                yield f"{command}: {name}: refused in one line that says where", (
                    unequal("the status", status, 1)
                    + lacking("what it says", said, says)
                    + unequal(f"the lines it says ({said!r})", said.count("\n"), 1)
                    + [f"{written} was written" for written in WRITTEN
                       if (top / written).read_bytes() != before[written]])
            status, said = the_build(cmake, top)
            yield f"the build: {name}: stops at the configure step, saying where", (
                lacking(f"what it says (status {status})", said, says)
                if status else ["the build read the table"])
        (top / "corpus" / "matrix.json").write_text(good, "utf-8")
        yield from changed_since_sync(cmake, top, good)
        yield ("the build reads back each value as the table and the program's facts hold it, "
               "whatever the text", read_back(cmake, top, good))
    yield ("a configured tree: a table broken since is refused by its next configure",
           configured_tree_checks_again(cmake))


def configured_tree_checks_again(cmake):
    """A tree configured with the table as it stands, whose table then breaks: the tree keeps
    what it checked, and its next configure must check the table again and stop."""
    with tempfile.TemporaryDirectory() as work:
        top, tree = Path(work) / "checkout", Path(work) / "tree"
        copy_checkout(ROOT, top)
        configure = [cmake, "-S", top, f"--preset={matrix_tool.reference()['release']['preset']}",
                     "-B", tree]
        first = subprocess.run(configure, capture_output=True, text=True)
        if first.returncode != 0:
            return [f"the first configure failed: {first.stderr[-600:]}"]
        name, broken, says = BROKEN[2]
        table = json.loads((top / "corpus" / "matrix.json").read_text("utf-8"))
        broken(table)
        (top / "corpus" / "matrix.json").write_text(json.dumps(table), "utf-8")
        again = subprocess.run([cmake, tree], capture_output=True, text=True)
        if again.returncode == 0:
            return [f"{name}: the configure went on"]
        return lacking(f"{name}: what it says", " ".join(again.stderr.split()), says)


def changed_since_sync(cmake, top, good):
    """A table edited since the last sync: what the build would read of it is stale, and both
    valid and the build refuse it until sync writes it again."""
    table = json.loads(good)
    table["messages"][1]["text"] += " and more"
    (top / "corpus" / "matrix.json").write_text(json.dumps(table), "utf-8")
    says = "corpus/matrix.cmake is not as corpus/matrix.json says: run tools/matrix.py sync"
    status, said = matrix(top, "valid")
    yield "valid: a table changed since sync is refused, in one line that says so", (
        unequal("the status", status, 1) + lacking("what it says", said, says)
        + unequal(f"the lines it says ({said!r})", said.count("\n"), 1))
    status, said = the_build(cmake, top)
    yield "the build: a table changed since sync stops the configure step, saying so", (
        lacking(f"what it says (status {status})", said, says) if status
        else ["the build went on"])
    matrix(top, "sync")
    status, said = matrix(top, "valid")
    yield "valid: the same table once synced is taken", unequal(f"the status ({said})", status, 0)
    (top / "corpus" / "matrix.json").write_text(good, "utf-8")
    matrix(top, "sync")


# A text of every character a CMake argument could read otherwise: quotes, backslashes, variable
# references of each kind, list and line separators, a comment sign and a line continuation.
HARD_TEXT = 'say "hi" \\ \\n ${HOME} $ENV{HOME} $CACHE{X} @HOME@ a;b # c\r\nd\te [[f]] \\'


def read_back(cmake, top, good):
    """Every variable corpus/matrix.cmake sets, read by CMake from a table with one more message
    of HARD_TEXT, held byte for byte to the value the tool means it to have."""
    table = json.loads(good)
    table["messages"].append({"name": "hard", "text": HARD_TEXT, "key": "0x42", "why": "test"})
    (top / "corpus" / "matrix.json").write_text(json.dumps(table), "utf-8")
    status, said = matrix(top, "sync")
    if status != 0:
        return [f"sync failed: {said}"]
    expected = {name: ";".join(value) if isinstance(value, list) else value
                for name, value in matrix_tool.cmake_variables(table).items()}
    script, out = top / "read_back.cmake", top / "read_back.txt"
    script.write_text(f"include({top / 'corpus' / 'matrix.cmake'})\n" + "".join(
        f'string(HEX "${{{name}}}" hex)\nfile(APPEND {out} "{name}=${{hex}}\\n")\n'
        for name in expected), "utf-8")
    result = subprocess.run([cmake, "-P", script], capture_output=True, text=True)
    (top / "corpus" / "matrix.json").write_text(good, "utf-8")
    matrix(top, "sync")
    if result.returncode != 0:
        return [f"CMake could not read the file: {result.stderr[-600:]}"]
    read = dict(line.split("=", 1) for line in out.read_text().splitlines())
    return [problem for name, value in expected.items()
            for problem in unequal(name, bytes.fromhex(read.get(name, "")).decode(errors="replace"),
                                   value)]


def level(table, row, i):
    return table["toolchains"][row]["levels"][i]


# Each table the tool refuses, made from the good one, and what its one line must say.
BROKEN = [
    ("a file that is not JSON", '{"toolchains": [', "corpus/matrix.json: not JSON"),
    ("an unknown family", lambda t: t["toolchains"][1].update(family="msvc"),
     "toolchains/1/family: 'msvc' is not one of"),
    ("a row without its version", lambda t: t["toolchains"][0].pop("version"),
     "toolchains/0: 'version' is a required property"),
    ("a row without its packages", lambda t: t["toolchains"][2].pop("packages"),
     "toolchains/2: 'packages' is a required property"),
    ("a bad instruction set", lambda t: level(t, 0, 5).update(isa="avx2"),
     "toolchains/0/levels/5/isa: 'avx2' is not one of"),
    ("a release level that names no level",
     lambda t: t["toolchains"][1]["release"].update(level="O9"),
     "toolchains[1] (clang): release.level 'O9' names no level of the row"),
    ("a row twice", lambda t: t["toolchains"].append(t["toolchains"][0]),
     "toolchains: gcc is named twice"),
    ("a level twice", lambda t: t["toolchains"][0]["levels"].append(
        {"name": "O1", "flags": ["-O1", "-g0"]}),
     "toolchains[0] (gcc): levels: O1 is named twice"),
    ("two levels of a row with the same options",
     lambda t: level(t, 0, 1).update(flags=level(t, 0, 0)["flags"]),
     "toolchain gcc: levels O0 and O1 have the same options"),
    ("a same_code_as that names no level", lambda t: level(t, 1, 3).update(same_code_as="O7"),
     "same_code_as 'O7' names no other level of the row"),
    ("no reference row", lambda t: t["toolchains"][0].pop("reference"),
     "toolchains: one must be \"reference\": true, not 0"),
    ("two defaults", lambda t: t["messages"][1].update(default=True),
     "one must be \"default\": true, not 2"),
    ("a message twice", lambda t: t["messages"].append(dict(t["messages"][1])),
     "messages: key-byte is named twice"),
    ("a key of two bytes", lambda t: t["messages"][0].update(key="0x100"),
     "messages/0/key: '0x100' does not match"),
    ("a key of 0", lambda t: t["messages"][2].update(key="0x00"),
     "messages[2] (utf8): key 0 would leave the text plain"),
    ("a text of 256 bytes", lambda t: t["messages"][3].update(text="x" * 256),
     "messages[3] (largest): text is 256 bytes long"),
    ("a text with a zero byte", lambda t: t["messages"][0].update(text="a\0b"),
     "text holds a zero byte"),
    ("a placed member of a level a row has not", lambda t: t["placed"][0].update(level="Oz"),
     "placed[0]: level 'Oz' names no level of the toolchain gcc"),
    ("a placed member of no message", lambda t: t["placed"][1].update(message="nothing"),
     "placed[1]: message 'nothing' names no message of the table"),
]


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cmake", default="cmake", help="the CMake that reads the table")
    sys.exit(run_cases(cases(parser.parse_args().cmake)))
