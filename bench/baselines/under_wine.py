#!/usr/bin/python3
"""The sample run under Wine as the tests run it, with everything it writes to standard output,
if anything, as the finding; a run that Wine itself failed is run again.

  bench/baselines/under_wine.py --wine WINE64 --prefix PREFIX SAMPLE

PREFIX is a Wine prefix, started, which the runs share. Prints one JSON line, {"string": ...},
where the sample wrote anything."""

import argparse
import json
import sys

import wine


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("sample")
    args = parser.parse_args()
    # What the harness says of a run that Wine failed goes to standard error: on standard
    # output it would be taken for a finding.
    notes = []
    _, output, _ = wine.launch_again_if_wine_failed(args, args.sample, notes=notes)
    for note in notes:
        print(note, file=sys.stderr)
    if output:
        print(json.dumps({"string": output.decode("utf-8", "surrogateescape")}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
