#!/usr/bin/python3
"""Checks a built executable's shipped bytes under the CPU emulator (harness/emulator.py). The
whole program runs from its entry point against standard outputs that take everything, one byte a
call, part and then nothing, nothing at all, or that have no handle, and never runs a decoy's
reader nor reads a decoy's record; reveal_string is called at
its own address on records of every length and alignment, on named records and on g_message as
the file holds it. Where every record is an entry of the dispatcher's table, which entry the
program reveals is its data's: changing one byte that it read before it entered a reader makes
it reveal each entry in turn, each reader on its own record alone.

At a level whose code may use AVX (x86-64-v3) a run that meets an AVX instruction ends there: the
stop must lie inside reveal_string, and everything before it is checked, main's call of it with
its buffer and g_message included; or, where the member has a dispatcher, inside it, before any
reader, whose runs are then left to the CPU's."""

import argparse
import json
import sys
from dataclasses import dataclass

import pefile

from emulator import (BUFFERS, INVALID_HANDLE_VALUE, STACK_BASE, STACK_SIZE, Beyond, Failure,
                      Machine, Output, g_message_range)
from known_answer import disassembly
from known_answer.linker_map import end_of, read_map
from known_answer.placement import DISPATCHER
from outcome import differs, report, summary
from known_answer.program import AVX2_ISA, BASE_ISA, BUFFER_SIZE, printed


@dataclass
class Subject:
    """An executable with its manifest, the instruction set its level may use, where
    reveal_string lies (from its address to the next symbol of the map), where its AVX
    instructions are, and what its program must never run nor read: each decoy's record and
    reader, each (start, end, what)."""
    executable: str
    manifest: dict
    isa: str
    reveal_string: tuple
    avx_at: list
    untouched: list
    entries: list
    dispatcher: tuple | None

    @classmethod
    def of(cls, executable, manifest_path, map_path, isa):
        with open(manifest_path, encoding="utf-8") as manifest_file:
            manifest = json.load(manifest_file)
        start = manifest["reveal_string"]["va"]
        symbols = read_map(map_path, manifest["image_base"])
        untouched = []
        # Where the dispatcher reaches every record: each reader, its record and its text.
        entries = []
        if any(decoy["rung"] == "computed" for decoy in manifest["decoys"]):
            entries = [(start, manifest["record"]["va"], manifest["text"])] + [
                (decoy["reader"]["va"], decoy["record"]["va"], decoy["text"])
                for decoy in manifest["decoys"]]
        for decoy in manifest["decoys"]:
            what = f"the decoy {decoy['text'][:24]!r}"
            va = decoy["record"]["va"]
            untouched.append((va, va + 2 + decoy["length"], f"{what}'s record"))
            if decoy["reader"]:
                reader = decoy["reader"]["va"]
                untouched.append((reader, end_of(symbols, reader), f"{what}'s reader"))
        dispatcher = next((address for name, address in symbols.items() if DISPATCHER in name),
                          None) if entries else None
        return cls(executable, manifest, isa, (start, end_of(symbols, start)),
                   disassembly.avx_instructions(pefile.PE(executable, fast_load=True)),
                   untouched, entries,
                   dispatcher and (dispatcher, end_of(symbols, dispatcher)))

    def in_dispatcher(self, address):
        return self.dispatcher is not None and self.dispatcher[0] <= address < self.dispatcher[1]

    def stop_problems(self, stop):
        """Where a stop at an AVX instruction is not the one expected of this subject."""
        start, end = self.reveal_string
        if start <= stop.address < end or self.in_dispatcher(stop.address):
            return []
        return [f"stopped at {stop.address:#x}, outside reveal_string ({start:#x} to {end:#x})"
                + (" and the dispatcher" if self.dispatcher else "")]



def call_problems(machine, manifest):
    """What is wrong with main's call of reveal_string: once, with g_message in rdx and in rcx a
    buffer of 256 bytes in main's stack frame."""
    if len(machine.reveal_calls) != 1:
        return [f"reveal_string entered {len(machine.reveal_calls)} times, not once"]
    rcx, rdx, rsp = machine.reveal_calls[0]
    problems = []
    if rdx != manifest["record"]["va"]:
        problems.append(f"reveal_string given {rdx:#x} in rdx, not g_message")
    if not rsp < rcx <= STACK_BASE + STACK_SIZE - BUFFER_SIZE:
        problems.append(f"reveal_string given {rcx:#x} in rcx, not a buffer in main's frame")
    return problems


# name, and for the program's whole output: how standard output behaves, and how many of those
# bytes it ends up with.
PROGRAM_CASES = [
    ("WriteFile takes all it is given", lambda whole: ({}, len(whole))),
    ("WriteFile takes one byte a call", lambda whole: ({"per_write": 1}, len(whole))),
    ("WriteFile fails at once", lambda whole: ({"fail_after": 0}, 0)),
    ("WriteFile takes some bytes, then fails",
     lambda whole: ({"per_write": 3, "fail_after": len(whole) // 2}, len(whole) // 2)),
    ("GetStdHandle gives NULL", lambda whole: ({"handle": 0}, 0)),
    ("GetStdHandle gives INVALID_HANDLE_VALUE",
     lambda whole: ({"handle": INVALID_HANDLE_VALUE}, 0)),
]


def check_program(subject):
    manifest = subject.manifest
    failed = 0
    expected = printed(manifest["text"].encode())
    for name, case in PROGRAM_CASES:
        setup, kept = case(expected)
        machine = Machine(subject.executable, g_message_range(manifest),
                          Output(expected, **setup), subject.isa, manifest["reveal_string"]["va"],
                          subject.avx_at, subject.untouched)
        try:
            machine.run()
        except Failure as failure:
            failed += report(f"program: {name}", [str(failure)])
            continue
        except Beyond as stop:
            # In the dispatcher, before it calls any reader, there is no call to check yet.
            calls = [] if subject.in_dispatcher(stop.address) else call_problems(machine, manifest)
            failed += report(f"program: {name}: stops at the AVX instruction at "
                             f"{stop.address:#x}, checked up to it",
                             subject.stop_problems(stop) + calls)
            continue
        problems = call_problems(machine, manifest)
        out = machine.output
        problems += differs("wrote", bytes(out.received), expected[:kept])
        if setup.get("handle") in (0, INVALID_HANDLE_VALUE) and out.writes:
            problems.append(f"WriteFile called {len(out.writes)} times without a handle")
        if machine.exit_codes != [0]:
            problems.append(f"ExitProcess called with {machine.exit_codes}, expected once with 0")
        failed += report(f"program: {name} ({machine.instructions} instructions, writes of "
                         f"{out.writes} bytes)", problems)
    return failed, len(PROGRAM_CASES)


def dispatched(subject, change=None):
    """Runs the program with each reader of the entries watched, the byte at change[0] of the
    image set to change[1] first where given: the machine, and its run's failure, or None. A run
    may reveal any entry, so standard output takes whatever it is given."""
    machine = Machine(subject.executable, g_message_range(subject.manifest), Output(),
                      subject.isa, avx_at=subject.avx_at,
                      readers=[reader for reader, _, _ in subject.entries])
    if change:
        machine.uc.mem_write(change[0], bytes([change[1]]))
    try:
        machine.run()
    except Beyond:
        return machine, None  # at an AVX instruction: what ran before it is what is checked
    except Failure as failure:
        return machine, failure
    return machine, None


def entry_problems(subject, machine, failure):
    """What is wrong with one run of the dispatcher: the index of the entry it revealed, and the
    problems. It must enter one reader once, with its own record, and print that record's text."""
    if failure is not None:
        return None, [str(failure)]
    readers = {reader: i for i, (reader, _, _) in enumerate(subject.entries)}
    if len(machine.entered) != 1:
        return None, [f"entered {len(machine.entered)} readers, not one: "
                      f"{[hex(at) for at, _, _ in machine.entered]}"]
    reader, _, record = machine.entered[0]
    index = readers[reader]
    _, own, text = subject.entries[index]
    if record != own:
        return index, [f"entry {index}'s reader at {reader:#x} given {record:#x}, not its own "
                       f"record at {own:#x}"]
    if machine.beyond is None and bytes(machine.output.received) != printed(text.encode()):
        return index, [f"entry {index} printed {bytes(machine.output.received)!r}, not "
                       f"{printed(text.encode())!r}"]
    return index, []


def check_dispatch(subject):
    """Where the dispatcher reaches every record: the entry that the program reveals is the one
    its data picks, not one that the code fixes. The last byte of writable data that it reads
    before it enters a reader, the records' aside, is set to each other value in turn until every
    entry has been revealed: each run enters one reader, with its own record, and prints its
    text."""
    if not subject.entries:
        return 0, 0
    machine, failure = dispatched(subject)
    if machine.beyond is not None and not machine.entered and subject.in_dispatcher(
            machine.beyond):
        return report(f"dispatch: stops at the AVX instruction at {machine.beyond:#x} in the "
                      "dispatcher, before any reader: left to the runs on the CPU", []), 1
    index, problems = entry_problems(subject, machine, failure)
    records = [(record, record + 3 + len(text.encode()))
               for _, record, text in subject.entries]
    read = [address for address, size in machine.data_reads
            if not any(start < address + size and address < end for start, end in records)]
    if not problems and not read:
        problems = ["read no writable data before it entered a reader: the code alone picks "
                    "the entry"]
    revealed = {index}
    runs = 1
    if not problems:
        at = read[-1]
        original = int.from_bytes(machine.uc.mem_read(at, 1), "little")
        for value in [(original + step) % 256 for step in range(1, 256)]:
            if len(revealed) == len(subject.entries):
                break
            index, found = entry_problems(subject, *dispatched(subject, (at, value)))
            runs += 1
            problems += [f"with the byte at {at:#x} {value:#04x}: {problem}" for problem in found]
            if found:
                break
            revealed.add(index)
        missed = sorted(set(range(len(subject.entries))) - revealed)
        if not problems and missed:
            problems.append(f"the byte at {at:#x}, over all 256 values, never revealed the "
                            f"entries {missed}: the code, not the data, picks among them")
    failed = report(f"dispatch: the entry revealed is the data's, every one of the "
                    f"{len(subject.entries)} in {runs} runs, each on its own record", problems)
    return failed, 1


def plain_byte(i, key):
    """The byte at position i of a plain text: the key byte and zero recur among the others."""
    if i % 5 == 1:
        return key
    if i % 7 == 3:
        return 0
    return (i * 37 + 11) & 0xFF


def reveal_cases(key):
    """name and the bytes a record reveals to, for the named records reveal_string is called on
    besides those of every length."""
    return [
        ("a plain byte equal to the key", bytes([0x61, key, 0x62, key, 0])),
        ("zero bytes inside", b"a\0b\0\0c\0"),
        ("terminator counted", b"abc\0"),
        ("terminator not counted", b"abc"),
    ]


GUARD, FILL = 64, 0x7E
LONGEST = BUFFER_SIZE  # the most a record revealed into main's buffer may count
# Where the output and the record lie, as offsets from a 16-byte boundary: an odd output, and
# a record whose count is not at a boundary. The native runner takes every length at eight
# alignments on the CPU; here each access and write of those calls is watched.
ALIGNMENTS = [(1, 2)]
OUT_AREA = BUFFERS + 0x100
RECORD_AREA = BUFFERS + 0x1000


def reveal_problems(machine, manifest, out, record_address, plain, record=True):
    """Calls reveal_string on a record that reveals to plain, at record_address (written there
    first unless record is False: the file's own), with the output at out between guard bytes;
    returns the problems seen."""
    length = len(plain)
    stored = length.to_bytes(2, "little") + bytes(b ^ manifest["key"] for b in plain)
    if record:
        machine.uc.mem_write(record_address, stored)
    area = out - GUARD, out + length + GUARD
    machine.uc.mem_write(area[0], bytes([FILL]) * (area[1] - area[0]))
    try:
        machine.call(manifest["reveal_string"]["va"], out, record_address,
                     output=(out, out + length))
    except Failure as failure:
        return [str(failure)]
    memory = bytes(machine.uc.mem_read(area[0], area[1] - area[0]))
    problems = differs("revealed", memory[GUARD:GUARD + length], plain)
    if memory[:GUARD] != bytes([FILL]) * GUARD or memory[GUARD + length:] != bytes([FILL]) * GUARD:
        problems.append("a guard byte beside the output changed")
    if bytes(machine.uc.mem_read(record_address, len(stored))) != stored:
        problems.append("the record changed")
    return problems


def check_reveal(subject):
    """reveal_string called at its own address: on records of every length at several
    alignments, on named records and on g_message as the file holds it. Where a call stops at an
    AVX instruction inside reveal_string, that record is left to the runs on the CPU."""
    manifest = subject.manifest
    key = manifest["key"]
    fresh = lambda: Machine(subject.executable, g_message_range(manifest),  # noqa: E731
                            isa=subject.isa, avx_at=subject.avx_at)
    machine = fresh()
    failed = 0

    def problems_of(out, record_address, plain, record=True):
        """The problems of one call, and whether it stopped at an AVX instruction."""
        try:
            return reveal_problems(machine, manifest, out, record_address, plain, record), False
        except Beyond as stop:
            return subject.stop_problems(stop), True

    for out_offset, record_offset in ALIGNMENTS:
        out, record_address = OUT_AREA + out_offset, RECORD_AREA + record_offset
        problems, stopped = [], []
        for length in range(LONGEST + 1):
            plain = bytes(plain_byte(i, key) for i in range(length))
            found, stop = problems_of(out, record_address, plain)
            problems = [f"length {length}: {problem}" for problem in found]
            if problems:  # the first length that fails says enough; the machine starts afresh
                machine = fresh()
                break
            if stop:
                stopped.append(length)
        failed += report(f"reveal_string: every length from 0 to {LONGEST}, output at "
                         f"+{out_offset}, record at +{record_offset}" + (
                             f"; {len(stopped)} lengths, from {stopped[0]}, stop at an AVX "
                             "instruction inside it" if stopped else ""), problems)
    cases = [(f"reveal_string: {name}", OUT_AREA + 1, RECORD_AREA + 2, plain, True)
             for name, plain in reveal_cases(key)]
    cases.append(("reveal_string: g_message, where the file holds it", OUT_AREA + 1,
                  manifest["record"]["va"], manifest["text"].encode() + b"\0", False))
    for name, out, record_address, plain, record in cases:
        problems, stop = problems_of(out, record_address, plain, record)
        failed += report(name + (": stops at an AVX instruction inside it" if stop else ""),
                         problems)
    return failed, len(ALIGNMENTS) + len(cases)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--isa", default=BASE_ISA, choices=(BASE_ISA, AVX2_ISA),
                        help="the instruction set the executable's level may use")
    parser.add_argument("executable")
    parser.add_argument("manifest")
    parser.add_argument("map", help="the linker's map, which says where reveal_string ends")
    args = parser.parse_args()
    subject = Subject.of(args.executable, args.manifest, args.map, args.isa)
    try:
        results = [check_program(subject), check_reveal(subject), check_dispatch(subject)]
    except Failure as failure:  # the file could not be loaded at all
        print(f"FAIL {args.executable}: {failure}")
        return 1
    return summary(sum(f for f, _ in results), sum(t for _, t in results))


if __name__ == "__main__":
    sys.exit(main())
