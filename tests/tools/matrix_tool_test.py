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
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import traceback
import unittest.mock
from pathlib import Path

from known_answer import blocks, figures
from known_answer import matrix as matrix_tool, sync
from build_trees import copy_checkout
from known_answer.program import BUFFER_SIZE
from outcome import Skipped, lacking, run_cases, unequal

ROOT = Path(__file__).resolve().parents[2]
# Each file the tool writes, from the checkout's root.
WRITTEN = [str(path.relative_to(ROOT)) for path in [*sync.schemas(),
                                                    *sync.synced(matrix_tool.load())]]


def stale(name, text):
    """text, of the file name, with a part of what sync writes into it changed: of a schema, a
    limit it states."""
    limits = [path for schema, path, _ in sync.SCHEMA_LIMITS if name == f"schemas/{schema}"]
    if limits:
        document = json.loads(text)
        at = document
        for key in limits[0][:-1]:
            at = at[key]
        at[limits[0][-1]] = "stale"
        return json.dumps(document)
    marked = re.search(r"written by tools/matrix\.py sync: (.+?)(?: -->)?$", text, re.MULTILINE)
    if marked is None:
        return text + "stale\n"
    return blocks.replaced(text, "tools/matrix.py sync", marked.group(1), ["stale"], name)


READ = ["tools/matrix.py", *(f"tools/known_answer/{name}.py" for name in (
            "__init__", "schema", "program", "corpus_layout", "blocks", "figures", "files",
            "command", "matrix", "sync", "texts", "wordlists", "draw", "scoring/__init__",
            "scoring/rules")),
        "matrix/matrix.json", "docs/bench.md",
        "schemas/matrix.schema.json", "cmake/CheckMatrix.cmake", "cmake/Python.cmake",
        "scripts/python"]


def copy_of_the_checkout(top):
    for name in READ + list(WRITTEN):
        (top / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, top / name)


@contextlib.contextmanager
def package_of(top):
    """The copy's own known_answer for what is imported meanwhile, loaded afresh, as a process
    of the copy's would have it, so that it reads and writes the copy's files; this checkout's
    own again after."""
    def ours():
        return [name for name in sys.modules
                if name == "known_answer" or name.startswith("known_answer.")]
    saved = {name: sys.modules.pop(name) for name in ours()}
    sys.path.insert(0, str(top / "tools"))
    try:
        yield
    finally:
        sys.path.remove(str(top / "tools"))
        for name in ours():
            del sys.modules[name]
        sys.modules.update(saved)


def matrix(top, command):
    """The copy's tool run on its command line: its exit status and what it said. It runs in
    this process, loaded afresh each time as a process of its own would load it: a Python
    process a run would take most of the test's time. A traceback is what it said, with no
    status."""
    found = importlib.util.spec_from_file_location("copy_of_matrix", top / "tools" / "matrix.py")
    tool = importlib.util.module_from_spec(found)
    said = io.StringIO()
    with contextlib.redirect_stdout(said), contextlib.redirect_stderr(said), \
            unittest.mock.patch.object(sys, "argv", ["matrix.py", command]), package_of(top):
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
    yield from the_commit_is_marked_where_the_tree_differs_outside_the_guides()
    with tempfile.TemporaryDirectory() as work:
        top = Path(work)
        copy_of_the_checkout(top)
        status, said = matrix(top, "check")
        yield "check: the files as they stand are in step", unequal(f"the status ({said})",
                                                                    status, 0)
        for name in WRITTEN:
            path = top / name
            kept = path.read_text("utf-8")
            path.write_text(stale(name, kept), "utf-8")
            status, said = matrix(top, "check")
            path.write_text(kept, "utf-8")
            says = (f"{name} does not state the program's limits" if name.startswith("schemas/")
                    else f"{name} is not as matrix/matrix.json")
            yield f"check: a stale {name} fails, named", (
                unequal("the status", status, 1) + lacking("what it says", said, says))
        # Every one stale at once, the schema the table is read against among them.
        for name in WRITTEN:
            path = top / name
            path.write_text(stale(name, path.read_text("utf-8")), "utf-8")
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

        good = (top / "matrix" / "matrix.json").read_text("utf-8")
        before = {name: (top / name).read_bytes() for name in WRITTEN}
        for name, broken, says in BROKEN:
            if callable(broken):
                table = json.loads(good)
                says = broken(table)
                broken = json.dumps(table)
            (top / "matrix" / "matrix.json").write_text(broken, "utf-8")
            for command in ("check", "sync", "valid"):
                status, said = matrix(top, command)
                yield f"{command}: {name}: refused in one line that says where", (
                    unequal("the status", status, 2)
                    + lacking("what it says", said, says)
                    + unequal(f"the lines it says ({said!r})", said.count("\n"), 1)
                    + [f"{written} was written" for written in WRITTEN
                       if (top / written).read_bytes() != before[written]])
            status, said = the_build(cmake, top)
            yield f"the build: {name}: stops at the configure step, saying where", (
                lacking(f"what it says (status {status})", said, says)
                if status else ["the build read the table"])
        (top / "matrix" / "matrix.json").write_text(good, "utf-8")
        stamp_the_figures(top)
        status, said = matrix(top, "check")
        yield "check: with the table the figures were measured on, nothing is said of them", (
            unequal(f"the status ({said})", status, 0) + unequal("what it says", said, ""))
        yield from a_block_without_its_stamp_is_named(top)
        yield from changed_since_sync(cmake, top, good)
        yield ("the build reads back each value as the table and the program's facts hold it, "
               "whatever the text", read_back(cmake, top, good))
    yield ("the build's JSON strings read back as the text they quote, whatever it holds",
           a_json_string_written_by_the_build_reads_back(cmake))
    yield "the build: a checkout whose path holds a ';' is refused in one line", (
        a_checkout_whose_path_holds_a_semicolon(cmake))
    yield ("a configured tree: a table broken since, or its matrix/matrix.cmake edited by hand, is "
           "refused by its next configure",
           configured_tree_checks_again(cmake))


def a_checkout_whose_path_holds_a_semicolon(cmake):
    """The build's first step, in a copy of the checkout under a path with a ';': one line that
    says so, whatever CMake would make of the path after it."""
    with tempfile.TemporaryDirectory() as work:
        top = Path(work) / "semi;colon"
        copy_of_the_checkout(top)
        status, said = the_build(cmake, top)
    return (unequal("the status", status, 1)
            + lacking("what it says", said, "holds a ';', which CMake takes for a list's "
                      "separator: move the checkout to a path without one"))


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
        name, broken, _ = next(row for row in BROKEN if row[0] == "a row without its version")
        good = (top / "matrix" / "matrix.json").read_text("utf-8")
        table = json.loads(good)
        says = broken(table)
        (top / "matrix" / "matrix.json").write_text(json.dumps(table), "utf-8")
        again = subprocess.run([cmake, tree], capture_output=True, text=True)
        if again.returncode == 0:
            return [f"{name}: the configure went on"]
        problems = lacking(f"{name}: what it says", " ".join(again.stderr.split()), says)
        # And matrix/matrix.cmake edited by hand, with the table as it was: refused too.
        (top / "matrix" / "matrix.json").write_text(good, "utf-8")
        if subprocess.run([cmake, tree], capture_output=True).returncode != 0:
            return problems + ["the good table again: the configure failed"]
        generated = top / "matrix" / "matrix.cmake"
        generated.write_text(generated.read_text("utf-8").replace(
            "HIDDEN_MESSAGE_BUFFER_SIZE \"256\"", "HIDDEN_MESSAGE_BUFFER_SIZE \"512\""), "utf-8")
        edited = subprocess.run([cmake, tree], capture_output=True, text=True)
        if edited.returncode == 0:
            return problems + ["matrix/matrix.cmake edited by hand: the configure went on"]
        return problems + lacking("matrix/matrix.cmake edited by hand: what it says",
                                  " ".join(edited.stderr.split()),
                                  "matrix/matrix.cmake is not as matrix/matrix.json says")


def stamp_the_figures(top):
    """Stamps each block of the bench's in the copy's guides as measured on its table as it
    stands, as a run of the bench would."""
    stamp = figures.STAMP.format(matrix=figures.matrix_digest(top / "matrix" / "matrix.json"),
                                 commit="test")
    for guide in (top / "docs").glob("*.md"):
        text = guide.read_text("utf-8")
        for writer, name in figures.BENCH.findall(text):
            lines = blocks.lines_of(text, writer, name, guide)
            text = blocks.replaced(text, writer, name, [stamp, *lines[1:]], guide)
        guide.write_text(text, "utf-8")


def changed_since_sync(cmake, top, good):
    """A table edited since the last sync: what the build would read of it is stale, and both
    valid and the build refuse it until sync writes it again."""
    table = json.loads(good)
    table["messages"][-1]["text"] += " and more"
    (top / "matrix" / "matrix.json").write_text(json.dumps(table), "utf-8")
    says = "matrix/matrix.cmake is not as matrix/matrix.json says: run tools/matrix.py sync"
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
    status, said = matrix(top, "check")
    yield "check: once synced, the bench's figures are said to be of an older matrix, and pass", (
        unequal(f"the status ({said})", status, 0)
        + lacking("what it says", said, "docs/scoring.md: tools (bench/tools.py) was measured on "
                  "an older matrix: bench/run.sh measures it again"))
    index = top / "index.json"
    index.write_text(json.dumps({"members": []}), "utf-8")
    checked = [problems for *_, problems in figures.counted_blocks(
        index, top / "docs", top / "matrix" / "matrix.json")]
    with contextlib.redirect_stdout(io.StringIO()) as said:
        status = run_cases([("a case", Skipped("why"))])
    yield "docs.figures: the blocks of an older matrix are not checked, and the test is skipped", (
        unequal("what each block's check found", checked, [None] * len(figures.COUNTED))
        + unequal(f"the status of a run of one case skipped ({said.getvalue()!r})", status, 77))
    (top / "matrix" / "matrix.json").write_text(good, "utf-8")
    matrix(top, "sync")


def a_block_without_its_stamp_is_named(top):
    """check, on guides where one block the bench wrote has lost the line of its stamp: it names
    the block, and passes, as for a block of an older matrix."""
    guide = top / "docs" / "scoring.md"
    text = guide.read_text("utf-8")
    lines = blocks.lines_of(text, "bench/tools.py", "tools", guide)
    guide.write_text(blocks.replaced(text, "bench/tools.py", "tools", lines[1:], guide), "utf-8")
    status, said = matrix(top, "check")
    guide.write_text(text, "utf-8")
    yield "check: a block of the bench's that lost its stamp is named", (
        unequal(f"the status ({said})", status, 0)
        + lacking("what it says", said, "docs/scoring.md: tools (bench/tools.py) bears no stamp"))


def the_commit_is_marked_where_the_tree_differs_outside_the_guides():
    """The stamp's commit, in a repository of the test's own: plain when the tree is as
    committed or differs in docs/ alone, which the bench writes; with + where it differs
    elsewhere."""
    with tempfile.TemporaryDirectory() as work:
        root = Path(work)
        for name in ("docs/guide.md", "tools/tool.py"):
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text("as committed\n", "utf-8")
        git = ["git", "-C", root, "-c", "user.name=t", "-c", "user.email=t@t"]
        for command in (["init", "-q"], ["add", "-A"], ["commit", "-qm", "first"]):
            subprocess.run([*git, *command], check=True, capture_output=True)
        head = figures.commit(root)
        seen = [head]
        (root / "docs" / "guide.md").write_text("as the bench wrote it\n", "utf-8")
        seen.append(figures.commit(root))
        (root / "tools" / "tool.py").write_text("changed\n", "utf-8")
        seen.append(figures.commit(root))
    yield "the stamp's commit has + only where the tree differs outside docs/", (
        unequal("the commits stamped", seen, [head, head, head + "+"])
        + ([] if re.fullmatch(r"[0-9a-f]{12}", head) else [f"the commit {head!r}"]))


# A text of every character a CMake argument could read otherwise: quotes, backslashes, variable
# references of each kind, list and line separators, a comment sign and a line continuation.
HARD_TEXT = 'say "hi" \\ \\n ${HOME} $ENV{HOME} $CACHE{X} @HOME@ a;b # c\r\nd\te [[f]] \\'


def bracketed(path):
    """path as a CMake bracket argument: whole, whatever spaces or letters it holds."""
    return f"[=[{path}]=]"


def read_back(cmake, top, good):
    """Every variable matrix/matrix.cmake sets, read by CMake from a table with one more message
    of HARD_TEXT, held byte for byte to the value the tool means it to have."""
    table = json.loads(good)
    table["messages"].append({"name": "hard", "text": HARD_TEXT, "key": "0x42", "why": "test"})
    (top / "matrix" / "matrix.json").write_text(json.dumps(table), "utf-8")
    status, said = matrix(top, "sync")
    if status != 0:
        return [f"sync failed: {said}"]
    expected = {name: ";".join(value) if isinstance(value, list) else value
                for name, value in matrix_tool.cmake_variables(table).items()}
    script, out = top / "read_back.cmake", top / "read_back.txt"
    script.write_text(f"include({bracketed(top / 'matrix' / 'matrix.cmake')})\n" + "".join(
        f'string(HEX "${{{name}}}" hex)\nfile(APPEND {bracketed(out)} "{name}=${{hex}}\\n")\n'
        for name in expected), "utf-8")
    result = subprocess.run([cmake, "-P", script], capture_output=True, text=True)
    (top / "matrix" / "matrix.json").write_text(good, "utf-8")
    matrix(top, "sync")
    if result.returncode != 0:
        return [f"CMake could not read the file: {result.stderr[-600:]}"]
    read = dict(line.split("=", 1) for line in out.read_text().splitlines())
    return [problem for name, value in expected.items()
            for problem in unequal(name, bytes.fromhex(read.get(name, "")).decode(errors="replace"),
                                   value)]


def a_json_string_written_by_the_build_reads_back(cmake):
    """hidden_message_json_string, which the build writes a tree's listing of its members with:
    a text of every character a path could hold that JSON escapes, quoted, read back by Python's
    JSON as it was (but a CR, which CMake's file(READ) drops before any quoting)."""
    text = HARD_TEXT.replace("\r", "")
    with tempfile.TemporaryDirectory() as work:
        value, script = Path(work) / "value.txt", Path(work) / "quote.cmake"
        value.write_text(text, "utf-8")
        script.write_text(f"include({bracketed(ROOT / 'cmake' / 'HiddenMessage.cmake')})\n"
                          f"file(READ {bracketed(value)} value)\n"
                          "hidden_message_json_string(\"${value}\" quoted)\n"
                          "message(\"${quoted}\")\n", "utf-8")
        result = subprocess.run([cmake, "-P", script], capture_output=True, text=True)
    try:
        read = json.loads(result.stderr.removesuffix("\n"))
    except ValueError as error:
        return [f"not JSON ({error}): {result.stderr!r}"]
    return unequal("the text read back", read, text)


# A name that no row, level or message of any table takes.
NO_SUCH = "no-such-name"


def last(items):
    return len(items) - 1, items[-1]


def unknown_family(t):
    i, row = last(t["toolchains"])
    row.update(family="msvc")
    return f"toolchains/{i}/family: 'msvc' is not one of"


def row_without(field):
    def broken(t):
        i, row = last(t["toolchains"]) if field == "packages" else (0, t["toolchains"][0])
        row.pop(field)
        return f"toolchains/{i}: '{field}' is a required property"
    return broken


def bad_isa(t):
    i, level = last(t["toolchains"][0]["levels"])
    level.update(isa="avx2")
    return f"toolchains/0/levels/{i}/isa: 'avx2' is not one of"


def release_level_of_no_level(t):
    i, row = last(t["toolchains"])
    row["release"].update(level=NO_SUCH)
    return f"toolchains[{i}] ({row['name']}): release.level '{NO_SUCH}' names no level of the row"


def row_twice(t):
    t["toolchains"].append(t["toolchains"][0])
    return f"toolchains: {t['toolchains'][0]['name']} is named twice"


def level_twice(t):
    row = t["toolchains"][0]
    first = row["levels"][0]
    row["levels"].append({"name": first["name"], "flags": [*first["flags"], "-DTWICE"]})
    return f"toolchains[0] ({row['name']}): levels: {first['name']} is named twice"


def same_options(t):
    """Two levels of a row, the first of a row that has two, given the same options."""
    row = next(row for row in t["toolchains"] if len(row["levels"]) > 1)
    one, other = row["levels"][:2]
    other.update(flags=one["flags"])
    return (f"toolchain {row['name']}: levels {one['name']} and {other['name']} have the same "
            "options")


def same_code_as_no_level(t):
    _, level = last(t["toolchains"][0]["levels"])
    level.update(same_code_as=NO_SUCH)
    return f"same_code_as '{NO_SUCH}' names no other level of the row"


def no_reference(t):
    next(row for row in t["toolchains"] if row.get("reference")).pop("reference")
    return "toolchains: one must be \"reference\": true, not 0"


def two_defaults(t):
    next(m for m in t["messages"] if not m.get("default")).update(default=True)
    return "one must be \"default\": true, not 2"


def message_twice(t):
    t["messages"].append(dict(t["messages"][-1]))
    return f"messages: {t['messages'][-1]['name']} is named twice"


def key_of_two_bytes(t):
    t["messages"][0].update(key="0x100")
    return "messages/0/key: '0x100' does not match"


def key_of_zero(t):
    i, message = last(t["messages"])
    message.update(key="0x00")
    return f"messages[{i}] ({message['name']}): key 0 would leave the text plain"


def text_past_the_buffer(t):
    i, message = last(t["messages"])
    message.update(text="x" * BUFFER_SIZE)
    return f"messages[{i}] ({message['name']}): text is {BUFFER_SIZE} bytes long"


def text_with_a_zero(t):
    t["messages"][0].update(text="a\0b")
    return "text holds a zero byte"


def placed_at_a_level_a_row_lacks(t):
    """A placed member at a level that one row has and another lacks, where the table has one;
    else at a level that no row has."""
    rows = t["toolchains"]
    level, row = next(((level["name"], row) for other in rows for level in other["levels"]
                       for row in rows
                       if level["name"] not in [lv["name"] for lv in row["levels"]]),
                      (NO_SUCH, rows[0]))
    t["placed"][0].update(level=level)
    return f"placed[0]: level '{level}' names no level of the toolchain {row['name']}"


def placed_of_no_message(t):
    i, entry = last(t["placed"])
    entry.update(message=NO_SUCH)
    return f"placed[{i}]: message '{NO_SUCH}' names no message of the table"


# Each table the tool refuses: the text it is, or what turns the good one into it and returns what
# its one line must say. Each picks the rows, levels and messages it needs by what they are, so
# that a row, level or message more or less in the table changes none of them.
BROKEN = [
    ("a file that is not JSON", '{"toolchains": [', "matrix/matrix.json: not JSON"),
    ("a file nested too deep", "[" * 100000, "matrix/matrix.json: not JSON"),
    ("an unknown family", unknown_family, None),
    ("a row without its version", row_without("version"), None),
    ("a row without its packages", row_without("packages"), None),
    ("a bad instruction set", bad_isa, None),
    ("a release level that names no level", release_level_of_no_level, None),
    ("a row twice", row_twice, None),
    ("a level twice", level_twice, None),
    ("two levels of a row with the same options", same_options, None),
    ("a same_code_as that names no level", same_code_as_no_level, None),
    ("no reference row", no_reference, None),
    ("two defaults", two_defaults, None),
    ("a message twice", message_twice, None),
    ("a key of two bytes", key_of_two_bytes, None),
    ("a key of 0", key_of_zero, None),
    ("a text longer than the buffer takes", text_past_the_buffer, None),
    ("a text with a zero byte", text_with_a_zero, None),
    ("a placed member of a level a row has not", placed_at_a_level_a_row_lacks, None),
    ("a placed member of no message", placed_of_no_message, None),
]


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cmake", default="cmake", help="the CMake that reads the table")
    sys.exit(run_cases(cases(parser.parse_args().cmake)))
