#!/usr/bin/env python3
"""Writes the known answer beside the executable: the message, its key, where its record lies
and what the file imports. Addresses come from the linker's map and the file's own headers; the
build fails if the record found there does not decode to the message, or if the manifest does
not match its JSON Schema."""

import argparse
import hashlib
import json
import re
import struct
import sys

from schema import schema_problems

# A symbol and its address in the linker's map: GNU ld gives the address,
# "                0x0000000140001000                main", and LLD the address less the image
# base, "00001000 00000000     0                 main".
GNU_SYMBOL = re.compile(r"^ {16}0x([0-9a-f]{16}) {16}(\S.*?)(?: = 0x[0-9a-f]+)?$")
LLD_SYMBOL = re.compile(r"^([0-9a-f]{8,16}) [0-9a-f]{8,16} +[0-9]+ {17}(\S.*)$")
REVEAL_STRING = "reveal_string(char*, HiddenString const*)"


def read_map(path, image_base):
    """Each symbol of the map with its address."""
    symbols = {}
    with open(path, encoding="utf-8") as map_file:
        for line in map_file:
            line = line.rstrip("\n")
            if match := GNU_SYMBOL.match(line):
                symbols[match.group(2)] = int(match.group(1), 16)
            elif match := LLD_SYMBOL.match(line):
                symbols[match.group(2)] = image_base + int(match.group(1), 16)
    return symbols


def read_image_base(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    return struct.unpack_from("<Q", image, pe + 24 + 24)[0]  # PE32+: 24 bytes into the header


def read_sections(image):
    """The section table: (name, rva, virtual size, file offset, size in the file) each."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, optional_size = struct.unpack_from("<2xH12xH", image, pe + 4)
    table = pe + 24 + optional_size
    sections = []
    for i in range(count):
        name, size, rva, raw_size, raw_offset = struct.unpack_from("<8s4I", image, table + 40 * i)
        sections.append((name.rstrip(b"\0").decode(), rva, size, raw_offset, raw_size))
    return sections


def file_offset(sections, rva):
    for name, start, size, raw_offset, raw_size in sections:
        if start <= rva < start + min(size, raw_size):
            return name, raw_offset + rva - start
    raise ValueError(f"RVA {rva:#x} lies in no section's file data")


def offset_of(sections, rva):
    return file_offset(sections, rva)[1]


def c_string(image, offset):
    return image[offset:image.index(b"\0", offset)].decode()


def read_imports(image, sections):
    """Each imported DLL with the names of the functions taken from it, as the file lists them."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    # PE32+: the data directories start 112 bytes into the optional header; imports are the second.
    directory = struct.unpack_from("<I", image, pe + 24 + 112 + 8)[0]
    imports = []
    descriptor = offset_of(sections, directory)
    while True:
        lookup, _, _, name, thunks = struct.unpack_from("<5I", image, descriptor)
        if name == 0:
            return imports
        functions = []
        entry = offset_of(sections, lookup or thunks)
        while (value := struct.unpack_from("<Q", image, entry)[0]) != 0:
            if value >> 63:
                functions.append(f"#{value & 0xFFFF}")  # imported by ordinal
            else:  # a hint of two bytes, then the name
                functions.append(c_string(image, offset_of(sections, (value & 0x7FFFFFFF) + 2)))
            entry += 8
        imports.append({"dll": c_string(image, offset_of(sections, name)), "functions": functions})
        descriptor += 20


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--key", required=True, type=lambda text: int(text, 0))
    parser.add_argument("--text-hex", required=True, help="the message's UTF-8 bytes, in hex")
    parser.add_argument("--toolchain", required=True, choices=("gcc", "clang"))
    parser.add_argument("--compiler", required=True, help="the compiler's version string")
    parser.add_argument("--flag", action="append", default=[], dest="flags",
                        help="a code-shaping option the program was compiled with (repeated)")
    parser.add_argument("--schema", required=True, help="the manifest's JSON Schema")
    parser.add_argument("executable")
    parser.add_argument("map")
    parser.add_argument("output")
    args = parser.parse_args()

    with open(args.executable, "rb") as executable:
        image = executable.read()
    image_base = read_image_base(image)
    symbols = read_map(args.map, image_base)
    sections = read_sections(image)
    text = bytes.fromhex(args.text_hex)

    va = symbols["g_message"]
    section, offset = file_offset(sections, va - image_base)
    length = struct.unpack_from("<H", image, offset)[0]
    revealed = bytes(b ^ args.key for b in image[offset + 2:offset + 2 + length])
    if revealed != text + b"\0":
        sys.exit(f"{args.executable}: g_message reveals {revealed!r}, not the message and its zero")

    manifest = {
        "executable": args.executable.rsplit("/", 1)[-1],
        "text": text.decode("utf-8"),
        "text_hex": text.hex(),
        "key": args.key,
        "length": length,
        "record": {"va": va, "rva": va - image_base, "file_offset": offset, "section": section},
        "main": {"va": symbols["main"]},
        "reveal_string": {"va": symbols[REVEAL_STRING]},
        "image_base": image_base,
        "imports": read_imports(image, sections),
        "sha256": hashlib.sha256(image).hexdigest(),
        "toolchain": args.toolchain,
        "compiler": args.compiler,
        "flags": args.flags,
    }
    problems = schema_problems(args.schema, manifest)
    if problems:
        sys.exit(f"{args.output}: the manifest does not match its schema: " + "; ".join(problems))
    with open(args.output, "w", encoding="utf-8") as output:
        json.dump(manifest, output, ensure_ascii=False, indent=2)
        output.write("\n")


if __name__ == "__main__":
    main()
