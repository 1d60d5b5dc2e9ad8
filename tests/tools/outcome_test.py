#!/usr/bin/python3
"""A case run alone: CASE, a regular expression, selects the cases whose names it matches, and
a table that asks wanted() runs no other; a CASE that matches none, or is no regular
expression, fails the run. On a small suite of the test's own, and on tools.score's own table."""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

from outcome import lacking, run_cases, unequal

HERE = Path(__file__).resolve().parent
LIB = HERE.parent / "lib"
# Three cases from a table, the second failing; each says in the file ran that it was run.
SUITE = """import sys
from outcome import run_cases, wanted
def cases():
    for name, problems in (("the first case", []), ("the second case", ["wrong"]),
                           ("the third case", [])):
        if wanted(name):
            open(sys.argv[1], "a").write(name + "\\n")
            yield name, problems
sys.exit(run_cases(cases()))
"""


def run(script, *arguments, case=None):
    env = {k: v for k, v in os.environ.items() if k != "CASE"}
    env["PYTHONPATH"] = os.pathsep.join([str(LIB), env.get("PYTHONPATH", "")])
    if case is not None:
        env["CASE"] = case
    return subprocess.run([sys.executable, script, *map(str, arguments)], env=env,
                          capture_output=True, text=True)


def cases():
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        suite = work / "suite.py"
        suite.write_text(SUITE, encoding="utf-8")
        for case, status, ran, says in (
                (None, 1, ["the first case", "the second case", "the third case"],
                 "1 of 3 failed"),
                ("third", 0, ["the third case"], "all 1 passed"),
                ("^the (first|second)", 1, ["the first case", "the second case"],
                 "1 of 2 failed"),
                ("no such case", 1, [], "no case's name matches CASE='no such case'"),
                ("(", 1, [], "CASE='(' is no regular expression")):
            record = work / "ran"
            record.unlink(missing_ok=True)
            result = run(suite, record, case=case)
            reported = [line[5:] for line in result.stdout.splitlines()
                        if line[:5] in ("ok   ", "FAIL ") and line[5:].startswith("the ")]
            yield f"CASE={case!r}: the cases it names run and are reported, and no other", (
                unequal(f"the status ({result.stdout + result.stderr!r})", result.returncode,
                        status)
                + unequal("the cases run", record.read_text().split("\n")[:-1]
                          if record.exists() else [], ran)
                + unequal("the cases reported", reported, ran)
                + lacking("what it says", result.stdout, says))

        result = run(HERE / "score_test.py", case="^nothing found$")
        yield "tools.score's table, one case of it by its name: that case alone", (
            unequal(f"the status ({result.stdout + result.stderr!r})", result.returncode, 0)
            + unequal("what it says", result.stdout.splitlines(),
                      ["ok   nothing found", "all 1 passed"]))


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
