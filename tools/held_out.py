#!/usr/bin/python3 -B
"""Plans a held-out corpus from a secret seed: for each member, its toolchain and level, its
text, its key, its decoys (further records of other texts and keys, which the program never
reads), the seed of the data placed around its records, and an opaque name, all drawn with a
keyed hash of the seed, so that whoever has the samples and this code, but not the seed, can
recover none of them. The plan is what the build reads; it never holds the seed.

  tools/held_out.py --seed-file SEED [--size N] [--texts TEXTS.jsonl] --output PLAN

The texts are drawn as programs' hidden strings are (tools/known_answer/texts.py): messages, URLs,
paths, registry keys, formats, user agents, command lines and names of words from Debian's wamerican
and publicsuffix, at the versions pinned in tools/known_answer/wordlists.py; UTF-8 of two, three and
four bytes, line breaks, TABs, a byte equal to the key, texts of one to three bytes and empty ones;
lengths from 0 to 255 bytes, many shared. Or they are taken from TEXTS, a JSON string a line, dealt
out in a drawn order. Either way, each is held to the program's rules. The decoys' texts are always
drawn.

Exits 0; 2, with one line that says why, when the seed, the texts, the word lists or the matrix
cannot be taken, or the plan cannot be written."""

import argparse
import json
import sys
from pathlib import Path

from known_answer import command, matrix
from known_answer.files import Refused, write_whole
from known_answer.held_out import plan, plan_document, read_seed, read_texts
from known_answer.wordlists import Unpinned


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed-file", required=True, help="a file of at least 16 bytes")
    parser.add_argument("--size", type=int, help="how many members (by default as many as the "
                                                 "public corpus has)")
    parser.add_argument("--texts", help="the texts to hide, a JSON string a line")
    parser.add_argument("--output", required=True, help="the plan to write")
    args = parser.parse_args()

    def body():
        table = matrix.load()
        size = matrix.member_count(table) if args.size is None else args.size
        if size < 1:
            raise Refused(f"--size {size}: a corpus has one member at least")
        seed = read_seed(args.seed_file)
        texts = read_texts(args.texts) if args.texts else None
        document = plan_document(plan(seed, size, texts, table))
        output = Path(args.output)
        output.parent.mkdir(parents=True, exist_ok=True)
        # Only a plan that differs configures the trees again.
        write_whole(output, json.dumps(document, indent=1, ensure_ascii=False) + "\n",
                    only_if_changed=True)
        print(f"planned {size} members in {output}")
        return 0
    return command.run("held_out.py", body, (Unpinned, matrix.Invalid))


if __name__ == "__main__":
    sys.exit(main())
