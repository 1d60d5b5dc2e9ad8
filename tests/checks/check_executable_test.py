#!/usr/bin/python3
"""The file check's reading of where the record lies fails where it should: on a member whose
record lies alone, checked as a placed one; on a placed member, checked as one whose record lies
alone; and on a copy of the placed member with text written into the data before its record."""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

from outcome import lacking, run_cases, unequal

CHECK = Path(__file__).resolve().parent / "check_executable.py"


def checked(args, executable, map_path, manifest, placed):
    """What the file check says of a member, and its status."""
    answer = json.loads(Path(manifest).read_text("utf-8"))
    result = subprocess.run(
        [sys.executable, CHECK, "--objdump", args.objdump, "--stripped",
         *(["--placed"] if placed else []), "--key", str(answer["key"]),
         f"--message-hex={answer['text_hex']}", f"--toolchain={answer['toolchain']}",
         *(f"--flag={flag}" for flag in answer["flags"]), "--schemas", args.schemas,
         executable, map_path, manifest], capture_output=True, text=True)
    return result.returncode, result.stdout


def cases(args):
    alone, placed = args.alone, args.placed
    status, said = checked(args, *alone, placed=False)
    yield "a record alone, checked as one: passes", unequal(f"the status ({said})", status, 0)
    status, said = checked(args, *placed, placed=True)
    yield "a placed record, checked as one: passes", unequal(f"the status ({said})", status, 0)
    status, said = checked(args, *alone, placed=True)
    yield "a record alone, checked as placed: fails", (
        unequal("the status", status, 1)
        + lacking("what it says", said, "FAIL g_message among other data of .data, 0 bytes"))
    status, said = checked(args, *placed, placed=False)
    yield "a placed record, checked as alone: fails", (
        unequal("the status", status, 1)
        + lacking("what it says", said, "FAIL g_message alone in .data, at its start"))
    with tempfile.TemporaryDirectory() as work:
        answer = json.loads(Path(placed[2]).read_text("utf-8"))
        data = bytearray(Path(placed[0]).read_bytes())
        # Well inside the tables before the record, which hold 32 bytes at the least.
        at = answer["record"]["file_offset"] - 16
        data[at:at + 4] = b"text"
        copy = Path(work) / "placed-with-text.exe"
        copy.write_bytes(data)
        status, said = checked(args, copy, placed[1], placed[2], placed=True)
    yield "text in the data before a placed record: fails, saying where", (
        unequal("the status", status, 1)
        + lacking("what it says", said, "FAIL the data before g_message holds no run of 4"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--schemas", required=True)
    parser.add_argument("--alone", nargs=3, required=True, metavar=("EXE", "MAP", "MANIFEST"),
                        help="an optimised member whose record lies alone")
    parser.add_argument("--placed", nargs=3, required=True, metavar=("EXE", "MAP", "MANIFEST"),
                        help="an optimised placed member")
    return run_cases(cases(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
