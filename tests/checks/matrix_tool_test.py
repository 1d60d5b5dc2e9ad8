#!/usr/bin/env python3
"""tools/matrix.py on a copy of the files it reads and writes: check passes on them as they
stand and fails, naming the file, on each one made stale; sync writes them back as they were,
each with its mode kept (scripts/install-packages.sh stays a program); and both refuse a table
with two levels of a row that have the same options, writing nothing."""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

from outcome import lacking, run_cases, unequal

ROOT = Path(__file__).resolve().parents[2]
# Each file the tool reads or writes, with a change that leaves it stale.
WRITTEN = {
    "CMakePresets.json": lambda text: text.replace('"windows-release"', '"windows-old"', 1),
    "scripts/install-packages.sh": lambda text: text.replace("clang-16", "clang-15", 1),
    "docs/building.md": lambda text: text.replace("| `windows-release`", "| `windows-old`", 1),
    "docs/corpus.md": lambda text: text.replace("| `default`", "| `old`", 1),
}
READ = ["tools/matrix.py", "corpus/matrix.json"]


def copy_of_the_checkout(top):
    for name in READ + list(WRITTEN):
        (top / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, top / name)


def matrix(top, command):
    result = subprocess.run([sys.executable, top / "tools" / "matrix.py", command],
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def cases():
    with tempfile.TemporaryDirectory() as work:
        top = Path(work)
        copy_of_the_checkout(top)
        status, said = matrix(top, "check")
        yield "check: the files as they stand are in step", unequal(f"the status ({said})",
                                                                    status, 0)
        for name, stale in WRITTEN.items():
            path = top / name
            path.write_text(stale(path.read_text("utf-8")), "utf-8")
            status, said = matrix(top, "check")
            yield f"check: a stale {name} fails, named", (
                unequal("the status", status, 1) + lacking("what it says", said,
                                                           f"{name} is not as corpus/matrix.json"))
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

        table = json.loads((top / "corpus" / "matrix.json").read_text("utf-8"))
        row = table["toolchains"][0]
        row["levels"][1]["flags"] = row["levels"][0]["flags"]
        (top / "corpus" / "matrix.json").write_text(json.dumps(table), "utf-8")
        before = {name: (top / name).read_bytes() for name in WRITTEN}
        for command in ("check", "sync"):
            status, said = matrix(top, command)
            yield f"{command}: two levels of a row with the same options are refused", (
                unequal("the status", status, 1)
                + lacking("what it says", said,
                          f"toolchain {row['name']}: levels {row['levels'][0]['name']} and "
                          f"{row['levels'][1]['name']} have the same options")
                + [f"{name} was written" for name in WRITTEN
                   if (top / name).read_bytes() != before[name]])


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
