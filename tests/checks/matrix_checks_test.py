#!/usr/bin/env python3
"""The matrix's checks catch each fault they are there for, made on purpose in a copy of the
table and of index entries: a row whose compiler is of another version, two rows that are really
one, two levels that are really one, and a message row whose reason does not hold."""

import copy
import unittest

import matrix
import matrix_checks

GCC = "x86_64-w64-mingw32-g++ (GCC) 12-win32"
CLANG = "Debian clang version 16.0.6 (15)"


def member(toolchain, level, message, sha256, compiler=None):
    return {"name": f"{toolchain}-{level}-{message}", "toolchain": toolchain, "level": level,
            "message": message, "sha256": sha256,
            "compiler": compiler or (GCC if toolchain == "gcc" else CLANG)}


class Checks(unittest.TestCase):
    def setUp(self):
        self.table = matrix.load()

    def test_compilers_of_the_rows_versions_pass(self):
        members = [member("gcc", "O2", "default", "a"), member("clang", "O2", "default", "b"),
                   member("clang-cl", "O2", "default", "c")]
        self.assertEqual(matrix_checks.version_problems(self.table, members), [])

    def test_a_row_that_names_one_version_but_runs_another_is_caught(self):
        for compiler in ("Debian clang version 15.0.7", "clang version 17.0.0", "no version"):
            with self.subTest(compiler=compiler):
                members = [member("clang", "O2", "default", "b", compiler)]
                self.assertEqual(len(matrix_checks.version_problems(self.table, members)), 1)

    def test_two_rows_that_are_really_one_are_caught(self):
        members = [member("clang", "O1", "utf8", "same"), member("clang-again", "O1", "utf8",
                                                                  "same")]
        self.assertEqual(len(matrix_checks.twin_rows(members)), 1)
        members[1]["sha256"] = "other"
        self.assertEqual(matrix_checks.twin_rows(members), [])

    def test_two_levels_alike_are_caught_unless_the_matrix_says_so(self):
        cases = [("gcc", "O2", "O3", 1), ("clang", "O2", "O3", 0), ("clang", "O3", "O2", 0),
                 ("clang", "O1", "O2", 1), ("clang-cl", "O2", "O3", 0)]
        for toolchain, a, b, problems in cases:
            with self.subTest(toolchain=toolchain, levels=(a, b)):
                members = [member(toolchain, a, "short", "same"),
                           member(toolchain, b, "short", "same"),
                           member(toolchain, b, "empty", "same-but-another-message")]
                self.assertEqual(len(matrix_checks.twin_levels(self.table, members)), problems)

    def test_each_reason_of_the_table_holds(self):
        self.assertEqual(matrix_checks.reason_problems(self.table), [])

    def test_a_message_whose_reason_does_not_hold_is_caught(self):
        cases = [("key-byte", "key", "0xA6"), ("largest", "text", "x" * 254),
                 ("short", "text", "four"), ("short", "text", ""),
                 ("two-lines", "text", "one line"), ("high-bit", "key", "0x40"),
                 ("all-bits", "key", "0xFE"), ("case-flipped", "key", "0x21"),
                 ("utf8", "text", "Grüße, 世界"), ("empty", "text", " "),
                 ("default", "default", False), ("unchecked", "name", "unchecked")]
        for name, field, value in cases:
            with self.subTest(message=name, field=field, value=value):
                table = copy.deepcopy(self.table)
                row = next(m for m in table["messages"] if m["name"] == name.replace(
                    "unchecked", "short"))
                row[field] = value
                problems = matrix_checks.reason_problems(table)
                self.assertEqual(len(problems), 1, problems)


if __name__ == "__main__":
    unittest.main()
