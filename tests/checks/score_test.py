#!/usr/bin/env python3
"""tools/score.py on a small made-up index, one case a row: what it prints and its exit status."""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCORE = Path(__file__).resolve().parents[2] / "tools" / "score.py"
INDEX = {"members": [
    {"name": "gcc-O2-default", "executable": "gcc-O2-default/hidden_message.exe",
     "text": "Hello from the hidden data!"},
    {"name": "clang-Oz-utf8", "executable": "clang-Oz-utf8/hidden_message.exe",
     "text": "Grüße, 世界"},
    {"name": "gcc-O0-empty", "executable": "gcc-O0-empty/hidden_message.exe", "text": ""},
]}

# name, the findings file's bytes (None: no such file), exit status, lines the output must hold
CASES = [
    ("nothing found", b"", 0,
     ["gcc-O2-default  missed", "clang-Oz-utf8   missed", "total: 0 of 3 found, 3 missed"]),
    ("found in its own executable", b"gcc-O2-default/hidden_message.exe\tHello from the hidden "
     b"data!\n", 0, ["gcc-O2-default  found", "total: 1 of 3 found, 2 missed"]),
    ("found in another executable counts for none",
     b"clang-Oz-utf8/hidden_message.exe\tHello from the hidden data!\n", 0,
     ["gcc-O2-default  missed", "clang-Oz-utf8   missed", "total: 0 of 3 found"]),
    ("a part of the text is no find", b"gcc-O2-default/hidden_message.exe\tHello from\n", 0,
     ["gcc-O2-default  missed"]),
    ("UTF-8, CR LF line ends, a tab inside the string",
     "clang-Oz-utf8/hidden_message.exe\tGrüße, 世界\r\n".encode()
     + b"gcc-O2-default/hidden_message.exe\tHello\tthere\r\n", 0,
     ["clang-Oz-utf8   found", "gcc-O2-default  missed", "total: 1 of 3 found"]),
    ("form feed and line separator are part of a string",
     "clang-Oz-utf8/hidden_message.exe\tGrüße,\x0c\u2028 世界\n".encode(), 0,
     ["clang-Oz-utf8   missed", "total: 0 of 3 found"]),
    ("the empty text, found as an empty string", b"gcc-O0-empty/hidden_message.exe\t\n", 0,
     ["gcc-O0-empty    found"]),
    ("an executable the index does not list", b"other.exe\tHello from the hidden data!\n", 0,
     ["total: 0 of 3 found", "findings for executables the index does not list: other.exe"]),
    ("no such findings file", None, 2, ["cannot read the findings"]),
    ("a line without a tab", b"gcc-O2-default/hidden_message.exe Hello\n", 2,
     [":1: no tab between the executable and the string"]),
    ("findings that are not UTF-8", b"gcc-O2-default/hidden_message.exe\t\xe9t\xe9\n", 2,
     ["are not UTF-8 text"]),
]


class ScoreTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as work:
            index = Path(work) / "index.json"
            index.write_text(json.dumps(INDEX, ensure_ascii=False), encoding="utf-8")
            for name, findings, status, expected in CASES:
                with self.subTest(name):
                    path = Path(work) / "findings.tsv"
                    path.unlink(missing_ok=True)
                    if findings is not None:
                        path.write_bytes(findings)
                    result = subprocess.run([sys.executable, SCORE, index, path],
                                            capture_output=True, text=True)
                    self.assertEqual(result.returncode, status, result.stderr)
                    said = result.stdout + result.stderr
                    for line in expected:
                        self.assertIn(line, said)


if __name__ == "__main__":
    unittest.main()
