#!/usr/bin/python3
"""Writes the two sources of the data that a placed member keeps around its record (the tables and
its decoys, laid out by known_answer.placement), which the member links before and after the
one that holds the record."""

import argparse
from pathlib import Path

from known_answer.placement import decoy, layout, source

def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed-hex", required=True, type=bytes.fromhex,
                        help="the member's placement seed, in hex")
    parser.add_argument("--key", required=True, type=lambda text: int(text, 0))
    parser.add_argument("--decoy", action="append", default=[], type=decoy, dest="decoys",
                        help='a decoy, {"key": ..., "text_hex": ...} (repeated)')
    parser.add_argument("before", help="the source to write of the data before the record")
    parser.add_argument("after", help="the source to write of the data after it")
    args = parser.parse_args()
    before, after = layout(args.seed_hex, args.key, args.decoys)
    for path, side, fields in ((args.before, "before", before), (args.after, "after", after)):
        Path(path).write_text(source(side, fields), encoding="utf-8")


if __name__ == "__main__":
    main()
