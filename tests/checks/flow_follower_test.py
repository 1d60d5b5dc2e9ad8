#!/usr/bin/python3
"""The bench's flow follower (bench/baselines/flow_follower.py) decides the branches it can: on
the members whose code reads their decoys behind a flag that nothing sets, of every toolchain at
its lowest and its reference level, it reports the member's text and no decoy; on a copy whose
flag's test is turned round, so that the branch it decides is taken, it reports the decoys too.
On the members whose dispatcher picks an entry by a fold, it reports the first entry's text."""

import argparse
import json
import sys
import tempfile
from pathlib import Path

import pefile
from capstone import x86

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench" / "baselines"))
import flow_follower  # noqa: E402: the bench's baselines are no package

from emulator_test import main_code, reveal_string_call  # noqa: E402
from known_answer import matrix  # noqa: E402
from known_answer.placement import table_in  # noqa: E402
from outcome import run_cases, unequal  # noqa: E402


def turned_round(executable, manifest, copy):
    """A copy of executable at copy, its main's first je or jne after its call of reveal_string
    turned round."""
    code = main_code(pefile.PE(executable, fast_load=True), manifest)
    after = next(code[number + 1:] for number, instruction in enumerate(code)
                 if reveal_string_call(instruction, manifest))
    jump = next(i for i in after if i.id in (x86.X86_INS_JE, x86.X86_INS_JNE))
    data = bytearray(Path(executable).read_bytes())
    at = pefile.PE(data=bytes(data), fast_load=True).get_offset_from_rva(
        jump.address - manifest["image_base"]) + (1 if jump.bytes[0] == 0x0F else 0)
    data[at] ^= 1  # je and jne, short or near, differ in the low bit alone
    copy.write_bytes(data)


def cases(corpus):
    members = {m["name"]: m for m in json.loads((corpus / "index.json").read_text())["members"]}
    with tempfile.TemporaryDirectory() as work:
        for row in matrix.toolchains():
            for level in (row["levels"][0]["name"], row["release"]["level"]):
                member = members.get(f"{row['name']}-{level}-default-referenced")
                if member is None:
                    continue
                executable = corpus / member["executable"]
                decoys = sorted(d["text"] for d in member["decoys"])
                yield f"{member['name']}: its text, and no decoy", unequal(
                    "what it reports", sorted(flow_follower.texts(str(executable))),
                    [member["text"]])
                manifest = json.loads((corpus / member["manifest"]).read_text("utf-8"))
                copy = Path(work) / "turned-round.exe"
                turned_round(executable, manifest, copy)
                yield f"{member['name']}, its flag's test turned round: the decoys too", unequal(
                    "what it reports", sorted(flow_follower.texts(str(copy))),
                    sorted([member["text"], *decoys]))
                yield from dispatched(corpus, members.get(f"{row['name']}-{level}-default-computed"))


def dispatched(corpus, member):
    """On a member whose dispatcher picks one entry of its table by a fold that only evaluating
    it decides: one text, the first entry's, whichever record that is."""
    manifest = json.loads((corpus / member["manifest"]).read_text("utf-8"))
    first = table_in((corpus / member["executable"]).read_bytes(), manifest).records[0]
    texts = {record["record"]["va"]: record["text"] for record in [manifest, *manifest["decoys"]]}
    yield f"{member['name']}: its table's first entry's text alone", unequal(
        "what it reports", flow_follower.texts(str(corpus / member["executable"])), [texts[first]])


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("corpus", type=Path, help="the corpus, with its answers")
    sys.exit(run_cases(cases(parser.parse_args().corpus)))
