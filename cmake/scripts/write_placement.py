#!/usr/bin/python3
"""Writes the two sources of the data that a placed member keeps around its record (the tables and
its decoys, laid out by known_answer.placement), which the member links before and after the
one that holds the record; at the rung referenced, with each decoy's reader in one of them (as
many in the first as placement.reader_sides draws), the flag in the second, and the member's
main, which calls the readers behind it, in a third."""

import argparse
from pathlib import Path

from known_answer.corpus_layout import RUNGS
from known_answer.placement import (decoy, dispatch, dispatch_table, dispatching_main, flag,
                                    layout, reader_sides, readers, reading_main, reveal_body,
                                    source)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed-hex", required=True, type=bytes.fromhex,
                        help="the member's placement seed, in hex")
    parser.add_argument("--key", required=True, type=lambda text: int(text, 0))
    parser.add_argument("--decoy", action="append", default=[], type=decoy, dest="decoys",
                        help='a decoy, {"key": ..., "text_hex": ...} (repeated)')
    parser.add_argument("--rung", choices=RUNGS, default=RUNGS[0],
                        help="whether code reads the decoys (by default, nothing does)")
    parser.add_argument("--program", type=Path,
                        help="the program's sources (src/), whose reveal_string and main the "
                             "rungs that read the decoys take")
    parser.add_argument("--main", type=Path,
                        help="the member's main to write, at the rungs that read the decoys")
    parser.add_argument("before", help="the source to write of the data before the record")
    parser.add_argument("after", help="the source to write of the data after it")
    args = parser.parse_args()
    reads = bool(args.decoys) and args.rung != "unreferenced"
    if reads and not (args.program and args.main):
        parser.error(f"the rung {args.rung} takes --program and --main")
    before, after = layout(args.seed_hex, args.key, args.decoys)
    texts = {args.before: source("before", before), args.after: source("after", after)}
    if reads:
        program = {name: (args.program / name).read_text(encoding="utf-8")
                   for name in ("hidden_string.cpp", "main.cpp")}
        body = reveal_body(program["hidden_string.cpp"])
        first, last = reader_sides(args.seed_hex, before, after)
        texts[args.before] += readers(first, body)
        texts[args.after] += readers(last, body)
        if args.rung == "referenced":
            texts[args.after] += flag()
            texts[args.main] = reading_main(program["main.cpp"], before, after)
        else:
            folded, order = dispatch(args.seed_hex, before, after)
            texts[args.after] += dispatch_table(before, after, folded, order)
            texts[args.main] = dispatching_main(program["main.cpp"], before, after, len(order))
    for path, text in texts.items():
        Path(path).write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
