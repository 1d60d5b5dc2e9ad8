#!/usr/bin/python3
"""The blind brute force: the sample XORed with each key from 1 to 255, and GNU strings (-a -n 4)
over each result, as a decoder that knows nothing of the format does it.

  bench/baselines/xor_strings.py SAMPLE

Prints JSON Lines, {"string": ...} a string that strings prints, for the sample."""

import json
import subprocess
import sys
import tempfile


def main():
    image = open(sys.argv[1], "rb").read()
    out = sys.stdout
    with tempfile.NamedTemporaryFile() as xored:
        for key in range(1, 256):
            xored.seek(0)
            xored.write(image.translate(bytes(b ^ key for b in range(256))))
            xored.flush()
            printed = subprocess.run(["strings", "-a", "-n", "4", xored.name], check=True,
                                     capture_output=True).stdout
            for line in printed.decode("utf-8", "surrogateescape").splitlines():
                out.write(json.dumps({"string": line}) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
