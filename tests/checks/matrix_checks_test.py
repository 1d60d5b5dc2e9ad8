#!/usr/bin/python3
"""The matrix's checks catch each fault they are there for, made on purpose in a copy of the
table and of index entries: a row whose compiler is of another version, two rows that are really
one, two levels that are really one, and a message row whose reason does not hold."""

import copy
import sys

from known_answer import matrix
import matrix_checks
from outcome import run_cases, unequal

GCC = "x86_64-w64-mingw32-g++ (GCC) 12-win32"
CLANG = "Debian clang version 16.0.6 (15)"


def member(toolchain, level, message, sha256, compiler=None):
    return {"name": f"{toolchain}-{level}-{message}", "toolchain": toolchain, "level": level,
            "message": message, "sha256": sha256,
            "compiler": compiler or (GCC if toolchain == "gcc" else CLANG)}


def count(what, problems, expected):
    """A problem unless the check found expected problems."""
    return unequal(f"{what}: the problems found ({problems})", len(problems), expected)


def cases():
    table = matrix.load()
    members = [member("gcc", "O2", "default", "a"), member("clang", "O2", "default", "b"),
               member("clang-cl", "O2", "default", "c")]
    yield ("compilers of the rows' versions pass",
           count("versions", matrix_checks.version_problems(table, members), 0))

    for compiler in ("Debian clang version 15.0.7", "clang version 17.0.0", "no version"):
        members = [member("clang", "O2", "default", "b", compiler)]
        yield (f"a row that names one version but runs another is caught: {compiler}",
               count("versions", matrix_checks.version_problems(table, members), 1))

    twins = [member("clang", "O1", "utf8", "same"), member("clang-again", "O1", "utf8", "same")]
    apart = [twins[0], dict(twins[1], sha256="other")]
    yield ("two rows that are really one are caught, and two that differ pass",
           count("twins", matrix_checks.twin_rows(twins), 1)
           + count("apart", matrix_checks.twin_rows(apart), 0))

    for toolchain, a, b, expected in [("gcc", "O2", "O3", 1), ("clang", "O2", "O3", 0),
                                      ("clang", "O3", "O2", 0), ("clang", "O1", "O2", 1),
                                      ("clang-cl", "O2", "O3", 0)]:
        members = [member(toolchain, a, "short", "same"), member(toolchain, b, "short", "same"),
                   member(toolchain, b, "empty", "same-but-another-message")]
        yield (f"two levels alike are caught unless the matrix says so: {toolchain} {a} {b}",
               count("levels", matrix_checks.twin_levels(table, members), expected))

    yield ("each reason of the table holds",
           count("reasons", matrix_checks.reason_problems(table), 0))

    for name, field, value in [("key-byte", "key", "0xA6"), ("largest", "text", "x" * 254),
                               ("short", "text", "four"), ("short", "text", ""),
                               ("two-lines", "text", "one line"), ("high-bit", "key", "0x40"),
                               ("all-bits", "key", "0xFE"), ("case-flipped", "key", "0x21"),
                               ("utf8", "text", "Grüße, 世界"), ("empty", "text", " "),
                               ("default", "default", False), ("short", "name", "unchecked")]:
        broken = copy.deepcopy(table)
        next(m for m in broken["messages"] if m["name"] == name)[field] = value
        yield (f"a message whose reason does not hold is caught: {name}, {field} {value!r}",
               count("reasons", matrix_checks.reason_problems(broken), 1))


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
