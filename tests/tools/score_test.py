#!/usr/bin/python3
"""tools/score.py on a small made-up corpus, one case a row: what it prints, on which stream, and
its exit status. The table's rows run the scorer's main in this process, as its command line
would, so that a hundred of them cost no hundred starts of Python; what only a process of its
own shows (its standard streams closed, full or broken, its peak memory) runs it as one."""

import hashlib
import io
import json
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
from contextlib import redirect_stderr, redirect_stdout
from pathlib import Path

import score
from outcome import lacking, run_cases, unequal, wanted
from known_answer.program import printed
from known_answer.scoring.index import rung as rung_of
from known_answer.schema import schema_problems

ROOT = Path(__file__).resolve().parents[2]
SCORE = ROOT / "tools" / "score.py"

HELLO = "Hello from the hidden data!"
UTF8 = "Grüße, 世界"
TWO_LINES = "first line\nsecond line"
FLIP = "Hidden Letters Flip Their Case"
# What a decoder of the whole file meets before a record: its 2-byte count (the text's bytes and
# its zero), as it stands or XORed with the key, and before it the section's zero fill, XORed.
HELLO_COUNT = "\x1c\x00"  # 28, as it stands
LINES_COUNT = "\x17\x00"  # 23, as it stands
UTF8_COUNT = "\x10\x00"  # 16, as it stands
FLIP_COUNT = "? "  # 31 XOR 0x20: 0x1f ^ 0x20, 0x00 ^ 0x20; the fill XOR 0x20 is a space


# Each made-up sample's bytes, and their sha256 as the index gives it.
SAMPLE = b"MZ"
SAMPLE_SHA256 = hashlib.sha256(SAMPLE).hexdigest()


def member(name, text, level="O2", message=None, debug=False, key=165):
    toolchain = name.split("-")[0]
    return {"name": name, "executable": f"samples/{name}.exe", "manifest": f"answers/{name}.json",
            "map": f"answers/{name}.map", "toolchain": toolchain, "level": level,
            "message": message or name.split("-", 2)[2], "debug": debug, "isa": "x86-64",
            "placed": False, "compiler": "gcc 12",
            "flags": ["-O2"], "text": text, "key": key, "sha256": SAMPLE_SHA256, "decoys": []}


MEMBERS = [member("gcc-O2-default", HELLO), member("clang-Oz-utf8", UTF8, "Oz"),
           member("gcc-O2-lines", TWO_LINES), member("gcc-O0-empty", "", "O0"),
           member("gcc-O2-flip", FLIP, key=0x20),
           member("gcc-debug-default", HELLO, "debug", debug=True)]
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


def total(found=0, within=0, split=0, false=None, findable=FINDABLE):
    """The report's totals line, with its false findings' line where false is given."""
    missed = findable - found - within - split
    line = (f"total: {found} of {findable} findable found ({100 * found / findable:.1f}%), "
            f"{within} within ({100 * within / findable:.1f}%), "
            f"{split} split ({100 * split / findable:.1f}%), "
            f"{missed} missed ({100 * missed / findable:.1f}%)")
    return line if false is None else line + f"; 1 with nothing to find\nfalse findings: {false}"


# name, the findings' bytes (None: no such file), extra options, exit status, what standard
# output must hold, what standard error must hold; "corpus" in a path is the corpus directory,
# the current directory being its parent. Each runs with --members, so that every member has its
# line.
CASES = [
    ("nothing found", b"", [], 0,
     ["gcc-O2-default     missed           0 false (0 distinct)",
      "gcc-O0-empty       nothing to find", total(false=0)], []),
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
    ("a finding that is repeated is one distinct false finding",
     tsv((HELLO_EXE, "noise"), (HELLO_EXE, "noise"), (HELLO_EXE, "noise "),
         (HELLO_EXE, "other")), [], 0,
     ["gcc-O2-default     missed           4 false (3 distinct)",
      "false findings: 4 as reported, 3 distinct"], []),
    ("a part of the text is a false finding, not a find", tsv((HELLO_EXE, "Hello from")), [], 0,
     ["gcc-O2-default     missed           1 false", '"Hello from"', total(false=1)], []),
    ("the text in other letter case is a false finding",
     tsv((FLIP_EXE, FLIP.swapcase()), (FLIP_EXE, FLIP.upper()), (HELLO_EXE, HELLO.lower())), [],
     0, ["gcc-O2-flip        missed           2 false", f'"{FLIP.swapcase()}"',
         "gcc-O2-default     missed           1 false", total(false=3)], []),
    ("the text with the record's count and padding before it is within, not found",
     tsv((HELLO_EXE, HELLO_COUNT + HELLO), (FLIP_EXE, "   " + FLIP_COUNT + FLIP + "\0")), [], 0,
     ["gcc-O2-default     within           0 false (0 distinct)  within "
      "\"\\u001c\\u0000\" + text + \"\"",
      "gcc-O2-flip        within           0 false (0 distinct)  within \"   ? \" + text + "
      "\"\\u0000\"", total(within=2, false=0)], []),
    ("within shows the finding with most to spare, clipped",
     tsv((FLIP_EXE, FLIP_COUNT + FLIP), (FLIP_EXE, " " * 50 + FLIP_COUNT + FLIP + "\0")), [], 0,
     [f"within \"{' ' * 38 + FLIP_COUNT}\" + text + \"\\u0000\" (clipped)",
      total(within=1, false=0)], []),
    ("within is bounded: 514 characters before the text, and after it the record's zero alone",
     jsonl((FLIP_EXE, " " * 512 + FLIP_COUNT + FLIP + "\0"), (LINES_EXE, TWO_LINES + "\0\0"),
           (HELLO_EXE, HELLO + "!")), [], 0,
     ["gcc-O2-flip        within           0 false", "gcc-O2-lines       missed           1 false",
      "gcc-O2-default     missed           1 false", total(within=1, false=2)], []),
    ("within is bounded: 515 characters before the text are more than it allows",
     jsonl((FLIP_EXE, " " * 513 + FLIP_COUNT + FLIP)), [], 0,
     ["gcc-O2-flip        missed           1 false", total(false=1)], []),
    ("within: what stands before the count is the fill ending a run of what strings prints, or "
     "fewer characters than strings prints, and nothing else",
     jsonl((FLIP_EXE, "!@" + " " * 20 + FLIP_COUNT + FLIP), (HELLO_EXE, "ab" + HELLO_COUNT + HELLO),
           (LINES_EXE, "abcd" + LINES_COUNT + TWO_LINES), (UTF8_EXE, "a" + UTF8)), [], 0,
     ["gcc-O2-flip        within", "gcc-O2-default     within", "gcc-O2-lines       missed",
      "clang-Oz-utf8      missed", total(within=2, false=2)], []),
    ("within: 512 bytes of the file, deciphered, before the count and the text are no surplus a "
     "decoder prints",
     jsonl((HELLO_EXE, "MZ\x90\x00\x03" * 100 + "\x00" * 12 + HELLO_COUNT + HELLO)), [], 0,
     ["gcc-O2-default     missed           1 false", total(false=1)], []),
    ("the whole file deciphered with the key, as one finding, is within nothing",
     tsv((HELLO_EXE, "MZ" + "\x90" * 1000 + "<<<<=" + HELLO + "\x01" + "." * 3000)), [], 0,
     ["gcc-O2-default     missed           1 false", total(false=1)], []),
    ("every text joined, reported for every member, is within none of them",
     jsonl(*((exe, " ".join((HELLO, UTF8, TWO_LINES, FLIP)))
           for exe in (HELLO_EXE, UTF8_EXE, LINES_EXE, FLIP_EXE, DEBUG_EXE))), [], 0,
     ["gcc-O2-flip        missed           1 false", "gcc-O2-default     missed           1 false",
      "clang-Oz-utf8      missed           1 false", "gcc-O2-lines       missed           1 false",
      "gcc-debug-default  missed           1 false", total(false=5)], []),
    ("found outranks within", tsv((HELLO_EXE, HELLO_COUNT + HELLO), (HELLO_EXE, HELLO)), [], 0,
     ["gcc-O2-default     found            0 false", total(found=1)], []),
    ("found stays found whatever comes after it",
     tsv((HELLO_EXE, HELLO), (HELLO_EXE, HELLO_COUNT + HELLO),
         (LINES_EXE, TWO_LINES.split("\n")[0]),
         (HELLO_EXE, "noise")), [], 0,
     ["gcc-O2-default     found            1 false", total(found=1)], []),
    ("within stays within whatever pieces come after it",
     jsonl((LINES_EXE, LINES_COUNT + TWO_LINES), (LINES_EXE, "first line"),
           (LINES_EXE, "second line")),
     [], 0, ["gcc-O2-lines       within           0 false", total(within=1)], []),
    ("a finding that ends in a lone CR is found, as one in a line end",
     jsonl((HELLO_EXE, HELLO + "\r"), (FLIP_EXE, FLIP + "\0\r")), [], 0,
     ["gcc-O2-default     found", "gcc-O2-flip        within", total(found=1, within=1)], []),
    ("the program's output, CR LF and all, is found",
     jsonl((LINES_EXE, "first line\r\nsecond line\r\n"), (HELLO_EXE, HELLO + "\r\n"),
           (UTF8_EXE, UTF8 + "\n")), [], 0,
     ["gcc-O2-lines       found", "gcc-O2-default     found", "clang-Oz-utf8      found",
      total(found=3)], []),
    ("the lines of a two-line text apart are split, and no false findings",
     tsv((LINES_EXE, LINES_COUNT + "first line"), (LINES_EXE, "second line")), [], 0,
     ['gcc-O2-lines       split            0 false (0 distinct)  pieces 2 of 2: +"first line" '
      '+"second line"', total(split=1, false=0)], []),
    ("one line of a two-line text is a piece found, and the member missed",
     tsv((LINES_EXE, "second line")), [], 0,
     ['gcc-O2-lines       missed           0 false (0 distinct)  pieces 1 of 2: -"first line" '
      '+"second line"', total(false=0)], []),
    ("a text whose pieces between its characters that are not ASCII are all shorter than four "
     "characters, as no string tool prints them, cannot be split: they are false findings",
     tsv((UTF8_EXE, "???Gr"), (UTF8_EXE, "e, ")), [], 0,
     ['clang-Oz-utf8      missed           2 false (2 distinct)\n'], []),
    ("a text cut at the byte equal to its key, stored as zero, its pieces found",
     tsv(*((FLIP_EXE, word) for word in FLIP.split())), [], 0,
     ['gcc-O2-flip        split            0 false (0 distinct)  pieces 5 of 5: +"Hidden"'], []),
    ("a piece is bounded as within is: 514 characters before it",
     tsv((FLIP_EXE, " " * 512 + FLIP_COUNT + "Hidden")), [], 0,
     ['gcc-O2-flip        missed           0 false (0 distinct)  pieces 1 of 5: +"Hidden"'], []),
    ("a piece with 515 characters before it is no piece, and a false finding",
     tsv((FLIP_EXE, " " * 513 + FLIP_COUNT + "Hidden")), [], 0,
     ['gcc-O2-flip        missed           1 false (1 distinct)  pieces 0 of 5: -"Hidden"'], []),
    ("a piece with what is no count or fill before it is no piece, and a false finding",
     tsv((LINES_EXE, "<<=first line"), (LINES_EXE, "second line")), [], 0,
     ['gcc-O2-lines       missed           1 false (1 distinct)  pieces 1 of 2: -"first line"'],
     []),
    ("a piece with more after it than within allows is no piece, and a false finding",
     tsv((LINES_EXE, "first line??"), (LINES_EXE, "second line")), [], 0,
     ['gcc-O2-lines       missed           1 false (1 distinct)  pieces 1 of 2: -"first line"'],
     []),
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
    ("a byte order mark is no part of the first finding's executable",
     b"\xef\xbb\xbf" + tsv(("gcc-O2-default.exe", HELLO)), [], 0,
     ["gcc-O2-default     found", total(found=1)], []),
    ("UTF-16LE with a byte order mark, as PowerShell writes it",
     b"\xff\xfe" + tsv((UTF8_EXE, UTF8)).decode().replace("\n", "\r\n").encode("utf-16-le"), [],
     0, ["clang-Oz-utf8      found"], []),
    ("UTF-16BE with a byte order mark",
     b"\xfe\xff" + tsv((HELLO_EXE, HELLO)).decode().encode("utf-16-be"), [], 0,
     ["gcc-O2-default     found"], []),
    ("bytes that are not UTF-8 are a false finding, shown escaped, and never the text",
     tsv((HELLO_EXE, "x")) + f"{UTF8_EXE}\t".encode() + UTF8.encode("latin-1", "replace")
     + b"\n" + f"{HELLO_EXE}\t".encode() + HELLO.encode() + b"\xe9\n", [], 0,
     ['gcc-O2-default     missed           2 false', '"Gr\\xfc\\xdfe, ??"',
      '"Hello from the hidden data!\\xe9"', "clang-Oz-utf8      missed"], []),
    ("a lone surrogate in JSON is a false finding, shown escaped",
     b'{"executable": "samples/gcc-O2-default.exe", "string": "Hello\\ud800"}\n', [], 0,
     ['gcc-O2-default     "Hello\\ud800"', total(false=1)], []),
    ("at most three false findings a member are shown, all of them counted",
     tsv(*((HELLO_EXE, f"noise {i}") for i in range(5))), [], 0,
     ["gcc-O2-default     missed           5 false",
      'gcc-O2-default     "noise 1"\ngcc-O2-default     "noise 2"\n', total(false=5)], []),
    ("every false finding, when asked for",
     tsv(*((HELLO_EXE, f"noise {i}") for i in range(5))), ["--every-false-finding"], 0,
     ['every false finding:\ngcc-O2-default     "noise 0"', 'gcc-O2-default     "noise 4"\n'],
     []),
    # The matrix's order: its toolchains and levels (debug after them), its messages, then the
    # messages it does not name as the index gives them.
    ("the grid marks each cell and its false findings, rows and columns in the matrix's order",
     tsv((HELLO_EXE, HELLO), (FLIP_EXE, FLIP_COUNT + FLIP), (UTF8_EXE, "x"),
         (LINES_EXE, "second line"), (LINES_EXE, LINES_COUNT + "first line"),
         *((EMPTY_EXE, f"noise {i}") for i in range(100))), [], 0,
     ["           default utf8 empty lines flip\n"
      "gcc O0        -     -     *     -    -\n"
      "gcc O2        F     -     -     s    w\n"
      "gcc debug     .     -     -     -    -\n"
      "clang Oz      -     .+    -     -    -\n"], []),
    ("recall by toolchain, level, message and instruction set, with shares of the findable",
     tsv((HELLO_EXE, HELLO), (FLIP_EXE, FLIP_COUNT + FLIP), (LINES_EXE, "first line\x00"),
         (LINES_EXE, "second line")), [], 0,
     ["recall by toolchain:\n  gcc        1 of 4 found (25.0%), 1 within, 1 split\n"
      "  clang      0 of 1 found (0.0%), 0 within, 0 split\n",
      "recall by level:\n  O0         0 of 0 found (-), 0 within, 0 split\n"
      "  O2         1 of 3 found (33.3%), 1 within, 1 split\n",
      "recall by message:\n  default    1 of 2 found (50.0%), 0 within, 0 split\n",
      "recall by instruction set:\n  x86-64     1 of 5 found (20.0%), 1 within, 1 split\n"],
     []),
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
    ("a gate on found does not count within", tsv((HELLO_EXE, HELLO_COUNT + HELLO)),
     ["--min-found", "1"], 1, [], []),
    ("a gate on found and within counts both",
     tsv((HELLO_EXE, HELLO_COUNT + HELLO), (UTF8_EXE, UTF8)), ["--min-found-within", "2"], 0, [],
     []),
    ("a gate on found and within, not met", tsv((HELLO_EXE, HELLO_COUNT + HELLO)),
     ["--min-found-within", "2"], 1, [], []),
    ("a gate on found and within does not count split",
     tsv((HELLO_EXE, HELLO_COUNT + HELLO), (LINES_EXE, "first line"), (LINES_EXE, "second line")),
     ["--min-found-within", "2"], 1, ["gcc-O2-lines       split"], []),
    ("a fractional gate is not met by a count it rounds down to",
     tsv((HELLO_EXE, HELLO), (UTF8_EXE, UTF8)), ["--min-found", "0.5"], 1, [], []),
    ("a fractional gate, met at the count it rounds up to",
     tsv((HELLO_EXE, HELLO), (UTF8_EXE, UTF8), (FLIP_EXE, FLIP)), ["--min-found", "0.5"], 0, [],
     []),
    *((f"both gates given: {which}", tsv((HELLO_EXE, HELLO), (UTF8_EXE, UTF8_COUNT + UTF8)),
       ["--min-found", found, "--min-found-within", within], status, [], [])
      for which, found, within, status in [("both met", "1", "2", 0),
                                           ("only found's met", "1", "3", 1),
                                           ("only found and within's met", "2", "2", 1)]),
    ("precision: the share of the distinct findings that are a text; F1 of it and the recall",
     tsv((HELLO_EXE, HELLO), (HELLO_EXE, HELLO), (FLIP_EXE, FLIP_COUNT + FLIP),
         (LINES_EXE, "first line"),
         (HELLO_EXE, "noise")), [], 0,
     ["precision: 50.0% of 4 distinct findings are a member's text (2, found or within; 1 hold "
      "pieces; 0 are decoys); F1 0.444"], []),
    ("a gate on precision, met", tsv((HELLO_EXE, HELLO), (HELLO_EXE, "noise")),
     ["--min-precision", "0.5"], 0, [], []),
    ("a gate on precision, not met", tsv((HELLO_EXE, HELLO), (HELLO_EXE, "noise")),
     ["--min-precision", "0.6"], 1, [], []),
    ("a gate on precision beside one on found: both must be met",
     tsv((HELLO_EXE, HELLO)), ["--min-precision", "1", "--min-found", "2"], 1, [], []),
    ("a gate on precision above 1 is refused", b"", ["--min-precision", "2"], 2, [],
     ["is not a share from 0 to 1"]),
    ("a gate fails on findings for unknown executables", tsv(("other.exe", HELLO)),
     ["--min-found", "0"], 1, [], ['"other.exe"']),
    *((f"a gate of {value} is refused", b"", [f"{option}={value}"], 2, [],
       ["neither a count nor"])
      for option in ("--min-found", "--min-found-within")
      for value in ("nan", "inf", "-inf", "-1", "1.5", "ten", "1_0")),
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
    ("a line of more than 1 MiB", tsv((HELLO_EXE, HELLO)) + b"x" * (1 << 20) + b"\tz\n", [], 2,
     [], [":2: a line of more than 1048576 bytes"]),
    ("a line of 1 MiB, its line end after it", tsv((HELLO_EXE, HELLO)) + b"samples/x.exe\t"
     + b"x" * ((1 << 20) - 15) + b"\n", [], 0, [total(found=1)], []),
    ("UTF-16 that is not", b"\xff\xfe" + "a\tb\n".encode("utf-16-le") + b"\x00\xdc\n\x00", [], 2,
     [], [":2: not UTF-16 text"]),
]


class Corpus:
    """The made-up corpus in a directory of the case's own, its index, and a findings file."""

    def __init__(self, top):
        self.top = top
        self.corpus = top / "corpus"
        (self.corpus / "samples").mkdir(parents=True)
        for m in INDEX["members"]:
            (self.corpus / m["executable"]).write_bytes(SAMPLE)
        self.index = self.corpus / "index.json"
        self.index.write_text(json.dumps(INDEX, ensure_ascii=False), encoding="utf-8")
        self.findings = top / "findings"

    def score(self, findings, *options, index=None, **streams):
        streams.setdefault("capture_output", True)
        return subprocess.run([sys.executable, SCORE, index or self.index, findings, *options],
                              cwd=self.top, **streams)

    def score_here(self, findings, *options):
        """The scorer's main on these arguments, in this process and from the case's directory:
        its exit status, and what it wrote to standard output and standard error."""
        out, err = io.StringIO(), io.StringIO()
        cwd = os.getcwd()
        os.chdir(self.top)
        try:
            with redirect_stdout(out), redirect_stderr(err):
                try:
                    status = score.main([str(self.index), str(findings), *map(str, options)])
                except SystemExit as exit:
                    status = exit.code
        finally:
            os.chdir(cwd)
        return status, out.getvalue(), err.getvalue()


def one_line_and_status_2(result, said):
    """The problems of a run that must fail with status 2 and say said in one line."""
    err = result.stderr if isinstance(result.stderr, str) else result.stderr.decode()
    return (unequal(f"the exit status ({err!r})", result.returncode, 2)
            + lacking("standard error", err, said)
            + unequal(f"the lines on standard error ({err!r})", len(err.splitlines()), 1))


def table_cases(c):
    for name, findings, options, status, out, err in CASES:
        if not wanted(name):
            continue
        c.findings.unlink(missing_ok=True)
        if findings is not None:
            c.findings.write_bytes(findings.replace(b"ABSOLUTE", str(c.corpus).encode()))
        returned, stdout, stderr = c.score_here(c.findings, "--members", *options)
        problems = unequal(f"the exit status ({stdout + stderr!r})", returned, status)
        for line in out:
            problems += lacking("standard output", stdout, line)
        for line in err:
            problems += lacking("standard error", stderr, line)
        if status == 2 and "--min" not in " ".join(options):
            problems += unequal("standard output", stdout, "")
            problems += unequal(f"the lines on standard error ({stderr!r})",
                                len(stderr.splitlines()), 1)
        yield name, problems


def standard_input(c):
    result = c.score("-", "--members", input=tsv((HELLO_EXE, HELLO)))
    yield "the findings on standard input", (
        unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        + lacking("standard output", result.stdout, b"gcc-O2-default     found"))


def reading_standard_input(pid):
    """Whether process pid waits in read(2) on its standard input, as /proc says."""
    try:
        return Path(f"/proc/{pid}/syscall").read_text().split()[:2] == ["0", "0x0"]
    except OSError:
        return False


def stopped_by_its_user(c):
    """Ctrl-C while it waits for findings on standard input: status 130 and no traceback."""
    run = subprocess.Popen([sys.executable, SCORE, c.index, "-"], cwd=c.top,
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    run.stdin.write(tsv((HELLO_EXE, HELLO)))
    run.stdin.flush()
    # Stopped once it waits in read(2) on standard input (x86-64's syscall 0, fd 0), long past
    # its imports, however slow a loaded machine makes its start.
    waited = 0
    while waited < 600 and not reading_standard_input(run.pid):
        time.sleep(0.05)
        waited += 1
    run.send_signal(signal.SIGINT)
    out, err = run.communicate(timeout=30)
    run.stdin.close()
    yield "stopped by Ctrl-C: status 130, and no traceback", (
        unequal("the exit status", run.returncode, 130)
        + (["it printed a traceback"] if b"Traceback" in err else []))


def standard_streams_closed_full_or_broken(c):
    c.findings.write_bytes(tsv(*((HELLO_EXE, f"noise {i}") for i in range(20000))))
    with open("/dev/full", "wb") as full:
        cases = [("standard input closed", ["-"], {"stdin": -1}, "standard input is closed"),
                 ("standard output closed", [c.findings], {"stdout": -1},
                  "standard output is closed"),
                 ("standard output full", [c.findings], {"stdout": full},
                  "cannot write the report")]
        for name, arguments, streams, said in cases:
            closing = {0: "stdin", 1: "stdout"}
            fds = [fd for fd, stream in closing.items() if streams.get(stream) == -1]
            streams = {k: v for k, v in streams.items() if v != -1}
            result = subprocess.run(
                [sys.executable, SCORE, c.index, *arguments, "--every-false-finding"],
                cwd=c.top, stderr=subprocess.PIPE, **streams,
                preexec_fn=lambda fds=fds: [os.close(fd) for fd in fds])
            yield f"{name}: one line and status 2", one_line_and_status_2(result, said)
    reader = subprocess.Popen(["head", "-c", "10"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL)
    shown = c.top / "page.html"
    result = subprocess.run([sys.executable, SCORE, c.index, c.findings, "--every-false-finding",
                             "--html", shown], cwd=c.top, stdout=reader.stdin,
                            stderr=subprocess.PIPE)
    reader.stdin.close()
    reader.wait()
    yield "a reader that stops early, as head: no word, status 0, the page written all the same", (
        unequal("the status", result.returncode, 0)
        + unequal("what it said", result.stderr, b"")
        + unequal("the page written", shown.exists(), True))


def json_is_the_whole_result_and_matches_its_schema(c):
    c.findings.write_bytes(
        tsv((HELLO_EXE, HELLO), (UTF8_EXE, HELLO), (FLIP_EXE, FLIP_COUNT + FLIP),
            ("elsewhere.exe", UTF8)) + f"{EMPTY_EXE}\t".encode() + b"\xff\n")
    false = [{"member": "clang-Oz-utf8", "string": HELLO, "escaped": False,
              "text_of": "gcc-O2-default"},
             {"member": "gcc-O0-empty", "string": "\\xff", "escaped": True, "text_of": None}]
    for every in ([], ["--every-false-finding"]):
        result = c.score(c.findings, "--json", *every)
        problems = unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        if not problems:
            document = json.loads(result.stdout)
            problems += schema_problems(ROOT / "schemas" / "score.schema.json", document)
            problems += unequal("the statuses", [m["status"] for m in document["members"]],
                                ["found", "missed", "missed", "nothing to find", "within",
                                 "missed"])
            problems += unequal("the totals",
                                [document[k] for k in ("found", "within", "split", "missed",
                                                       "nothing_to_find", "findable",
                                                       "false_findings",
                                                       "distinct_false_findings",
                                                       "distinct_estimated")],
                                [1, 1, 0, 3, 1, 5, 2, 2, False])
            problems += unequal("the false findings' marks",
                                [m["false_mark"] for m in document["members"]],
                                ["none", "few", "none", "few", "none", "none"])
            problems += unequal("the examples",
                                [e for m in document["members"] for e in m["examples"]], false)
            problems += unequal("every false finding", document.get("every_false_finding",
                                                                    false), false)
            problems += unequal("the surplus", document["members"][4]["surplus"],
                                {"before": FLIP_COUNT, "after": "", "clipped": False})
            problems += unequal("the grid's second row", document["grid"][1], {
                "toolchain": "gcc", "level": "O2",
                "cells": {"default": {"found": 1}, "lines": {"missed": 1},
                          "flip": {"within": 1}},
                "false": {"default": "none", "lines": "none", "flip": "none"},
                "names": {"default": ["gcc-O2-default"], "lines": ["gcc-O2-lines"],
                          "flip": ["gcc-O2-flip"]}})
            problems += unequal("clang's recall", document["recall"]["toolchain"][1], {
                "name": "clang", "found": 0, "within": 0, "split": 0, "missed": 1,
                "nothing_to_find": 0, "findable": 1})
            problems += unequal("the recall by instruction set", document["recall"]["isa"], [{
                "name": "x86-64", "found": 1, "within": 1, "split": 0, "missed": 3,
                "nothing_to_find": 1, "findable": 5}])
            problems += unequal("the pieces of a member missed", document["members"][2]["pieces"],
                                [{"piece": "first line", "found": False},
                                 {"piece": "second line", "found": False}])
            problems += unequal("the axes along which one message's statuses differ",
                                document["varies_by"], ["level"])
            problems += unequal("the unknown executables", document["unknown_executables"],
                                [{"executable": "elsewhere.exe", "findings": 1}])
        yield f"--json {' '.join(every)}: the whole result, as its schema says", problems


def an_index_that_cannot_serve_is_refused_in_one_line(c):
    c.findings.write_bytes(b"")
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
        path = c.corpus / "bad-index.json"
        path.write_text(index if isinstance(index, str) else json.dumps(index), encoding="utf-8")
        yield (f"an index refused in one line: {name}",
               one_line_and_status_2(c.score(c.findings, index=path), said))


def a_text_that_ends_in_a_line_break_is_found_as_given_and_as_printed(c):
    text = "ends in a line break\n"
    c.index.write_text(json.dumps({"members": [member("gcc-O2-default", text)]}))
    for name, string, status in [("as given", text, "found"),
                                 ("with the record's count before it", "\x16\x00" + text,
                                  "within"),
                                 ("as the program prints it", "ends in a line break\r\n\r\n",
                                  "found"),
                                 ("without it, its one piece", "ends in a line break",
                                  "split")]:
        c.findings.write_bytes(jsonl((HELLO_EXE, string)))
        result = c.score(c.findings, "--members")
        yield (f"a text that ends in a line break, {name}: {status}",
               unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
               + lacking("standard output", result.stdout.decode(),
                         f"gcc-O2-default  {status}"))


def a_flood_of_short_strings_splits_nothing(c):
    """Every string of one and two characters, for a text cut into pieces of one and two
    characters (between characters that are not ASCII) and for one of long pieces: nothing is
    split, and the short strings are false findings."""
    texts = {"gcc-O2-short-pieces": "9€_€🎚EOとM", "gcc-O2-lines": TWO_LINES}
    c.index.write_text(json.dumps({"members": [member(n, t) for n, t in texts.items()]}))
    c.findings.write_bytes(jsonl(*((f"samples/{name}.exe", text[i:i + n])
                                   for name, text in texts.items()
                                   for n in (1, 2) for i in range(len(text) - n + 1))))
    result = c.score(c.findings, "--json")
    statuses = {m["name"]: m["status"] for m in json.loads(result.stdout)["members"]}
    yield "a flood of every string of one and two characters splits nothing", (
        unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        + unequal("the statuses", statuses, {name: "missed" for name in texts}))


def a_cell_of_several_members_counts_each(c):
    """Three members of one toolchain, level and message, as a held-out corpus has them: the
    cell counts each status, takes the worst false mark, names them all under the grid, and
    the grid holds every member of the index."""
    texts = {"gcc-O2-a": "first text", "gcc-O2-b": "second text", "gcc-O2-c": "third text"}
    c.index.write_text(json.dumps({"members": [member(n, t, message="kind")
                                               for n, t in texts.items()] + MEMBERS}))
    c.findings.write_bytes(tsv(("samples/gcc-O2-a.exe", "first text"),
                               ("samples/gcc-O2-b.exe", "\x0c\x00second text"),
                               *(("samples/gcc-O2-c.exe", f"noise {i}") for i in range(3))))
    result = c.score(c.findings, "--json")
    document = json.loads(result.stdout)
    row = next(row for row in document["grid"] if row["level"] == "O2")
    problems = unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
    problems += unequal("the cell", (row["cells"]["kind"], row["false"]["kind"],
                                     row["names"]["kind"]),
                        ({"found": 1, "within": 1, "missed": 1}, "few", list(texts)))
    problems += unequal("the members the grid holds", sum(
        n for row in document["grid"] for cell in row["cells"].values() for n in cell.values()),
        len(document["members"]))
    page = c.top / "page.html"
    report = c.score(c.findings, "--html", page).stdout.decode()
    problems += lacking("the report's grid", report, "1F1w1.+")
    problems += lacking("the page's cell", page.read_text("utf-8"),
                        '<td class="cell" title="gcc-O2-a, gcc-O2-b, gcc-O2-c a few false '
                        'findings"><span class="s-found" data-status="found">&nbsp;1&nbsp;</span>'
                        '<span class="s-within" data-status="within">&nbsp;1&nbsp;</span>'
                        '<span class="s-missed" data-status="missed">&nbsp;1&nbsp;</span>+</td>')
    problems += lacking("the report", report, "cells of several members:\n"
                        "  gcc O2, kind: gcc-O2-a gcc-O2-b gcc-O2-c")
    yield "a cell of several members counts each status and names them", problems


def a_text_that_holds_one_piece_twice_is_split_by_one_finding_of_it(c):
    c.index.write_text(json.dumps({"members": [member("gcc-O2-default", "Hello\nHello")]}))
    c.findings.write_bytes(tsv((HELLO_EXE, "Hello")))
    result = c.score(c.findings, "--members")
    yield "a text that holds one piece twice: one finding of it is both, split", (
        unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        + lacking("standard output", result.stdout.decode(),
                  'gcc-O2-default  split            0 false (0 distinct)  pieces 2 of 2'))


def texts_with_cr_lf_are_found_as_given_and_as_printed(c):
    """Texts that hold CR LF themselves: each found as a decoder prints it, and as the program
    prints it (each LF of the text as CR LF, a CR LF after it), whole or without its last line
    end; a finding of the text with its CR LF read as LF is not it, and one member's text as the
    program prints it, in another's executable, is named as that member's."""
    texts = {"gcc-O2-inner": "alpha\r\nbeta", "gcc-O2-end": "crlf end\r\n",
             "gcc-O2-lf": "gamma\ndelta"}
    c.index.write_text(json.dumps({"members": [member(n, t) for n, t in texts.items()]}))

    def statuses(*findings):
        c.findings.write_bytes(jsonl(*findings))
        result = c.score(c.findings, "--json")
        return result, {m["name"]: m for m in json.loads(result.stdout or "{}").get("members", [])}

    for name, text in texts.items():
        shown = printed(text.encode()).decode()
        for how, string in [("as given", text), ("as the program prints it", shown),
                            ("as the program prints it, its last line end left out",
                             shown.removesuffix("\r\n"))]:
            result, members = statuses((f"samples/{name}.exe", string))
            yield (f"a text with CR LF, {text!r}, {how}: found",
                   unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
                   + unequal("its status", members.get(name, {}).get("status"), "found"))
    _, members = statuses(("samples/gcc-O2-inner.exe", "alpha\nbeta"))
    yield "a text with CR LF, found with its CR LF read as LF: not found", [
        "it is found"] if members["gcc-O2-inner"]["status"] == "found" else []
    _, members = statuses(("samples/gcc-O2-lf.exe", printed(b"alpha\r\nbeta").decode()))
    yield "a member's text with CR LF as the program prints it, in another's executable", (
        unequal("the false finding's member",
                [e["text_of"] for e in members["gcc-O2-lf"]["examples"]], ["gcc-O2-inner"]))


def the_report_puts_the_totals_and_grid_first_and_the_members_not_found(c):
    """The default report, without --members: its parts in their order, the members found left
    out of the list, and the false findings last, thirty at the most."""
    many = [member(f"gcc-O2-m{i}", f"text {i}") for i in range(12)]
    c.index.write_text(json.dumps({"members": many}))
    findings = [(f"samples/gcc-O2-m{i}.exe", f"noise {n}") for i in range(12) for n in range(4)]
    c.findings.write_bytes(tsv(("samples/gcc-O2-m0.exe", "text 0"), *findings))
    result = c.score(c.findings)
    out = result.stdout.decode()
    heads = ["total: 1 of 12 findable found (8.3%)", "\nfalse findings: 48 as reported",
             "\ngrid: ", "\nrecall by toolchain:", "\nrecall by level:", "\nrecall by message:",
             "\nrecall by instruction set:", "\nthe members not found (--members lists",
             "\nfalse findings, at most 3 a member and 30 in all"]
    at = [out.find(head) for head in heads]
    yield "the report's parts stand in their order", (
        unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        + unequal(f"where each part begins ({heads})", [a >= 0 for a in at], [True] * len(at))
        + unequal("the parts in order", at, sorted(at)))
    listed = [line.split()[0] for line in out.split("lists every member):\n")[-1].split("\n\n")[0]
              .splitlines()]
    yield "the members not found are listed, and only they", unequal(
        "the members listed", listed, [f"gcc-O2-m{i}" for i in range(1, 12)])
    shown = out.split("30 in all (--every-false-finding for all):\n")[-1].splitlines()
    yield "thirty false findings are shown at the most, then a mark that more were", unequal(
        "the false findings shown", (len(shown), shown[29], shown[30:]),
        (31, 'gcc-O2-m9   "noise 2"', ["..."]))


def a_brute_force_real_findings_score_as_they_come_near(c):
    """Lines a brute force printed of the corpus (each sample XORed with each key, then strings):
    the record's count and padding before the text, of up to 314 characters, keep it within; a
    text cut at its line break or at its non-ASCII characters is split."""
    fixture = Path(__file__).resolve().parent / "fixtures" / "brute_force_findings.tsv"
    messages = {m["name"]: m for m in json.loads(
        (ROOT / "matrix" / "matrix.json").read_text("utf-8"))["messages"]}
    expected = {"gcc-O3-short": "within", "clang-cl-O0-largest": "within",
                "clang-O2-case-flipped": "within", "clang-Oz-two-lines": "split",
                "gcc-O2-key-byte": "split"}
    members = []
    for name in expected:
        message = next(m for m in messages if name.endswith("-" + m))
        entry = member(name, messages[message]["text"], message=message,
                       key=int(messages[message]["key"], 16))
        members.append(entry)
    c.index.write_text(json.dumps({"members": members}, ensure_ascii=False), encoding="utf-8")
    result = c.score(fixture, "--json")
    problems = unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
    if not problems:
        document = json.loads(result.stdout)
        problems += unequal("the statuses", {m["name"]: m["status"] for m in document["members"]},
                            expected)
        problems += unequal("the false findings", document["false_findings"], 0)
    yield "a brute force's real findings: within and split, and no false finding", problems


def distinct_false_findings_are_estimated_past_what_is_kept(c):
    """A member's distinct false findings: exact up to 2047, then estimated within 10% (three
    times the estimate's standard error) for strings as alike as "noise 0", "noise 1", ..., at
    counts just past what is kept and far past it, and never more than were reported (2048 of
    them estimate 2086); and the totals, and the report, say that they are estimated where one
    member's count is."""
    for count in (2048, 3000, 50000):
        c.findings.write_bytes(tsv(*((HELLO_EXE, f"noise {i}") for i in range(count)),
                                   *((UTF8_EXE, f"noise {i % 2047}") for i in range(5000))))
        result = c.score(c.findings, "--json")
        problems = unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        if not problems:
            document = json.loads(result.stdout)
            members = {m["name"]: m for m in document["members"]}
            many, kept = members["gcc-O2-default"], members["clang-Oz-utf8"]
            problems += unequal("the count as reported", many["false_findings"], count)
            problems += unequal("estimated", many["distinct_estimated"], True)
            if not 0.9 * count <= many["distinct_false_findings"] <= 1.1 * count:
                problems.append(f"{count} distinct estimated as {many['distinct_false_findings']}")
            if many["distinct_false_findings"] > count:
                problems.append(f"{many['distinct_false_findings']} distinct estimated of "
                                f"{count} reported")
            problems += unequal("the distinct count of a member with 2047 of them, and whether "
                                "it is estimated", (kept["distinct_false_findings"],
                                                    kept["distinct_estimated"]), (2047, False))
            problems += unequal("the totals' distinct count estimated",
                                document["distinct_estimated"], True)
            if count == 2048:
                report = c.score(c.findings).stdout.decode()
                problems += lacking("the report", report,
                                    "~ estimated: exact up to 2047 distinct")
        yield f"distinct false findings: {count} of them estimated, 2047 exact", problems


def input_without_line_ends_is_refused_in_bounded_memory(c):
    """/dev/zero as the findings: one line that never ends, refused at its cap."""
    try:
        result = c.score("/dev/zero", timeout=60)
    except subprocess.TimeoutExpired:
        yield "input without line ends: refused at the cap", ["still reading after 60 s"]
        return
    # The largest of this process's children so far: the scorer's runs, this one among them.
    kilobytes = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    problems = one_line_and_status_2(result, "/dev/zero:1: a line of more than 1048576 bytes")
    if kilobytes > 200_000:
        problems.append(f"its peak memory is {kilobytes} KB")
    yield "input without line ends: refused at the cap, in bounded memory", problems


def an_index_whose_samples_are_other_builds_is_refused(c):
    (c.corpus / HELLO_EXE).write_bytes(SAMPLE + b"\0")
    c.findings.write_bytes(tsv((HELLO_EXE, HELLO)))
    yield "a sample that is not the one the index gives is refused, by its member", (
        one_line_and_status_2(c.score(c.findings),
                              "does not match its samples: gcc-O2-default's samples/"
                              "gcc-O2-default.exe has the sha256"))
    for m in MEMBERS:
        (c.corpus / m["executable"]).unlink(missing_ok=True)
    result = c.score(c.findings, "--members")
    yield "an index without its samples is scored, by the executables' names", (
        unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        + lacking("standard output", result.stdout.decode(), "gcc-O2-default     found"))


def html_writes_the_page_or_says_why_not(c):
    c.findings.write_bytes(tsv((HELLO_EXE, HELLO)))
    page = c.top / "page.html"
    result = c.score(c.findings, "--html", page)
    text = page.read_text("utf-8") if page.exists() else ""
    yield "--html writes the page of the score", (
        unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        + lacking("the page", text, 'data-status="found"')
        + lacking("the page", text, ">gcc-O2-default<"))
    yield "--html to a directory that is not there: one line and status 2", (
        one_line_and_status_2(c.score(c.findings, "--html", c.top / "absent" / "page.html"),
                              "cannot write the page"))


def a_placed_member_has_a_row_of_the_grid_of_its_own(c):
    """A placed member shares its toolchain, level and message with a member whose record lies
    alone: the grid gives it a row of its own, after the others, and loses neither."""
    placed = {**member("gcc-O2-default-placed", HELLO, message="default"), "placed": True}
    (c.corpus / placed["executable"]).write_bytes(SAMPLE)
    c.index.write_text(json.dumps({"members": [*MEMBERS, placed]}), encoding="utf-8")
    c.findings.write_bytes(tsv(("samples/gcc-O2-default-placed.exe", HELLO)))
    result = c.score(c.findings, "--json")
    problems = unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
    if not problems:
        rows = {(row["toolchain"], row["level"]): row["cells"].get("default")
                for row in json.loads(result.stdout)["grid"]}
        problems += unequal("the rows of gcc", [row for row in rows if row[0] == "gcc"],
                            [("gcc", "O0"), ("gcc", "O2"), ("gcc", "debug"),
                             ("gcc", "O2 placed")])
        problems += unequal("the two members' cells",
                            (rows.get(("gcc", "O2")), rows.get(("gcc", "O2 placed"))),
                            ({"missed": 1}, {"found": 1}))
        document = json.loads(result.stdout)
        problems += unequal("the recall by placement",
                            [(row["name"], row["found"], row["findable"])
                             for row in document["recall"]["placement"]],
                            [("alone", 0, FINDABLE), ("placed", 1, 1)])
        problems += unequal("the axes along which one message's statuses differ",
                            document["varies_by"], ["level", "placement"])
        text = c.score(c.findings).stdout.decode()
        problems += lacking("the report", text,
                            "recall by placement:\n  alone          0 of 5 found")
    yield "a placed member has a row of the grid of its own, and placement is an axis", problems


URL = "https://update.cloudsync.co.uk/v2/check"
FORMAT = "Failed to open %s: error %08x"


def a_decoy_reported_is_neither_the_text_nor_false(c):
    """Members with decoys, records of other texts that the program never reveals, of each rung:
    a finding of a decoy's text, as it stands or with its count before it as a decoder of the
    whole file prints it, is a decoy reported, which finds nothing and counts against the
    precision as a string the program never reveals; a string that only holds a decoy's text
    among more is a false finding. The decoys' rung is an axis, the grid's row and a line of the
    report, and the comparison gives each rung's decoys reported a column."""
    decoyed = {**member("gcc-O2-default-decoys", HELLO, message="default"), "placed": True,
               "decoys": [{"text": URL, "key": 0x3D, "va": 0x140002040, "file_offset": 0x1240,
                           "rung": "unreferenced"},
                          {"text": FORMAT, "key": 0xC3, "va": 0x140002100,
                           "file_offset": 0x1300, "rung": "unreferenced"}]}
    referenced = {**member("gcc-O2-default-referenced", HELLO, message="default"),
                  "placed": True,
                  "decoys": [{"text": FORMAT, "key": 0xC3, "va": 0x140002100,
                              "file_offset": 0x1300, "rung": "referenced"}]}
    computed = {**member("gcc-O2-default-computed", HELLO, message="default"),
                "placed": True,
                "decoys": [{"text": URL, "key": 0x3D, "va": 0x140002040, "file_offset": 0x1240,
                            "rung": "computed"}]}
    for each in (decoyed, referenced, computed):
        (c.corpus / each["executable"]).write_bytes(SAMPLE)
    c.index.write_text(json.dumps({"members": [*MEMBERS, decoyed, referenced, computed]}),
                       encoding="utf-8")
    exe = "samples/gcc-O2-default-decoys.exe"
    # The URL's count, 40 bytes with its zero, XORed with its key: what XOR 0x3D prints of it.
    c.findings.write_bytes(jsonl((exe, URL), (exe, "\x15\x3d" + URL + "\0"), (exe, HELLO),
                                 (exe, f"see {FORMAT} and more"), (HELLO_EXE, URL),
                                 ("samples/gcc-O2-default-referenced.exe", FORMAT),
                                 ("samples/gcc-O2-default-computed.exe", URL),
                                 ("samples/gcc-O2-default-computed.exe", HELLO)))
    result = c.score(c.findings, "--json")
    problems = unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
    if not problems:
        document = json.loads(result.stdout)
        scored = next(r for r in document["members"] if r["name"] == decoyed["name"])
        problems += unequal("the member's status, decoys and findings",
                            {key: scored[key] for key in (
                                "status", "decoys", "decoys_reported", "distinct_decoy_findings",
                                "distinct_false_findings", "rung")},
                            {"status": "found", "decoys": 2, "decoys_reported": 1,
                             "distinct_decoy_findings": 2, "distinct_false_findings": 1,
                             "rung": "unreferenced"})
        problems += unequal("the totals' decoys and precision",
                            {key: document[key] for key in (
                                "decoys", "decoys_reported", "distinct_false_findings",
                                "precision")},
                            {"decoys": 4, "decoys_reported": 3, "distinct_false_findings": 2,
                             "precision": round(2 / 8, 6)})
        problems += unequal("the decoys by rung",
                            [(row["name"], row["decoys_reported"], row["decoys"],
                              row["distinct_decoy_findings"])
                             for row in document["decoys_by_rung"]],
                            [("unreferenced", 1, 2, 2), ("referenced", 1, 1, 1),
                             ("computed", 1, 1, 1)])
        problems += unequal("the recall by decoys",
                            [(row["name"], row["found"]) for row in document["recall"]["decoys"]],
                            [("none", 0), ("unreferenced", 1), ("referenced", 0),
                             ("computed", 1)])
        problems += unequal("the grid's rows of members with decoys",
                            [row["level"] for row in document["grid"]
                             if row["level"].startswith("O2 ")],
                            ["O2 decoys", "O2 referenced", "O2 computed"])
        problems += unequal("the axes along which one message's statuses differ",
                            document["varies_by"], ["level", "placement", "decoys"])
        text = c.score(c.findings).stdout.decode()
        for line in ("decoys reported: 3 of 4 (4 distinct findings",
                     "  unreferenced: 1 of 2 (2 distinct findings); nothing refers to them",
                     "  referenced: 1 of 1 (1 distinct findings); code reads them that never runs",
                     "  computed: 1 of 1 (1 distinct findings); every record is an entry of one "
                     "table"):
            problems += lacking("the report", text, line)
        compared = subprocess.run([sys.executable, ROOT / "tools" / "compare.py", c.index,
                                   f"tool={c.findings}"], capture_output=True, check=False)
        table = [re.split(r"\s{2,}", line) for line in compared.stdout.decode().splitlines()]
        cells = dict(zip(table[0], table[1])) if len(table) > 1 else {}
        problems += unequal("the comparison's decoys of each rung",
                            {key: cells.get(key) for key in ("unreferenced decoys",
                                                             "referenced decoys",
                                                             "computed decoys")},
                            {"unreferenced decoys": "1/2", "referenced decoys": "1/1",
                             "computed decoys": "1/1"})
    yield ("a decoy reported is neither the text nor a false finding, counts against the "
           "precision, and its rung is an axis, a row and a column"), problems


def a_members_rung_is_the_highest_of_its_decoys(_c):
    """A member whose decoys stand on several rungs is of the highest of them, in either order;
    one without decoys, of none."""
    for rungs, expected in (((), "none"), (("unreferenced",), "unreferenced"),
                          (("referenced", "unreferenced"), "referenced"),
                          (("unreferenced", "referenced"), "referenced"),
                          (("computed", "referenced"), "computed")):
        yield f"decoys on the rungs {', '.join(rungs) or 'none'}: the member's is {expected}", (
            unequal("its rung", rung_of([{"rung": rung} for rung in rungs]), expected))


def what_the_scorer_counts(c):
    """The rules that decide a member's status and the grid's counts, each on a case of its
    own: a TAB is no cut between pieces; a piece of the member's own text is a piece, though a
    decoy's text is the same; a cell of members of one status counts them all; and the findings
    of debug members left out are passed over, said nowhere, and fail no gate."""
    tabbed = "left of the tab\tright of the tab"
    decoyed = {**member("gcc-O2-lines-decoys", TWO_LINES, message="lines"),
               "decoys": [{"text": "first line", "key": 0x3D, "va": 0x140002040,
                           "file_offset": 0x1240, "rung": "unreferenced"}]}
    same = {f"gcc-O3-{n}": f"text {n}" for n in "abc"}
    members = [member("gcc-O2-tabbed", tabbed, message="tabbed"), decoyed,
               *(member(name, text, "O3", message="kind") for name, text in same.items()),
               *MEMBERS]
    for m in members:
        (c.corpus / m["executable"]).write_bytes(SAMPLE)
    c.index.write_text(json.dumps({"members": members}), encoding="utf-8")
    c.findings.write_bytes(tsv(("samples/gcc-O2-tabbed.exe", "left of the tab"),
                               ("samples/gcc-O2-tabbed.exe", "right of the tab"),
                               ("samples/gcc-O2-lines-decoys.exe", "first line"),
                               (HELLO_EXE, HELLO), (DEBUG_EXE, HELLO), (DEBUG_EXE, "noise")))
    result = c.score(c.findings, "--json", "--exclude-debug", "--min-found", "1")
    problems = unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
    problems += unequal("what it says on standard error", result.stderr.decode(), "")
    if result.returncode == 0:
        document = json.loads(result.stdout)
        scored = {m["name"]: m for m in document["members"]}
        problems += unequal("the text with a TAB, its two sides found",
                            (scored["gcc-O2-tabbed"]["status"],
                             scored["gcc-O2-tabbed"]["distinct_piece_findings"]), ("missed", 0))
        lines = scored["gcc-O2-lines-decoys"]
        problems += unequal("the piece that a decoy's text is too",
                            ([p["piece"] for p in lines["pieces"] if p["found"]],
                             lines["distinct_piece_findings"], lines["decoys_reported"]),
                            (["first line"], 1, 0))
        row = next(row for row in document["grid"] if row["level"] == "O3")
        problems += unequal("the cell of three members missed", row["cells"]["kind"],
                            {"missed": 3})
        problems += unequal("the unknown executables", document["unknown_executables"], [])
    yield "a TAB cuts no piece, a member's own piece stands, a cell counts each, debug passed " \
          "over", problems


def the_axes_follow_the_matrix_whatever_the_index_order(c):
    """A held-out corpus's index lists its members in a drawn order: its report's grid and
    recall are the same in any order of them, the toolchains and levels in the matrix's order and
    the messages in the kinds' (known_answer.texts.KINDS)."""
    kinds = ["utf8", "message", "empty", "url"]
    members = [member(f"{toolchain}-{level}-{kind}", "" if kind == "empty" else f"{kind} text",
                      level, message=kind)
               for toolchain, level in (("clang", "O2"), ("gcc", "O2"), ("gcc", "O0"))
               for kind in kinds]
    reports = []
    for number, listed in enumerate((members, members[::-1])):
        index = c.top / f"index-{number}" / "index.json"
        index.parent.mkdir()
        index.write_text(json.dumps({"members": listed}), encoding="utf-8")
        result = c.score("-", index=index, input=b"")
        said = result.stdout.decode()
        reports.append(said[said.index("grid:"):said.index("the members not found")])
    grid = reports[0].split("grid:", 1)[-1].splitlines()[1:5]
    yield "the grid and recall are the same in any order of the index, in the matrix's", (
        unequal("the grid and recall of the index reversed", reports[1], reports[0])
        + unequal("the grid's head and rows", [line.split()[:2] for line in grid],
                  [["message", "url"], ["gcc", "O0"], ["gcc", "O2"], ["clang", "O2"]]))


def an_index_with_a_byte_order_mark_is_read(c):
    c.index.write_bytes(b"\xef\xbb\xbf" + json.dumps(INDEX).encode())
    c.findings.write_bytes(tsv((HELLO_EXE, HELLO)))
    result = c.score(c.findings)
    yield "an index with a byte order mark is read", (
        unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        + lacking("standard output", result.stdout.decode(), total(found=1)))


GROUPS = [table_cases, standard_input, stopped_by_its_user, standard_streams_closed_full_or_broken,
          json_is_the_whole_result_and_matches_its_schema,
          an_index_that_cannot_serve_is_refused_in_one_line,
          a_text_that_ends_in_a_line_break_is_found_as_given_and_as_printed,
          texts_with_cr_lf_are_found_as_given_and_as_printed,
          a_text_that_holds_one_piece_twice_is_split_by_one_finding_of_it,
          a_cell_of_several_members_counts_each,
          a_flood_of_short_strings_splits_nothing,
          the_report_puts_the_totals_and_grid_first_and_the_members_not_found,
          a_brute_force_real_findings_score_as_they_come_near,
          input_without_line_ends_is_refused_in_bounded_memory,
          an_index_whose_samples_are_other_builds_is_refused,
          distinct_false_findings_are_estimated_past_what_is_kept,
          html_writes_the_page_or_says_why_not,
          an_index_with_a_byte_order_mark_is_read,
          a_placed_member_has_a_row_of_the_grid_of_its_own,
          a_decoy_reported_is_neither_the_text_nor_false,
          a_members_rung_is_the_highest_of_its_decoys,
          what_the_scorer_counts, the_axes_follow_the_matrix_whatever_the_index_order]


def cases():
    """Each group's cases, on a made-up corpus of the group's own."""
    for group in GROUPS:
        with tempfile.TemporaryDirectory() as top:
            yield from group(Corpus(Path(top)))


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
