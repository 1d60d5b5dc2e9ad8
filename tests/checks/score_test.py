#!/usr/bin/env python3
"""tools/score.py on a small made-up corpus, one case a row: what it prints, on which stream, and
its exit status."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCORE = ROOT / "tools" / "score.py"
from schema import schema_problems

HELLO = "Hello from the hidden data!"
UTF8 = "Grüße, 世界"
TWO_LINES = "first line\nsecond line"
FLIP = "Hidden Letters Flip Their Case"


def member(name, text, level="O2", message=None, debug=False):
    toolchain = name.split("-")[0]
    return {"name": name, "executable": f"samples/{name}.exe", "manifest": f"answers/{name}.json",
            "map": f"answers/{name}.map", "toolchain": toolchain, "level": level,
            "message": message or name.split("-", 2)[2], "debug": debug, "isa": "x86-64",
            "compiler": "gcc 12",
            "flags": ["-O2"], "text": text, "key": 165, "sha256": "0" * 64}


MEMBERS = [member("gcc-O2-default", HELLO), member("clang-Oz-utf8", UTF8, "Oz"),
           member("gcc-O2-lines", TWO_LINES), member("gcc-O0-empty", "", "O0"),
           member("gcc-O2-flip", FLIP), member("gcc-debug-default", HELLO, "debug", debug=True)]
INDEX = {"members": MEMBERS}
FINDABLE = 5


def tsv(*lines):
    return "".join(f"{executable}\t{string}\n" for executable, string in lines).encode()


def jsonl(*lines):
    return "".join(json.dumps({"executable": e, "string": s}) + "\n" for e, s in lines).encode()


HELLO_EXE = "samples/gcc-O2-default.exe"
LINES_EXE = "samples/gcc-O2-lines.exe"
EMPTY_EXE = "samples/gcc-O0-empty.exe"
FLIP_EXE = "samples/gcc-O2-flip.exe"
DEBUG_EXE = "samples/gcc-debug-default.exe"
UTF8_EXE = "samples/clang-Oz-utf8.exe"


def total(found=0, within=0, false=0, findable=FINDABLE):
    return (f"total: {found} of {findable} findable found, {within} within, "
            f"{findable - found - within} missed, {false} false findings")


# name, the findings' bytes (None: no such file), extra options, exit status, what standard
# output must hold, what standard error must hold; "corpus" in a path is the corpus directory,
# the current directory being its parent.
CASES = [
    ("nothing found", b"", [], 0,
     ["gcc-O2-default     missed           0 false", "gcc-O0-empty       nothing to find",
      total()], []),
    ("found, the executable as the index gives it", tsv((HELLO_EXE, HELLO)), [], 0,
     ["gcc-O2-default     found", total(found=1)], []),
    *((f"found, the executable {how}", tsv((path, HELLO)), [], 0,
       ["gcc-O2-default     found", total(found=1)], [])
      for how, path in [("relative to the current directory", "corpus/samples/gcc-O2-default.exe"),
                        ("relative to samples/", "gcc-O2-default.exe"),
                        ("with ./ before it", "./corpus/samples/../samples/gcc-O2-default.exe"),
                        ("as an absolute path", "ABSOLUTE/samples/gcc-O2-default.exe"),
                        ("with backslashes", "corpus\\samples\\gcc-O2-default.exe"),
                        ("as a path on Windows", "C:\\Users\\me\\corpus\\gcc-O2-default.exe")]),
    ("a member's text found in another's executable is a false finding",
     tsv((UTF8_EXE, HELLO)), [], 0,
     ["gcc-O2-default     missed", "clang-Oz-utf8      missed           1 false",
      f'clang-Oz-utf8      "{HELLO}", the text of gcc-O2-default', total(false=1)], []),
    ("a part of the text is a false finding, not a find", tsv((HELLO_EXE, "Hello from")), [], 0,
     ["gcc-O2-default     missed           1 false", '"Hello from"', total(false=1)], []),
    ("the text in other letter case is a false finding",
     tsv((FLIP_EXE, FLIP.swapcase()), (FLIP_EXE, FLIP.upper()), (HELLO_EXE, HELLO.lower())), [],
     0, ["gcc-O2-flip        missed           2 false", f'"{FLIP.swapcase()}"',
         "gcc-O2-default     missed           1 false", total(false=3)], []),
    ("the text with the record's count and padding before it is within, not found",
     tsv((HELLO_EXE, "<<<<=" + HELLO), (FLIP_EXE, "   ? " + FLIP + "xyz")), [], 0,
     ["gcc-O2-default     within           0 false  within \"<<<<=\" + text + \"\"",
      "gcc-O2-flip        within           0 false  within \"   ? \" + text + \"xyz\"",
      total(within=2)], []),
    ("within shows the finding with most to spare, clipped",
     tsv((HELLO_EXE, "a" + HELLO), (HELLO_EXE, "b" * 50 + HELLO + "c" * 3)), [], 0,
     [f"within \"{'b' * 40}\" + text + \"ccc\" (clipped)", total(within=1)], []),
    ("found outranks within", tsv((HELLO_EXE, "x" + HELLO), (HELLO_EXE, HELLO)), [], 0,
     ["gcc-O2-default     found            0 false", total(found=1)], []),
    ("the program's output, CR LF and all, is found",
     jsonl((LINES_EXE, "first line\r\nsecond line\r\n"), (HELLO_EXE, HELLO + "\r\n"),
           (UTF8_EXE, UTF8 + "\n")), [], 0,
     ["gcc-O2-lines       found", "gcc-O2-default     found", "clang-Oz-utf8      found",
      total(found=3)], []),
    ("the lines of a two-line text apart are false findings",
     tsv((LINES_EXE, "first line"), (LINES_EXE, "second line")), [], 0,
     ["gcc-O2-lines       missed           2 false"], []),
    ("an empty finding or a bare line end for the empty text is no finding",
     jsonl((EMPTY_EXE, ""), (EMPTY_EXE, "\r\n"), (EMPTY_EXE, "\n")), [], 0,
     ["gcc-O0-empty       nothing to find  0 false", total()], []),
    ("any other string for the empty text is a false finding",
     tsv((EMPTY_EXE, "!This program cannot be run in DOS mode.")), [], 0,
     ["gcc-O0-empty       nothing to find  1 false", total(false=1)], []),
    ("tab-separated and JSON lines mixed, CR LF line ends, a tab inside a string, blank lines",
     tsv((UTF8_EXE, UTF8)).replace(b"\n", b"\r\n") + b"\n  \r\n\n"
     + jsonl((LINES_EXE, TWO_LINES)) + tsv((HELLO_EXE, "Hello\tthere")), [], 0,
     ["clang-Oz-utf8      found", "gcc-O2-lines       found", "gcc-O2-default     missed",
      '"Hello\\tthere"'], []),
    ("UTF-8 with a byte order mark", b"\xef\xbb\xbf" + tsv((HELLO_EXE, HELLO)), [], 0,
     ["gcc-O2-default     found"], []),
    ("UTF-16LE with a byte order mark, as PowerShell writes it",
     b"\xff\xfe" + tsv((UTF8_EXE, UTF8)).decode().replace("\n", "\r\n").encode("utf-16-le"), [],
     0, ["clang-Oz-utf8      found"], []),
    ("UTF-16BE with a byte order mark",
     b"\xfe\xff" + tsv((HELLO_EXE, HELLO)).decode().encode("utf-16-be"), [], 0,
     ["gcc-O2-default     found"], []),
    ("bytes that are not UTF-8 are a false finding, shown escaped, and never the text",
     tsv((HELLO_EXE, "x")) + f"{UTF8_EXE}\t".encode() + UTF8.encode("latin-1", "replace")
     + b"\n" + f"{HELLO_EXE}\t".encode() + HELLO.encode() + b"\xe9\n", [], 0,
     ['gcc-O2-default     within', '"Gr\\xfc\\xdfe, ??"', "clang-Oz-utf8      missed"], []),
    ("a lone surrogate in JSON is a false finding, shown escaped",
     b'{"executable": "samples/gcc-O2-default.exe", "string": "Hello\\ud800"}\n', [], 0,
     ['gcc-O2-default     "Hello\\ud800"', total(false=1)], []),
    ("at most three false findings a member are shown, all of them counted",
     tsv(*((HELLO_EXE, f"noise {i}") for i in range(5))), [], 0,
     ["gcc-O2-default     missed           5 false", 'gcc-O2-default     "noise 2"\n\ngrid',
      total(false=5)], []),
    ("every false finding, when asked for",
     tsv(*((HELLO_EXE, f"noise {i}") for i in range(5))), ["--every-false-finding"], 0,
     ['every false finding:\ngcc-O2-default     "noise 0"', 'gcc-O2-default     "noise 4"\n\ngrid'],
     []),
    ("the grid marks each cell, and recall is by toolchain, level and message",
     tsv((HELLO_EXE, HELLO), (FLIP_EXE, "=" + FLIP)), [], 0,
     ["           default utf8 lines empty flip\n"
      "gcc O2        F     -     .     -    w  \n"
      "clang Oz      -     .     -     -    -  \n"
      "gcc O0        -     -     -          -  \n"
      "gcc debug     .     -     -     -    -  \n",
      "recall by toolchain:\n  gcc        1 of 4 found, 1 within\n"
      "  clang      0 of 1 found, 0 within\n",
      "recall by level:\n  O2         1 of 3 found, 1 within\n",
      "recall by message:\n  default    1 of 2 found, 0 within\n"], []),
    ("debug members are scored unless left out", tsv((DEBUG_EXE, HELLO)), [], 0,
     ["gcc-debug-default  found", total(found=1)], []),
    ("debug members left out: their findings are neither scored nor unknown",
     tsv((DEBUG_EXE, HELLO), (DEBUG_EXE, "noise")), ["--exclude-debug"], 0,
     [total(findable=4)], []),
    ("an executable the index does not list", tsv(("other.exe", HELLO), ("other.exe", "x")), [], 0,
     [total()], ['2 finding(s) for "other.exe", which the index does not']),
    ("a gate of a count, met", tsv((HELLO_EXE, HELLO)), ["--min-found", "1"], 0, [], []),
    ("a gate of a count, not met", tsv((HELLO_EXE, HELLO)), ["--min-found", "2"], 1, [], []),
    ("a gate of a fraction, met", tsv((HELLO_EXE, HELLO)), ["--min-found", "0.2"], 0, [], []),
    ("a gate of a fraction, not met", tsv((HELLO_EXE, HELLO)), ["--min-found", "0.5"], 1, [], []),
    ("a gate on found does not count within", tsv((HELLO_EXE, "x" + HELLO)),
     ["--min-found", "1"], 1, [], []),
    ("a gate on found and within counts both",
     tsv((HELLO_EXE, "x" + HELLO), (UTF8_EXE, UTF8)), ["--min-found-within", "2"], 0, [], []),
    ("a gate on found and within, not met", tsv((HELLO_EXE, "x" + HELLO)),
     ["--min-found-within", "2"], 1, [], []),
    ("a gate fails on findings for unknown executables", tsv(("other.exe", HELLO)),
     ["--min-found", "0"], 1, [], ['"other.exe"']),
    *((f"a gate of {value} is refused", b"", [f"{option}={value}"], 2, [],
       ["neither a count nor"])
      for option in ("--min-found", "--min-found-within")
      for value in ("nan", "inf", "-inf", "-1", "1.5", "ten")),
    ("no such findings file", None, [], 2, [], ["cannot read the findings"]),
    ("a line neither tab-separated nor JSON",
     tsv((HELLO_EXE, HELLO)) + b"gcc-O2-default.exe Hello\n", [], 2, [],
     [":2: neither a JSON object nor the executable, a tab and the string"]),
    ("a JSON line without its string", b'{"executable": "gcc-O2-default.exe"}\n', [], 2, [],
     [':1: not a JSON object with "executable" and "string"']),
    ("deeply nested JSON", b"\n" + b"{" + b'"a":[' * 100000 + b"\n", [], 2, [],
     [':2: not a JSON object with "executable" and "string"']),
    ("executables no path can name are unknown: a NUL, bytes that are not UTF-8, a surrogate",
     tsv((HELLO_EXE, HELLO), ("gcc-O2\0-default.exe", HELLO)) + b"gcc-O2-d\xe9fault.exe\tx\n"
     + b'{"executable": "\\udc00.exe", "string": "x"}\n', [], 0, [total(found=1)],
     ['1 finding(s) for "gcc-O2\\u0000-default.exe"', '1 finding(s) for "gcc-O2-d\\xe9fault.exe"',
      '1 finding(s) for "\\udc00.exe"']),
    ("UTF-16 that is not", b"\xff\xfe" + "a\tb\n".encode("utf-16-le") + b"\x00\xdc\n\x00", [], 2,
     [], [":2: not UTF-16 text"]),
]


class ScoreTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.top = Path(self.work.name)
        self.corpus = self.top / "corpus"
        (self.corpus / "samples").mkdir(parents=True)
        for m in INDEX["members"]:
            (self.corpus / m["executable"]).write_bytes(b"MZ")
        self.index = self.corpus / "index.json"
        self.index.write_text(json.dumps(INDEX, ensure_ascii=False), encoding="utf-8")
        self.findings = self.top / "findings"

    def tearDown(self):
        self.work.cleanup()

    def score(self, findings, *options, index=None, **streams):
        streams.setdefault("capture_output", True)
        return subprocess.run([sys.executable, SCORE, index or self.index, findings, *options],
                              cwd=self.top, **streams)

    def test_cases(self):
        for name, findings, options, status, out, err in CASES:
            with self.subTest(name):
                self.findings.unlink(missing_ok=True)
                if findings is not None:
                    self.findings.write_bytes(
                        findings.replace(b"ABSOLUTE", str(self.corpus).encode()))
                result = self.score(self.findings, *options)
                stdout, stderr = result.stdout.decode(), result.stderr.decode()
                self.assertEqual(result.returncode, status, stdout + stderr)
                for line in out:
                    self.assertIn(line, stdout)
                for line in err:
                    self.assertIn(line, stderr)
                if status == 2 and "--min" not in " ".join(options):
                    self.assertEqual(stdout, "")
                    self.assertEqual(len(stderr.splitlines()), 1, stderr)

    def test_standard_input(self):
        result = self.score("-", input=tsv((HELLO_EXE, HELLO)))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"gcc-O2-default     found", result.stdout)

    def test_standard_streams_closed_full_or_broken_give_one_line_and_status_2(self):
        self.findings.write_bytes(tsv(*((HELLO_EXE, f"noise {i}") for i in range(20000))))
        with open("/dev/full", "wb") as full:
            cases = [("standard input closed", ["-"], {"stdin": -1}, "standard input is closed"),
                     ("standard output closed", [self.findings], {"stdout": -1},
                      "standard output is closed"),
                     ("standard output full", [self.findings], {"stdout": full},
                      "cannot write the report")]
            for name, arguments, streams, said in cases:
                with self.subTest(name):
                    closing = {0: "stdin", 1: "stdout"}
                    fds = [fd for fd, stream in closing.items() if streams.get(stream) == -1]
                    streams = {k: v for k, v in streams.items() if v != -1}
                    result = subprocess.run(
                        [sys.executable, SCORE, self.index, *arguments, "--every-false-finding"],
                        cwd=self.top, stderr=subprocess.PIPE, **streams,
                        preexec_fn=lambda fds=fds: [os.close(fd) for fd in fds])
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(said, result.stderr.decode())
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        with self.subTest("a broken pipe"):
            reader = subprocess.Popen(["head", "-c", "10"], stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL)
            result = subprocess.run([sys.executable, SCORE, self.index, self.findings,
                                     "--every-false-finding"], cwd=self.top, stdout=reader.stdin,
                                    stderr=subprocess.PIPE)
            reader.stdin.close()
            reader.wait()
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertIn(b"cannot write the report", result.stderr)
            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_json_is_the_whole_result_and_matches_its_schema(self):
        self.findings.write_bytes(
            tsv((HELLO_EXE, HELLO), (UTF8_EXE, HELLO), (FLIP_EXE, "x" + FLIP),
                ("elsewhere.exe", UTF8)) + f"{EMPTY_EXE}\t".encode() + b"\xff\n")
        for every in ([], ["--every-false-finding"]):
            with self.subTest(every=every):
                result = self.score(self.findings, "--json", *every)
                self.assertEqual(result.returncode, 0, result.stderr)
                document = json.loads(result.stdout)
                self.assertEqual(
                    schema_problems(ROOT / "schemas" / "score.schema.json", document), [])
                self.assertEqual([m["status"] for m in document["members"]],
                                 ["found", "missed", "missed", "nothing to find", "within",
                                  "missed"])
                self.assertEqual([document[k] for k in ("found", "within", "missed",
                                                        "nothing_to_find", "findable",
                                                        "false_findings")], [1, 1, 3, 1, 5, 2])
                false = [{"member": "clang-Oz-utf8", "string": HELLO, "escaped": False,
                          "text_of": "gcc-O2-default"},
                         {"member": "gcc-O0-empty", "string": "\\xff", "escaped": True,
                          "text_of": None}]
                self.assertEqual([e for m in document["members"] for e in m["examples"]], false)
                self.assertEqual(document.get("every_false_finding", false), false)
                self.assertEqual(document["members"][4]["surplus"],
                                 {"before": "x", "after": "", "clipped": False})
                self.assertEqual(document["grid"][0], {
                    "toolchain": "gcc", "level": "O2",
                    "cells": {"default": "found", "lines": "missed", "flip": "within"}})
                self.assertEqual(document["recall"]["toolchain"][1], {
                    "name": "clang", "found": 0, "within": 0, "missed": 1,
                    "nothing_to_find": 0, "findable": 1})
                self.assertEqual(document["unknown_executables"],
                                 [{"executable": "elsewhere.exe", "findings": 1}])

    def test_an_index_that_cannot_serve_is_refused_in_one_line(self):
        self.findings.write_bytes(b"")
        alike = dict(MEMBERS[1], executable=MEMBERS[0]["executable"])
        same_file = dict(MEMBERS[1], executable="elsewhere/gcc-O2-default.exe")
        for name, index, said in [
                ("no members", {"members": []}, "does not match its schema"),
                ("a member without its text", {"members": [
                    {k: v for k, v in MEMBERS[0].items() if k != "text"}]},
                 "does not match its schema"),
                ("two members of one name", {"members": [MEMBERS[0], MEMBERS[1], MEMBERS[0]]},
                 "members gcc-O2-default and gcc-O2-default the same name"),
                ("two members of one executable", {"members": [MEMBERS[0], alike]},
                 "members gcc-O2-default and clang-Oz-utf8 the same executable"),
                ("two members of one file name", {"members": [MEMBERS[0], same_file]},
                 "members gcc-O2-default and clang-Oz-utf8 the same executable's file name"),
                ("not JSON", "{", "cannot read the index"),
                ("deeply nested", "[" * 100000, "cannot read the index")]:
            with self.subTest(name):
                path = self.corpus / "bad-index.json"
                path.write_text(index if isinstance(index, str) else json.dumps(index),
                                encoding="utf-8")
                result = self.score(self.findings, index=path)
                self.assertEqual(result.returncode, 2)
                self.assertIn(said, result.stderr.decode())
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_a_text_that_ends_in_a_line_break_is_found_as_given_and_as_printed(self):
        text = "ends in a line break\n"
        self.index.write_text(json.dumps({"members": [member("gcc-O2-default", text)]}))
        for name, string, status in [("as given", text, "found"),
                                     ("as the program prints it", "ends in a line break\r\n\r\n",
                                      "found"),
                                     ("without it", "ends in a line break", "missed")]:
            with self.subTest(name):
                self.findings.write_bytes(jsonl((HELLO_EXE, string)))
                result = self.score(self.findings)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"gcc-O2-default  {status}", result.stdout.decode())

    def test_an_index_with_a_byte_order_mark_is_read(self):
        self.index.write_bytes(b"\xef\xbb\xbf" + json.dumps(INDEX).encode())
        self.findings.write_bytes(tsv((HELLO_EXE, HELLO)))
        result = self.score(self.findings)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(total(found=1), result.stdout.decode())


if __name__ == "__main__":
    unittest.main()
