#!/usr/bin/python3
"""The corpus check of ranks fails where the member's own record or reader lies last in every
member: on a copy of the corpus's index and manifests, each manifest moved so."""

import argparse
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from known_answer.corpus_layout import INDEX
from outcome import lacking, run_cases, unequal

CHECK = Path(__file__).resolve().parent / "corpus_checks.py"


def last_record(manifest):
    manifest["record"]["va"] = max(d["record"]["va"] for d in manifest["decoys"]) + 2


def last_reader(manifest):
    readers = [d["reader"]["va"] for d in manifest["decoys"] if d["reader"]]
    if readers:
        manifest["reveal_string"]["va"] = max(readers) + 16


def cases(corpus):
    index = json.loads((corpus / INDEX).read_text("utf-8"))
    for what, move, said in (("record", last_record, "FAIL the member's own record in .data"),
                             ("reader", last_reader, "FAIL the member's own reader in .text")):
        with tempfile.TemporaryDirectory() as work:
            copy = Path(work) / "corpus"
            shutil.copytree(corpus, copy, ignore=shutil.ignore_patterns("*.exe", "*.pdb", "*.map"))
            for member in index["members"]:
                path = copy / member["manifest"]
                manifest = json.loads(path.read_text("utf-8"))
                if manifest["decoys"]:
                    move(manifest)
                    path.write_text(json.dumps(manifest), encoding="utf-8")
            result = subprocess.run([sys.executable, CHECK, "--corpus", copy, "ranks"],
                                    capture_output=True, text=True)
        yield f"the member's own {what} last in every member: fails, saying so", (
            unequal("the status", result.returncode, 1)
            + lacking("what it says", result.stdout, said))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("corpus", type=Path, help="the assembled corpus directory")
    sys.exit(run_cases(cases(parser.parse_args().corpus)))
