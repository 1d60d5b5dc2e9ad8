#!/usr/bin/python3
"""cmake/scripts/write_manifest.py on a built executable and its map: with the key and text it
was built with, it writes the manifest the build wrote; with another key, it refuses, and says
both the key it was given and the one the record was enciphered with; and on a copy of a member
with decoys whose first decoy's record lies twice, it refuses, saying so."""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

from broken_copies import decoy_record, room_for
from outcome import lacking, run_cases, unequal

WRITER = Path(__file__).resolve().parents[2] / "cmake" / "scripts" / "write_manifest.py"


def decoy_option(key, text_hex):
    """A decoy as the build hands it to the writer."""
    return "--decoy=" + json.dumps({"key": f"{key:#04x}", "text_hex": text_hex})


def write(built, executable, map_path, output, key):
    return subprocess.run(
        [sys.executable, WRITER, f"--key={key:#x}", f"--text-hex={built['text_hex']}",
         *(decoy_option(d["key"], d["text_hex"]) for d in built["decoys"]),
         f"--toolchain={built['toolchain']}", f"--compiler={built['compiler']}",
         *(f"--flag={flag}" for flag in built["flags"]), executable, map_path, output],
        capture_output=True, text=True)


def cases(executable, map_path, manifest):
    built = json.loads(Path(manifest).read_text("utf-8"))
    with tempfile.TemporaryDirectory() as work:
        output = Path(work) / Path(manifest).name
        result = write(built, executable, map_path, output, built["key"])
        yield "with its own key and text, the manifest the build wrote", (
            unequal(f"the status ({result.stderr!r})", result.returncode, 0)
            or unequal("the manifest", output.read_bytes(), Path(manifest).read_bytes()))
        wrong = built["key"] ^ 0x01
        result = write(built, executable, map_path, output, wrong)
        said = result.stderr
        yield "with another key, refused, naming the key given and the record's, the " \
              "executable left as it is", (
            ([] if result.returncode else ["it was not refused"])
            + lacking("what it says", said, f"deciphered with the key {wrong:#04x}")
            + lacking("what it says", said, f"enciphered with {built['key']:#04x}")
            + unequal("the executable there", Path(executable).exists(), True))


def decoy_twice(executable, map_path, manifest):
    built = json.loads(Path(manifest).read_text("utf-8"))
    first = built["decoys"][0]
    with tempfile.TemporaryDirectory() as work:
        data = bytearray(Path(executable).read_bytes())
        record = decoy_record(first)
        where = room_for(data, built, len(record))
        data[where:where + len(record)] = record
        copy = Path(work) / "decoy-twice.exe"
        copy.write_bytes(data)
        result = write(built, copy, map_path, Path(work) / "manifest.json", built["key"])
        yield "a decoy's record twice in its section: refused, saying so", (
            ([] if result.returncode else ["it was not refused"])
            + lacking("what it says", result.stderr, "twice or more in .data")
            + unequal("a manifest written", (Path(work) / "manifest.json").exists(), False))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("executable")
    parser.add_argument("map")
    parser.add_argument("manifest")
    parser.add_argument("--decoyed", nargs=3, required=True, metavar=("EXE", "MAP", "MANIFEST"),
                        help="a member with decoys")
    args = parser.parse_args()
    sys.exit(run_cases([*cases(args.executable, args.map, args.manifest),
                        *decoy_twice(*args.decoyed)]))
