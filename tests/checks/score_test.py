#!/usr/bin/env python3
"""tools/score.py on a small made-up corpus, one case a row: what it prints, on which stream, and
its exit status."""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCORE = ROOT / "tools" / "score.py"
sys.path.insert(0, str(ROOT / "tools"))
from schema import schema_problems  # noqa: E402

HELLO = "Hello from the hidden data!"
UTF8 = "Grüße, 世界"
TWO_LINES = "first line\nsecond line"


def member(name, text):
    return {"name": name, "executable": f"samples/{name}.exe", "manifest": f"answers/{name}.json",
            "map": f"answers/{name}.map", "toolchain": "gcc", "compiler": "gcc 12",
            "flags": ["-O2"], "text": text, "key": 165, "sha256": "0" * 64}


INDEX = {"members": [member("gcc-O2-default", HELLO), member("clang-Oz-utf8", UTF8),
                     member("gcc-O2-lines", TWO_LINES), member("gcc-O0-empty", "")]}


def tsv(*lines):
    return "".join(f"{executable}\t{string}\n" for executable, string in lines).encode()


def jsonl(*lines):
    return "".join(json.dumps({"executable": e, "string": s}) + "\n" for e, s in lines).encode()


HELLO_EXE = "samples/gcc-O2-default.exe"

# name, the findings' bytes (None: no such file), extra options, exit status, what standard
# output must hold, what standard error must hold; "corpus" in a path is the corpus directory,
# the current directory being its parent.
CASES = [
    ("nothing found", b"", [], 0,
     ["gcc-O2-default  missed", "gcc-O0-empty    nothing to find",
      "total: 0 of 3 findable found, 3 missed, 0 false findings"], []),
    ("found, the executable as the index gives it", tsv((HELLO_EXE, HELLO)), [], 0,
     ["gcc-O2-default  found", "total: 1 of 3 findable found, 2 missed, 0 false"], []),
    *((f"found, the executable {how}", tsv((path, HELLO)), [], 0,
       ["gcc-O2-default  found", "0 false findings"], [])
      for how, path in [("relative to the current directory", "corpus/samples/gcc-O2-default.exe"),
                        ("relative to samples/", "gcc-O2-default.exe"),
                        ("with ./ before it", "./corpus/samples/../samples/gcc-O2-default.exe"),
                        ("as an absolute path", "ABSOLUTE/samples/gcc-O2-default.exe"),
                        ("with backslashes", "corpus\\samples\\gcc-O2-default.exe"),
                        ("as a path on Windows", "C:\\Users\\me\\corpus\\gcc-O2-default.exe")]),
    ("a member's text found in another's executable is a false finding",
     tsv(("samples/clang-Oz-utf8.exe", HELLO)), [], 0,
     ["gcc-O2-default  missed", "clang-Oz-utf8   missed",
      f'clang-Oz-utf8   false finding    "{HELLO}", the text of gcc-O2-default',
      "0 of 3 findable found, 3 missed, 1 false findings"], []),
    ("a part of the text is a false finding, not a find", tsv((HELLO_EXE, "Hello from")), [], 0,
     ["gcc-O2-default  missed", 'false finding    "Hello from"', "1 false findings"], []),
    ("a trailing CR or LF is allowed", jsonl((HELLO_EXE, HELLO + "\r\n"),
                                             ("samples/clang-Oz-utf8.exe", UTF8 + "\n")), [], 0,
     ["gcc-O2-default  found", "clang-Oz-utf8   found", "0 false findings"], []),
    ("a text with a line break, as JSON Lines", jsonl(("samples/gcc-O2-lines.exe", TWO_LINES)),
     [], 0, ["gcc-O2-lines    found"], []),
    ("tab-separated and JSON lines mixed, CR LF line ends, a tab inside a string",
     tsv(("samples/clang-Oz-utf8.exe", UTF8)).replace(b"\n", b"\r\n")
     + jsonl(("samples/gcc-O2-lines.exe", TWO_LINES)) + tsv((HELLO_EXE, "Hello\tthere")), [], 0,
     ["clang-Oz-utf8   found", "gcc-O2-lines    found", "gcc-O2-default  missed",
      '"Hello\\tthere"'], []),
    ("UTF-8 with a byte order mark", b"\xef\xbb\xbf" + tsv((HELLO_EXE, HELLO)), [], 0,
     ["gcc-O2-default  found"], []),
    ("UTF-16LE with a byte order mark, as PowerShell writes it",
     b"\xff\xfe" + tsv(("samples/clang-Oz-utf8.exe", UTF8)).decode().replace("\n", "\r\n")
     .encode("utf-16-le"), [], 0, ["clang-Oz-utf8   found"], []),
    ("UTF-16BE with a byte order mark",
     b"\xfe\xff" + tsv((HELLO_EXE, HELLO)).decode().encode("utf-16-be"), [], 0,
     ["gcc-O2-default  found"], []),
    ("the empty text has nothing to find; a string for it is a false finding",
     tsv(("samples/gcc-O0-empty.exe", "!This program cannot be run in DOS mode.")), [], 0,
     ["gcc-O0-empty    nothing to find", "1 false findings"], []),
    ("noise: every text for every member finds each once and says the rest are false",
     tsv(*((f"samples/{m['name']}.exe", t) for m in INDEX["members"]
           for t in (HELLO, UTF8))), [], 0,
     ["gcc-O2-default  found", "clang-Oz-utf8   found",
      "2 of 3 findable found, 1 missed, 6 false findings"], []),
    ("an executable the index does not list", tsv(("other.exe", HELLO), ("other.exe", "x")), [], 0,
     ["total: 0 of 3 findable found"], ['2 finding(s) for "other.exe", which the index does not']),
    ("a gate of a count, met", tsv((HELLO_EXE, HELLO)), ["--min-found", "1"], 0, [], []),
    ("a gate of a count, not met", tsv((HELLO_EXE, HELLO)), ["--min-found", "2"], 1, [], []),
    ("a gate of a fraction, met", tsv((HELLO_EXE, HELLO)), ["--min-found", "0.3"], 0, [], []),
    ("a gate of a fraction, not met", tsv((HELLO_EXE, HELLO)), ["--min-found", "0.5"], 1, [], []),
    ("a gate fails on findings for unknown executables", tsv(("other.exe", HELLO)),
     ["--min-found", "0"], 1, [], ['"other.exe"']),
    ("no such findings file", None, [], 2, [], ["cannot read the findings"]),
    ("a line neither tab-separated nor JSON",
     tsv((HELLO_EXE, HELLO)) + b"gcc-O2-default.exe Hello\n", [], 2, [],
     [":2: neither a JSON object nor the executable, a tab and the string"]),
    ("a JSON line without its string", b'{"executable": "gcc-O2-default.exe"}\n', [], 2, [],
     [':1: not a JSON object with "executable" and "string"']),
    ("findings neither UTF-8 nor UTF-16", tsv((HELLO_EXE, "x")) + b"x\t\xe9t\xe9\n", [], 2, [],
     ["are not UTF-8 or UTF-16 text"]),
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

    def tearDown(self):
        self.work.cleanup()

    def score(self, findings, *options, index=None, stdin=None):
        return subprocess.run([sys.executable, SCORE, index or self.index, findings, *options],
                              capture_output=True, text=True, cwd=self.top, input=stdin)

    def test_cases(self):
        for name, findings, options, status, out, err in CASES:
            with self.subTest(name):
                path = self.top / "findings"
                path.unlink(missing_ok=True)
                if findings is not None:
                    path.write_bytes(findings.replace(b"ABSOLUTE", str(self.corpus).encode()))
                result = self.score(path, *options)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                for line in out:
                    self.assertIn(line, result.stdout)
                for line in err:
                    self.assertIn(line, result.stderr)
                if status == 2:
                    self.assertEqual(result.stdout, "")
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_standard_input(self):
        result = self.score("-", stdin=tsv((HELLO_EXE, HELLO)).decode())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("gcc-O2-default  found", result.stdout)

    def test_json_is_the_whole_result_and_matches_its_schema(self):
        path = self.top / "findings"
        path.write_bytes(tsv((HELLO_EXE, HELLO), ("samples/clang-Oz-utf8.exe", HELLO),
                             ("elsewhere.exe", UTF8)))
        result = self.score(path, "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json.loads(result.stdout)
        self.assertEqual(schema_problems(ROOT / "schemas" / "score.schema.json", document), [])
        self.assertEqual([m["status"] for m in document["members"]],
                         ["found", "missed", "missed", "nothing to find"])
        self.assertEqual((document["found"], document["findable"], document["missed"]), (1, 3, 2))
        self.assertEqual(document["false_findings"], [
            {"member": "clang-Oz-utf8", "string": HELLO, "text_of": "gcc-O2-default"}])
        self.assertEqual(document["unknown_executables"],
                         [{"executable": "elsewhere.exe", "findings": 1}])

    def test_an_index_that_cannot_serve_is_refused_in_one_line(self):
        findings = self.top / "findings"
        findings.write_bytes(b"")
        for name, index, said in [
                ("no members", {"members": []}, "does not match its schema"),
                ("a member without its text", {"members": [
                    {k: v for k, v in member("a", "x").items() if k != "text"}]},
                 "does not match its schema"),
                ("not JSON", None, "cannot read the index")]:
            with self.subTest(name):
                path = self.top / "bad-index.json"
                path.write_text("{" if index is None else json.dumps(index), encoding="utf-8")
                result = self.score(findings, index=path)
                self.assertEqual(result.returncode, 2)
                self.assertIn(said, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


if __name__ == "__main__":
    unittest.main()
