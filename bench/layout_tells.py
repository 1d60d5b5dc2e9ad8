#!/usr/bin/python3
"""What the layout tells of which record is the member's own: finders that read no instruction's
meaning, only where things lie, each picking one record of every member with decoys, set against
chance by rung. They read the answers to know where the records lie, so each stands as a finder
that locates every record and then guesses by the layout alone, at its best.

  .data   the first record, the last, the one with the largest or the smallest gap before or after
          it, and the first after which at most 272 bytes belong to no record (the record, and
          the 256-byte buffer's worth of tables that once followed it)
  .text   the record whose reader lies highest, and lowest (where the code holds readers)
  table   at computed, the record of the table's first entry and of its last, and the record next
          after, and next before, the table whose fold picks the entry

  bench/layout_tells.py INDEX [--readme NAME]

Prints a table: each finder's members, the members whose own record it picks, chance's count
with its standard deviation, and how far from it it stands in those. --readme NAME writes it into
docs/corpus.md's block of that name too. It prints figures; it judges nothing."""

import argparse
import json
import math
import sys
from pathlib import Path

import pefile

from known_answer import placement
from known_answer.corpus_layout import RUNGS
from known_answer.scoring import index as scoring_index
from readme import write_block

# A record and the buffer's worth of tables after it, as the tables were once drawn.
TAIL = 272


def records_of(manifest):
    """The member's records in the order they lie: (address, size, whether it is the member's
    own)."""
    own = (manifest["record"]["va"], 2 + manifest["length"], True)
    return sorted([own, *((d["record"]["va"], 2 + d["length"], False)
                          for d in manifest["decoys"])])


def data_picks(records, start, end):
    """Each .data finder's pick, an index into records, for a section whose data runs from start
    to end."""
    count = len(records)
    before = [at - (records[i - 1][0] + records[i - 1][1] if i else start)
              for i, (at, _, _) in enumerate(records)]
    after = [(records[i + 1][0] if i + 1 < count else end) - (at + size)
             for i, (at, size, _) in enumerate(records)]
    free = [end - at - size - sum(s for _, s, _ in records[i + 1:])
            for i, (at, size, _) in enumerate(records)]
    return {".data: the first record": 0, ".data: the last record": count - 1,
            ".data: the largest gap before": max(range(count), key=before.__getitem__),
            ".data: the largest gap after": max(range(count), key=after.__getitem__),
            ".data: the smallest gap before": min(range(count), key=before.__getitem__),
            ".data: the smallest gap after": min(range(count), key=after.__getitem__),
            f".data: the first with at most {TAIL} bytes of no record after it": next(
                (i for i in range(count) if free[i] <= TAIL), count - 1)}


def reader_picks(manifest, records):
    """Each .text finder's pick: the record whose reader lies highest, and lowest."""
    readers = {manifest["record"]["va"]: manifest["reveal_string"]["va"],
               **{d["record"]["va"]: d["reader"]["va"] for d in manifest["decoys"]}}
    order = sorted(range(len(records)), key=lambda i: readers[records[i][0]])
    return {".text: the record whose reader lies highest": order[-1],
            ".text: the record whose reader lies lowest": order[0]}


def table_picks(data, manifest, records):
    """Each finder of the table of entries' pick: the records of its first and last entries, and
    the records next after and next before the table that its fold reads."""
    table = placement.table_in(data, manifest)
    at = {address: i for i, (address, _, _) in enumerate(records)}
    after = [i for i, (address, _, _) in enumerate(records)
             if address >= table.folded + table.folded_size]
    before = [i for i, (address, _, _) in enumerate(records) if address < table.folded]
    return {"table: the first entry's record": at[table.records[0]],
            "table: the last entry's record": at[table.records[-1]],
            "table: the record next after the folded table": after[0] if after else len(at) - 1,
            "table: the record next before the folded table": before[-1] if before else 0}


def tells(top, members):
    """{(rung, finder): [members, hits, chance, variance]} over the members with decoys."""
    found = {}
    for member in members:
        if not member["decoys"]:
            continue
        manifest = json.loads((top / member["manifest"]).read_text("utf-8"))
        rung = scoring_index.rung(member["decoys"])
        data = (top / member["executable"]).read_bytes()
        pe = pefile.PE(data=data, fast_load=True)
        rva = manifest["record"]["rva"]
        section = next(s for s in pe.sections
                       if s.VirtualAddress <= rva < s.VirtualAddress + s.Misc_VirtualSize)
        start = manifest["image_base"] + section.VirtualAddress
        end = start + len(section.get_data()[:section.Misc_VirtualSize].rstrip(b"\0"))
        records = records_of(manifest)
        picks = data_picks(records, start, end)
        if all(d["reader"] for d in manifest["decoys"]):
            picks |= reader_picks(manifest, records)
        if rung == "computed":
            picks |= table_picks(data, manifest, records)
        chance = 1 / len(records)
        for finder, pick in picks.items():
            row = found.setdefault((rung, finder), [0, 0, 0.0, 0.0])
            row[0] += 1
            row[1] += records[pick][2]
            row[2] += chance
            row[3] += chance * (1 - chance)
    return found


def table(found):
    lines = ["| rung | finder | members | own record picked | at chance (sd) | from chance |",
             "|---|---|---|---|---|---|"]
    for rung in RUNGS:
        for (of, finder), (count, hits, mean, variance) in found.items():
            if of == rung:
                sd = math.sqrt(variance)
                lines.append(f"| {rung} | {finder} | {count} | {hits} | {mean:.1f} ({sd:.1f}) | "
                             f"{(hits - mean) / sd:+.1f} sd |")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--readme", metavar="NAME",
                        help="also write the table into docs/corpus.md's block of that name")
    parser.add_argument("index", type=Path, help="the corpus's index.json, with its answers")
    args = parser.parse_args()
    members = json.loads(args.index.read_text("utf-8"))["members"]
    lines = table(tells(args.index.parent, members))
    print("\n".join(lines))
    if args.readme:
        write_block("corpus.md", "layout_tells.py", args.readme, lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
