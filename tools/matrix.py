#!/usr/bin/python3 -B
"""The build matrix, matrix/matrix.json: the toolchains with their families, versions, packages,
presets and levels, and the messages with their keys.

  tools/matrix.py sync   writes the limits the JSON Schemas state, from the program's facts;
                         then what is made from the table: what the build reads of it
                         (matrix/matrix.cmake, and the corpus's members in
                         matrix/members.json), CMakePresets.json, the toolchains' packages in
                         scripts/install-packages.sh, and the guides' tables and the scorer's
                         rules
  tools/matrix.py check  says which of those files are not as sync would write them (exit 1;
                         a stale schema first, alone, as the table is read against one),
                         and which of the figures that the bench measured, in the guides, are
                         of an older matrix or bear no stamp (bench/run.sh measures them again)
  tools/matrix.py valid  says whether the table is one the build can take, and what the
                         build reads of it as sync would write it (exit 1), as the build asks
                         before it reads those files

Each refuses, writing nothing, a table that does not match schemas/matrix.schema.json or breaks
one of the rules a schema cannot state (names that repeat, one default and one reference, levels
that exist, a key of one byte other than 0, texts the program takes, two levels of a row with the
same options), with one line that names the file, the row and the field, and exits 2. Where the
word lists are missing, check says so and checks all but the corpus guide's drawn texts.
"""

import argparse
import sys

from known_answer import ROOT, command, figures, matrix, sync, texts
from known_answer.files import write_whole
from known_answer.wordlists import Unpinned

SYNC = "run tools/matrix.py sync"


def valid(table):
    for path, text in ((matrix.CMAKE_FILE, matrix.cmake_file(table)),
                       (matrix.MEMBERS_FILE, matrix.members_file(table))):
        if sync.as_it_stands(path) != text:
            print(f"{matrix.shown(path)} is not as {matrix.shown(matrix.PATH)} says: {SYNC}",
                  file=sys.stderr)
            return 1
    return 0


def stale(table, drawn_texts=None):
    return [(path, text) for path, text in sync.synced(table, drawn_texts).items()
            if sync.as_it_stands(path) != text]


def schemas(how):
    """Writes the schemas whose limits are stale (sync), or says which are (check, exit 1)."""
    found = [(path, text) for path, text in sync.schemas().items()
             if sync.as_it_stands(path) != text]
    for path, text in found:
        if how == "sync":
            write_whole(path, text)
            print(f"wrote {matrix.shown(path)}")
        else:
            print(f"{matrix.shown(path)} does not state the program's limits: {SYNC}")
    return 1 if found and how == "check" else 0


def write(table):
    for path, text in stale(table):
        write_whole(path, text)
        print(f"wrote {matrix.shown(path)}")
    return 0


def check(table):
    drawn_texts = None
    try:
        texts.guide_lines()
    except Unpinned as error:
        # The rest can be checked without them: the drawn texts are left as they stand.
        print(f"docs/corpus.md: its drawn texts are not checked: {error}")
        drawn_texts = sync.lines_in_place(ROOT / "docs" / "corpus.md", "drawn texts")
    found = stale(table, drawn_texts)
    for path, _ in found:
        print(f"{matrix.shown(path)} is not as {matrix.shown(matrix.PATH)} says: {SYNC}")
    for guide, writer, name, digest in figures.measured():
        if digest is None:
            print(f"docs/{guide}: {name} ({writer}) bears no stamp of the matrix it was "
                  "measured on: bench/run.sh measures it again")
        elif digest != figures.matrix_digest():
            print(f"docs/{guide}: {name} ({writer}) was measured on an older matrix: "
                  "bench/run.sh measures it again")
    return 1 if found else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("sync", "check", "valid"))
    args = parser.parse_args()
    act = {"sync": write, "check": check, "valid": valid}[args.command]
    if args.command in ("sync", "check"):
        if status := command.run("matrix.py", lambda: schemas(args.command)):
            return status
    try:
        table = matrix.load()
    except matrix.Invalid as error:
        # The line names the file already, as the build shows it.
        print(error, file=sys.stderr)
        return command.REFUSED
    return command.run("matrix.py", lambda: act(table))


if __name__ == "__main__":
    sys.exit(main())
