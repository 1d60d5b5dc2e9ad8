#!/usr/bin/python3
"""Writes the known answer beside the executable: the message, its key, where its record lies,
its decoys and what the file imports. Addresses come from the linker's map and the file's own
headers, a decoy's from where its record lies in the message's section; the build fails if the
record found there does not decode to the message, or if a decoy's record is not there exactly
once. The manifest is held to its JSON Schema where the corpus is written (write_corpus.py)."""

import argparse
import hashlib
import json
import sys
from pathlib import Path

import pefile

from known_answer import matrix, placement
from known_answer.corpus_layout import RUNGS
from known_answer.linker_map import REVEAL_STRING, read_map


def section_holding(pe, rva):
    """The section whose file data hold rva, or None."""
    return next((section for section in pe.sections if section.VirtualAddress <= rva
                 < section.VirtualAddress + min(section.Misc_VirtualSize, section.SizeOfRawData)),
                None)


def section_of(pe, rva):
    """The name of the section whose file data hold rva, or None."""
    section = section_holding(pe, rva)
    return section.Name.rstrip(b"\0").decode() if section else None


def located_decoys(pe, rva, decoys, rung, symbols, executable):
    """Each decoy (key, text), with where its record lies in the section that holds rva, its
    rung, and at the rungs whose code reads the decoys where its reader lies, from the map."""
    section, name = section_holding(pe, rva), section_of(pe, rva)
    data = section.get_data()[:min(section.Misc_VirtualSize, section.SizeOfRawData)]
    found = []
    for key, text in decoys:
        stored = placement.record(text, key)[2]
        at = data.find(stored)
        if at < 0 or data.find(stored, at + 1) >= 0:
            sys.exit(f"{executable}: the decoy of {text[:24]!r} (key {key:#04x}) lies "
                     f"{'nowhere' if at < 0 else 'twice or more'} in {name}")
        decoy_rva = section.VirtualAddress + at
        reader = None
        if rung != "unreferenced":
            if (reader := symbols.get(placement.reader_name(key))) is None:
                sys.exit(f"{executable}: the map names no {placement.reader_name(key)}, the "
                         f"reader of the decoy of {text[:24]!r}")
        found.append({"text": text.decode("utf-8"), "text_hex": text.hex(), "key": key,
                      "length": len(text) + 1,
                      "record": {"va": pe.OPTIONAL_HEADER.ImageBase + decoy_rva, "rva": decoy_rva,
                                 "file_offset": pe.get_offset_from_rva(decoy_rva),
                                 "section": name},
                      "rung": rung, "reader": None if reader is None else {"va": reader}})
    return found


def imports(pe):
    """Each imported DLL with the names of the functions taken from it, as the file lists them."""
    return [{"dll": entry.dll.decode(),
             "functions": [i.name.decode() if i.name else f"#{i.ordinal}" for i in entry.imports]}
            for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--key", required=True, type=lambda text: int(text, 0))
    parser.add_argument("--text-hex", required=True, help="the message's UTF-8 bytes, in hex")
    parser.add_argument("--toolchain", required=True, choices=matrix.toolchain_names())
    parser.add_argument("--compiler", required=True, help="the compiler's version string")
    parser.add_argument("--decoy", action="append", default=[], dest="decoys",
                        type=placement.decoy,
                        help='a decoy the file holds, {"key": ..., "text_hex": ...} (repeated)')
    parser.add_argument("--rung", choices=RUNGS, default=RUNGS[0],
                        help="whether code reads the decoys (by default, nothing does)")
    parser.add_argument("--flag", action="append", default=[], dest="flags",
                        help="a code-shaping option the program was compiled with (repeated)")
    parser.add_argument("executable")
    parser.add_argument("map")
    parser.add_argument("output")
    parser.add_argument("--remove-on-failure", action="store_true",
                        help="where the manifest cannot be written, remove the executable and "
                             "the manifest (as the link's last step, so that the build does not "
                             "take them for done)")
    args = parser.parse_args()
    try:
        write(args)
    except BaseException:
        if args.remove_on_failure:
            for path in (args.executable, args.output):
                Path(path).unlink(missing_ok=True)
        raise


def write(args):
    """Writes the manifest of args.executable into args.output."""
    with open(args.executable, "rb") as executable:
        image = executable.read()
    pe = pefile.PE(data=image, fast_load=False)
    image_base = pe.OPTIONAL_HEADER.ImageBase
    symbols = read_map(args.map, image_base)
    wanted = {"g_message": "g_message", "main": "main", "reveal_string": REVEAL_STRING}
    missing = [name for name in wanted.values() if name not in symbols]
    if missing:
        sys.exit(f"{args.map}: the map names no {', no '.join(missing)}")
    text = bytes.fromhex(args.text_hex)

    va = symbols["g_message"]
    rva = va - image_base
    section = section_of(pe, rva)
    if section is None:
        sys.exit(f"{args.executable}: g_message at {va:#x} lies in no section's file data")
    offset = pe.get_offset_from_rva(rva)
    length = int.from_bytes(image[offset:offset + 2], "little")
    stored = image[offset + 2:offset + 2 + length]
    revealed = bytes(b ^ args.key for b in stored)
    if revealed != text + b"\0":
        # The record's last byte is its terminating zero, enciphered: it is the key it was
        # enciphered with.
        used = f"; its record was enciphered with {stored[-1]:#04x}" if stored else ""
        sys.exit(f"{args.executable}: g_message, deciphered with the key {args.key:#04x}, "
                 f"reveals {revealed[:24]!r}, not the message and its zero{used}")

    manifest = {
        "executable": args.executable.rsplit("/", 1)[-1],
        "text": text.decode("utf-8"),
        "text_hex": text.hex(),
        "key": args.key,
        "length": length,
        "record": {"va": va, "rva": rva, "file_offset": offset, "section": section},
        "decoys": located_decoys(pe, rva, args.decoys, args.rung, symbols, args.executable),
        "main": {"va": symbols[wanted["main"]]},
        "reveal_string": {"va": symbols[wanted["reveal_string"]]},
        "image_base": image_base,
        "imports": imports(pe),
        "sha256": hashlib.sha256(image).hexdigest(),
        "toolchain": args.toolchain,
        "compiler": args.compiler,
        "flags": args.flags,
    }
    with open(args.output, "w", encoding="utf-8") as output:
        json.dump(manifest, output, ensure_ascii=False, indent=2)
        output.write("\n")


if __name__ == "__main__":
    main()
