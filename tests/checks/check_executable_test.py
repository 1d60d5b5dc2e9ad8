#!/usr/bin/python3
"""The file check's reading of where the record lies fails where it should: on a member whose
record lies alone, checked as a placed one; on a placed member, checked as one whose record lies
alone; on a copy of the placed member with text written into the data before its record; on
members with decoys checked at the other rung; and on copies of a member with decoys: one whose
code reads a decoy, one with a decoy under the member's own key, one with a decoy left in plain
text, one whose tables read as text under a decoy's key, one with a decoy where the compiler lays
no record, and more."""

import argparse
import json
import re
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import pefile
from capstone import x86

import check_executable
from broken_copies import (at_dispatcher, constant_index, decoy_record, discardable, room_for,
                           slack)
from known_answer import disassembly
from known_answer.placement import reader_name
from known_answer.program import STRING_CHARACTERS
from outcome import lacking, run_cases, unequal

CHECK = Path(__file__).resolve().parent / "check_executable.py"


def checked(args, executable, map_path, manifest, placed, decoys=None, rung=None):
    """What the file check says of a member, and its status: of its decoys as its manifest gives
    them (each key and text) and at their rung, or as given."""
    answer = json.loads(Path(manifest).read_text("utf-8"))
    if decoys is None:
        decoys = [(d["key"], d["text_hex"]) for d in answer["decoys"]]
    rung = rung or next((d["rung"] for d in answer["decoys"]), None)
    result = subprocess.run(
        [sys.executable, CHECK, "--stripped",
         *(["--placed"] if placed else []),
         *("--decoy=" + json.dumps({"key": f"{k:#04x}", "text_hex": h}) for k, h in decoys),
         *([f"--rung={rung}"] if decoys else []),
         "--key", str(answer["key"]),
         f"--message-hex={answer['text_hex']}", f"--toolchain={answer['toolchain']}",
         *(f"--flag={flag}" for flag in answer["flags"]), "--schemas", args.schemas,
         executable, map_path, manifest], capture_output=True, text=True)
    return result.returncode, result.stdout


def cases(args):
    alone, placed = args.alone, args.placed
    status, said = checked(args, *alone, placed=False)
    yield "a record alone, checked as one: passes", unequal(f"the status ({said})", status, 0)
    status, said = checked(args, *placed, placed=True)
    yield "a placed record, checked as one: passes", unequal(f"the status ({said})", status, 0)
    status, said = checked(args, *alone, placed=True)
    yield "a record alone, checked as placed: fails", (
        unequal("the status", status, 1)
        + lacking("what it says", said, "FAIL g_message among other data of .data, 0 bytes"))
    status, said = checked(args, *placed, placed=False)
    yield "a placed record, checked as alone: fails", (
        unequal("the status", status, 1)
        + lacking("what it says", said, "FAIL g_message alone in .data, at its start"))
    with tempfile.TemporaryDirectory() as work:
        answer = json.loads(Path(placed[2]).read_text("utf-8"))
        data = bytearray(Path(placed[0]).read_bytes())
        # Well inside the tables before the record, which hold 32 bytes at the least.
        at = answer["record"]["file_offset"] - 16
        data[at:at + 4] = b"text"
        copy = Path(work) / "placed-with-text.exe"
        copy.write_bytes(data)
        status, said = checked(args, copy, placed[1], placed[2], placed=True)
        yield "text in the data before a placed record: fails, saying where", (
            unequal("the status", status, 1)
            + lacking("what it says", said, "FAIL the data before g_message holds no run of 4"))
        status, said = checked(args, *args.decoyed, placed=True)
        yield "a member with decoys, checked with them: passes", unequal(
            f"the status ({said})", status, 0)
        yield from rung_cases(args)
        yield from computed_cases(args, Path(work))
        yield from decoy_cases(args, Path(work))
        yield from alignment_cases(args, Path(work))
        yield from pointer_cases(args, Path(work))
        yield from plain_run_cases(args, Path(work))


# Where a run of text can stand in any PE file without changing what it runs: the DOS stub's
# message, "This program cannot be run in DOS mode.", from its fourth byte on.
DOS_STUB_TEXT = 0x4E + 4


def plain_run_cases(args, work):
    """Copies of a member with one 8-byte run of a text written into its DOS stub: of its
    message, and of a decoy's text; each fails the check of the file's bytes."""
    for what, (exe, map_path, manifest), pick, said in (
            ("the message", args.alone, lambda answer: bytes.fromhex(answer["text_hex"]),
             "FAIL no 8-byte run of the message in the file"),
            ("a decoy's text", args.decoyed,
             lambda answer: bytes.fromhex(answer["decoys"][0]["text_hex"]),
             "FAIL no 8-byte run of the decoy")):
        answer = json.loads(Path(manifest).read_text("utf-8"))
        data = bytearray(Path(exe).read_bytes())
        data[DOS_STUB_TEXT:DOS_STUB_TEXT + 8] = pick(answer)[1:9]
        copy = work / "with-a-run.exe"
        copy.write_bytes(data)
        status, output = checked(args, copy, map_path, manifest,
                                 placed=exe == args.decoyed[0])
        yield f"a run of {what} in the DOS stub: fails, saying so", (
            unequal("the status", status, 1) + lacking("what it says", output, said))


def main_reads_the_first_decoy(args, data, answer):
    """data with main's lea of g_message pointed at the first decoy instead."""
    main = answer["main"]["va"]
    found = next((i for i in disassembly.instructions(pefile.PE(args.decoyed[0], fast_load=True),
                                                      main, main + 0x80)
                  if i.id == x86.X86_INS_LEA
                  and disassembly.targets(i) == [answer["record"]["va"]]), None)
    if found is None:
        raise AssertionError(f"main of {args.decoyed[0]} holds no lea of g_message")
    end = found.address + found.size
    at = pefile.PE(data=bytes(data), fast_load=True).get_offset_from_rva(
        end - 4 - answer["image_base"])
    data[at:at + 4] = struct.pack("<i", answer["decoys"][0]["record"]["va"] - end)


def rung_cases(args):
    """The member whose code reads its decoys passes at its rung, and fails at the other; the
    member whose code reads none fails at the rung referenced."""
    status, said = checked(args, *args.referenced, placed=True)
    yield "a member whose code reads its decoys, checked at its rung: passes", unequal(
        f"the status ({said})", status, 0)
    for what, member, rung, fault in (
            ("a member whose code reads its decoys, checked as one whose code reads none",
             args.referenced, "unreferenced", "FAIL no operand of the code points into the decoy"),
            ("a member whose code reads no decoy, checked as one whose code reads them",
             args.decoyed, "referenced", "FAIL the code names the decoy")):
        status, said = checked(args, *member, placed=True, rung=rung)
        yield f"{what}: fails, saying why", (unequal("the status", status, 1)
                                            + lacking("what it says", said, fault))


def quiet_window(answer, before=16):
    """The file offset of 4 bytes of the tables, no decoy's, at least before bytes before the
    record: inside the data placed before it."""
    taken = [(d["record"]["file_offset"] - 1, d["record"]["file_offset"] + len(decoy_record(d)))
             for d in answer["decoys"]]
    at = answer["record"]["file_offset"] - before
    while any(start < at + 5 and at - 1 < end for start, end in taken):
        at -= 1
    return at


def decoy_cases(args, work):
    """Copies of the member with decoys, each with one fault; what the check says of each."""
    exe, map_path, manifest = args.decoyed
    answer = json.loads(Path(manifest).read_text("utf-8"))
    first = answer["decoys"][0]
    decoys = [(d["key"], d["text_hex"]) for d in answer["decoys"]]
    at = first["record"]["file_offset"] + 2
    text = bytes.fromhex(first["text_hex"]) + b"\0"

    def reads(data):
        main_reads_the_first_decoy(args, data, answer)
        return decoys

    def own_key(data):
        data[at:at + len(text)] = bytes(b ^ answer["key"] for b in text)
        return [(answer["key"], first["text_hex"]), *decoys[1:]]

    def plain(data):
        data[at:at + len(text)] = text
        return decoys

    second = answer["decoys"][1]
    second_text = bytes.fromhex(second["text_hex"]) + b"\0"

    def shared_key(data):
        # The second decoy enciphered again with the first's key, which is not the member's.
        where = second["record"]["file_offset"] + 2
        data[where:where + len(second_text)] = bytes(b ^ first["key"] for b in second_text)
        return [decoys[0], (first["key"], second["text_hex"]), *decoys[2:]]

    record = decoy_record(first)

    def twice(data):
        # A second copy of the first decoy's record, in its section, where no record lies.
        where = room_for(data, answer, len(record))
        data[where:where + len(record)] = record
        return decoys

    def loaded_by_its_address(data):
        # mov rax, [the decoy], by its absolute address (moffs64), at the entry point.
        pe = pefile.PE(data=bytes(data), fast_load=True)
        entry = pe.get_offset_from_rva(pe.OPTIONAL_HEADER.AddressOfEntryPoint)
        data[entry:entry + 10] = b"\x48\xa1" + first["record"]["va"].to_bytes(8, "little")
        return decoys

    def pointed_at_unaligned(data):
        where = slack(data, 16) + 1
        data[where:where + 8] = (first["record"]["va"] + 4).to_bytes(8, "little")
        return decoys

    def loud_before(data):
        # A character under the decoy's key, and none as it stands: a check of the bytes as they
        # stand would pass it.
        data[at - 3] = next(b for b in range(1, 256) if b ^ first["key"] in STRING_CHARACTERS
                            and b not in STRING_CHARACTERS)
        return decoys

    def loud_table(data):
        # Four bytes of a table before the record that read "text" under a decoy's key.
        where = quiet_window(answer)
        data[where:where + 4] = bytes(b ^ second["key"] for b in b"text")
        return decoys

    def misaligned(data):
        # The first decoy two bytes on, where GCC, which aligns it by its size, lays no record.
        start = first["record"]["file_offset"]
        data[start:start + len(record) + 2] = bytes(2) + record
        return decoys
    for what, fault, said in (
            ("main reads a decoy", reads, "FAIL no operand of the code points into the decoy"),
            ("code that loads a decoy by its absolute address", loaded_by_its_address,
             "FAIL no operand of the code points into the decoy"),
            ("a decoy under the member's own key", own_key,
             "FAIL each decoy's key is its own, none the message's"),
            ("a decoy left in plain text", plain,
             f"FAIL the decoy {text[:-1][:24]!r} (key {first['key']:#04x}) is absent from the "
             "file as plain bytes"),
            ("two decoys under one key, not the member's", shared_key,
             "FAIL each decoy's key is its own, none the message's"),
            ("a decoy's record twice in its section", twice,
             f"FAIL the decoy {text[:-1][:24]!r} (key {first['key']:#04x}) lies once"),
            ("a pointer into a decoy at an unaligned offset of the data", pointed_at_unaligned,
             "FAIL no pointer in the file's data to the decoy"),
            ("a character under a decoy's key just before its record", loud_before,
             "FAIL the byte before the decoy"),
            ("a table that reads as text under a decoy's key", loud_table,
             f"FAIL the data before g_message holds no run of 4 characters, under a decoy's key "
             f"{second['key']:#04x}"),
            ("a decoy at 2 mod 4, where GCC aligns it to 32", misaligned,
             f"FAIL the decoy {text[:-1][:24]!r} (key {first['key']:#04x}), {len(record)} bytes, "
             "lies at a multiple of 32")):
        data = bytearray(Path(exe).read_bytes())
        given = fault(data)
        copy = work / "faulty.exe"
        copy.write_bytes(data)
        status, output = checked(args, copy, map_path, manifest, placed=True, decoys=given)
        yield f"{what}: fails, saying why", (unequal("the status", status, 1)
                                             + lacking("what it says", output, said))
    yield from a_decoy_straight_after_another_record(args, work, answer, decoys)
    # The first decoy made one of three characters that the file holds in plain anyway, as
    # every file that imports KERNEL32.dll does: too short for strings to report, as a message of
    # that length is, and no fault.
    data = bytearray(Path(exe).read_bytes())
    short = decoy_record({"key": first["key"], "text_hex": b"KER".hex()})
    start = first["record"]["file_offset"]
    data[start:start + len(record)] = short + bytes(len(record) - len(short))
    copy = work / "short-decoy.exe"
    copy.write_bytes(data)
    _, output = checked(args, copy, map_path, manifest, placed=True,
                        decoys=[(first["key"], b"KER".hex()), *decoys[1:]])
    yield "a decoy of three characters that the file holds anyway: not held to its absence", (
        [] if "b'KER'" in output and not re.search(r"^FAIL the decoy b'KER'.* is absent",
                                                    output, re.MULTILINE)
        else [f"holds it to its absence, or checks no such decoy: {output[-800:]!r}"])
    # The same pointer in a section that is never loaded, as debug information names every
    # object where it lies: no reference of the program's.
    data = bytearray(Path(exe).read_bytes())
    where = slack(data, 16) + 1
    pointed_at_unaligned(data)
    discardable(data, where)
    copy = work / "debug-information.exe"
    copy.write_bytes(data)
    _, output = checked(args, copy, map_path, manifest, placed=True)
    yield "a pointer into a decoy in a section never loaded: no reference of the program's", (
        lacking("what it says", output, "ok   no pointer in the file's data to the decoy "
                f"{text[:-1][:24]!r}"))


def moved_in_map(map_path, work, name, by):
    """A copy of the map at map_path, with the symbol name said to lie by bytes further on."""
    text = Path(map_path).read_text("utf-8")
    found = re.search(rf"0x([0-9a-f]{{16}})(\s+){re.escape(name)}$", text, re.MULTILINE)
    if found is None:
        raise AssertionError(f"{map_path} names no {name}")
    moved = f"0x{int(found[1], 16) + by:016x}{found[2]}{name}"
    copy = work / f"moved-{Path(map_path).name}"
    copy.write_text(text[:found.start()] + moved + text[found.end():], "utf-8")
    return copy


def alignment_cases(args, work):
    """The alignment GCC gives a record at each size where it changes; and g_message, moved by
    two bytes to where GCC lays no object of its size: the check fails, saying so."""
    sizes = [("gcc", 15, 2), ("gcc", 16, 16), ("gcc", 31, 16), ("gcc", 32, 32),
             ("gcc", 258, 32), ("clang", 32, 2), ("clang-cl", 258, 2)]
    yield "the alignment of a record of each size, by the compiler's family", [
        f"{family}, {size} bytes: {found}, not {alignment}" for family, size, alignment in sizes
        if (found := check_executable.aligned_as_by_size(family, size)) != alignment]
    exe, map_path, manifest = args.decoyed
    answer = json.loads(Path(manifest).read_text("utf-8"))
    data = bytearray(Path(exe).read_bytes())
    at, size = answer["record"]["file_offset"], 2 + answer["length"]
    data[at:at + size + 2] = bytes(2) + data[at:at + size]
    copy = work / "moved-record.exe"
    copy.write_bytes(data)
    status, output = checked(args, copy, moved_in_map(map_path, work, "g_message", 2), manifest,
                             placed=True)
    yield "g_message two bytes on, where GCC lays no object of its size: fails, saying why", (
        unequal("the status", status, 1)
        + lacking("what it says", output, f"FAIL g_message, {size} bytes, lies at a multiple "
                  "of 16"))


def pointer_cases(args, work):
    """Copies with a pointer where none may be: into a referenced decoy, beside the code's own;
    and at the zero byte that ends a decoy that nothing refers to; and a map that puts a decoy's
    reader a byte past the start of its function."""
    for member, pointed, said in (
            (args.referenced, lambda d: d["record"]["va"] + 4,
             "FAIL the code names the decoy"),
            (args.decoyed, lambda d: d["record"]["va"] + len(decoy_record(d)) - 1,
             "FAIL no pointer in the file's data to the decoy")):
        exe, map_path, manifest = member
        first = json.loads(Path(manifest).read_text("utf-8"))["decoys"][0]
        data = bytearray(Path(exe).read_bytes())
        where = slack(data, 16)
        data[where:where + 8] = pointed(first).to_bytes(8, "little")
        copy = work / "stray-pointer.exe"
        copy.write_bytes(data)
        status, output = checked(args, copy, map_path, manifest, placed=True)
        yield f"a pointer to {pointed(first) - first['record']['va']:#x} into a decoy " \
              f"({first['rung']}): fails, saying why", (
                  unequal("the status", status, 1) + lacking("what it says", output, said))
    exe, map_path, manifest = args.referenced
    first = json.loads(Path(manifest).read_text("utf-8"))["decoys"][0]
    reader = reader_name(first["key"])
    status, output = checked(args, exe, moved_in_map(map_path, work, reader, 1), manifest,
                             placed=True)
    yield "a decoy's reader a byte past its function's start: fails, saying why", (
        unequal("the status", status, 1)
        + ([] if re.search(rf"^FAIL .* has its reader, {reader}, where a function of the code "
                           "starts$", output, re.MULTILINE)
           else [f"does not say that {reader} starts no function: {output[-600:]!r}"]))


def computed_cases(args, work):
    """The member whose dispatcher reaches every record passes at its rung and fails at
    referenced; the member whose code reads its decoys behind a flag fails at computed; and
    copies of the first fail: its dispatcher's index made a constant of its code, and its
    dispatcher made a call of reveal_string on g_message by their addresses."""
    status, said = checked(args, *args.computed, placed=True)
    yield "a member whose dispatcher reaches every record, checked at its rung: passes", unequal(
        f"the status ({said})", status, 0)
    for what, member, rung, fault in (
            ("a member whose dispatcher reaches every record, checked as one whose code reads "
             "its decoys behind a flag", args.computed, "referenced", "FAIL the code names the "
             "decoy"),
            ("a member whose code reads its decoys behind a flag, checked as one whose "
             "dispatcher reaches every record", args.referenced, "computed",
             "FAIL one pointer of the data points into g_message")):
        status, said = checked(args, *member, placed=True, rung=rung)
        yield f"{what}: fails, saying why", (unequal("the status", status, 1)
                                            + lacking("what it says", said, fault))
    exe, map_path, manifest = args.computed
    answer = json.loads(Path(manifest).read_text("utf-8"))
    direct = (b"\x48\xba" + answer["record"]["va"].to_bytes(8, "little")
              + b"\x48\xb8" + answer["reveal_string"]["va"].to_bytes(8, "little") + b"\xff\xe0")
    for what, code, faults in (
            ("its dispatcher's index a constant of its code",
             constant_index(Path(exe).read_bytes(), answer),
             ["FAIL the code names the table at its start alone"]),
            ("its dispatcher a jump to reveal_string with g_message, by their addresses", direct,
             ["FAIL the code names no reader: reveal_string",
              "FAIL no operand of the code points into g_message"])):
        data = bytearray(Path(exe).read_bytes())
        at_dispatcher(data, answer, map_path, code)
        copy = work / "dispatcher.exe"
        copy.write_bytes(data)
        status, said = checked(args, copy, map_path, manifest, placed=True)
        yield f"a member with {what}: fails, saying why", (
            unequal("the status", status, 1)
            + [problem for fault in faults for problem in lacking("what it says", said, fault)])


def a_decoy_straight_after_another_record(args, work, answer, decoys):
    """A copy in which one decoy's record is moved to end just before another's, as a compiler
    may lay two records side by side: the byte before the second is the first's enciphered
    zero, which is no table's byte, and the check takes it."""
    exe, map_path, manifest = args.decoyed
    records = [(answer["record"]["file_offset"], 2 + len(bytes.fromhex(answer["text_hex"])) + 1),
               *((d["record"]["file_offset"], len(decoy_record(d))) for d in answer["decoys"])]
    for moved in answer["decoys"]:
        record = decoy_record(moved)
        for second in answer["decoys"]:
            start = second["record"]["file_offset"] - len(record)
            if second is moved or any(at < second["record"]["file_offset"] and at + length > start
                                      for at, length in records):
                continue
            data = bytearray(Path(exe).read_bytes())
            old = moved["record"]["file_offset"]
            data[old:old + len(record)] = bytes(len(record))
            data[start:start + len(record)] = record
            copy = work / "side-by-side.exe"
            copy.write_bytes(data)
            _, output = checked(args, copy, map_path, manifest, placed=True, decoys=decoys)
            text = bytes.fromhex(second["text_hex"])
            yield "a decoy straight after another record: its byte before is that record's end", (
                lacking("what it says", output, f"ok   the byte before the decoy {text[:24]!r}"))
            return
    raise AssertionError("no decoy has room before it for another's record")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--schemas", required=True)
    parser.add_argument("--alone", nargs=3, required=True, metavar=("EXE", "MAP", "MANIFEST"),
                        help="an optimised member whose record lies alone")
    parser.add_argument("--placed", nargs=3, required=True, metavar=("EXE", "MAP", "MANIFEST"),
                        help="an optimised placed member")
    parser.add_argument("--decoyed", nargs=3, required=True, metavar=("EXE", "MAP", "MANIFEST"),
                        help="an optimised member with decoys that nothing refers to")
    parser.add_argument("--referenced", nargs=3, required=True,
                        metavar=("EXE", "MAP", "MANIFEST"),
                        help="an optimised member whose code reads its decoys")
    parser.add_argument("--computed", nargs=3, required=True, metavar=("EXE", "MAP", "MANIFEST"),
                        help="an optimised member whose dispatcher reaches every record")
    return run_cases(cases(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
