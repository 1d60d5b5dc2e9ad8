#!/usr/bin/python3
"""The sample run blind under the tests' CPU emulator, from its entry with KERNEL32 stubbed and
no manifest read, with what it writes to standard output as the finding. Told nothing of the
sample's level, it stops at the first AVX instruction, as an emulator without AVX does; one that
stops before it writes anything finds nothing.

  bench/baselines/emulate.py SAMPLE

Prints one JSON line, {"string": ...}, where the sample wrote anything."""

import json
import sys

import emulator
from known_answer.program import AVX2_ISA


def main():
    machine = emulator.Machine(sys.argv[1], isa=AVX2_ISA)
    try:
        machine.run()
    except (emulator.Failure, emulator.Beyond):
        pass  # what it wrote before it stopped is what it found
    if machine.output.received:
        print(json.dumps({"string": bytes(machine.output.received).decode(
            "utf-8", "surrogateescape")}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
