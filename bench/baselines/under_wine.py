#!/usr/bin/python3
"""The sample run under Wine as the tests run it, with everything it writes to standard output,
if anything, as the finding; a run that Wine itself failed is run again. Given a directory, each
sample in it, one after another, in one prefix: its Wine server, started by the first, serves
them all.

  bench/baselines/under_wine.py --wine WINE64 --prefix PREFIX SAMPLE|DIRECTORY

PREFIX is a Wine prefix, which the runs share. Prints a JSON line, {"string": ...}, where a
sample wrote anything, with "executable", the sample's file name, for a directory's."""

import argparse
import json
import sys
from pathlib import Path

import wine


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("sample")
    args = parser.parse_args()
    given = Path(args.sample)
    samples = sorted(given.glob("*.exe")) if given.is_dir() else [given]
    for sample in samples:
        # What the harness says of a run that Wine failed goes to standard error: on standard
        # output it would be taken for a finding.
        notes = []
        status, output, errors = wine.launch_again_if_wine_failed(args, str(sample), notes=notes)
        for note in notes:
            print(note, file=sys.stderr)
        if not output:
            # Seen once in about a thousand runs, under load: said, so that a miss can be told.
            print(f"{sample.name}: printed nothing, exit status {status}; Wine said "
                  f"{errors.decode(errors='replace').strip()!r}", file=sys.stderr)
        if output:
            found = {"string": output.decode("utf-8", "surrogateescape")}
            print(json.dumps({"executable": sample.name, **found} if given.is_dir() else found),
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
