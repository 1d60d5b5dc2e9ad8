#!/usr/bin/env python3
"""Checks the built executable itself: its headers, imports, sections, the hidden record and the
code that reveals it, read with pefile and objdump rather than with the project's own code."""

import argparse
import re
import subprocess
import sys

import pefile

from known_answer import KEY, MESSAGE, RECORD_LENGTH

IMAGE_BASE = 0x140000000

# "  0x0000000140001500    main": a symbol and its address in the linker's map.
MAP_SYMBOL = re.compile(r"^ {16}0x([0-9a-f]{16}) {16}(\S.*)$")


def read_map(path):
    symbols = {}
    with open(path, encoding="utf-8") as map_file:
        for line in map_file:
            match = MAP_SYMBOL.match(line.rstrip("\n"))
            if match:
                symbols[match.group(2)] = int(match.group(1), 16)
    return symbols


def section_at(pe, address):
    rva = address - pe.OPTIONAL_HEADER.ImageBase
    for section in pe.sections:
        if section.VirtualAddress <= rva < section.VirtualAddress + section.Misc_VirtualSize:
            return section
    return None


def flag(section, name):
    return bool(section.Characteristics & pefile.SECTION_CHARACTERISTICS[name])


def check_format(pe, _args, _symbols):
    yield pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, "PE32+"
    yield pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "AMD64"
    yield (pe.OPTIONAL_HEADER.Subsystem ==
           pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]), "console subsystem"


def check_fixed_base(pe, _args, _symbols):
    yield pe.OPTIONAL_HEADER.ImageBase == IMAGE_BASE, f"image base {IMAGE_BASE:#x}"
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    yield relocations.VirtualAddress == 0 and relocations.Size == 0, "no base-relocation directory"
    yield all(s.Name.rstrip(b"\0") != b".reloc" for s in pe.sections), "no .reloc section"
    yield pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED, "relocations stripped flag set"
    yield not pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMICBASE off"
    yield not pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA off"


def check_imports_and_sections(pe, _args, _symbols):
    dlls = [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    yield dlls == ["KERNEL32.dll"], f"imports KERNEL32.dll alone (found {dlls})"
    tls = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
    yield tls.VirtualAddress == 0 and tls.Size == 0, "no TLS directory"
    both = [s.Name.rstrip(b"\0").decode() for s in pe.sections
            if flag(s, "IMAGE_SCN_MEM_WRITE") and flag(s, "IMAGE_SCN_MEM_EXECUTE")]
    yield not both, f"no section both writable and executable (found {both})"


def check_symbol_table(pe, args, _symbols):
    if args.stripped:
        yield (pe.FILE_HEADER.PointerToSymbolTable == 0 and
               pe.FILE_HEADER.NumberOfSymbols == 0), "no COFF symbol table"


def check_record(pe, _args, symbols):
    address = symbols.get("g_message")
    yield address is not None, "g_message in the map"
    if address is None:
        return
    section = section_at(pe, address)
    yield section is not None, "g_message lies in a section"
    if section is None:
        return
    name = section.Name.rstrip(b"\0").decode()
    yield (flag(section, "IMAGE_SCN_CNT_INITIALIZED_DATA") and flag(section, "IMAGE_SCN_MEM_WRITE")
           and not flag(section, "IMAGE_SCN_MEM_EXECUTE")), \
        f"g_message in initialised, writable, non-executable data ({name})"
    record = pe.get_data(address - IMAGE_BASE, 2 + RECORD_LENGTH)
    length = int.from_bytes(record[:2], "little")
    yield length == RECORD_LENGTH, f"g_message counts {RECORD_LENGTH} bytes (found {length})"
    revealed = bytes(b ^ KEY for b in record[2:])
    yield revealed == MESSAGE.encode() + b"\0", \
        f"g_message reveals to the message and its zero (found {revealed!r})"


def check_no_plain_text(pe, _args, _symbols):
    data = pe.__data__
    yield MESSAGE.encode("ascii") not in data, "message absent as bytes"
    yield MESSAGE.encode("utf-16-le") not in data, "message absent as UTF-16LE"


def check_reveal_call(_pe, args, symbols):
    reveal = [name for name in symbols if name.startswith("reveal_string")]
    yield reveal == ["reveal_string(char*, HiddenString const*)"], \
        f"one reveal_string, neither cloned nor renamed (found {reveal})"
    yield "main" in symbols, "main in the map"
    if len(reveal) != 1 or "main" not in symbols:
        return
    start = symbols["main"]
    stop = min((a for a in symbols.values() if a > start), default=start + 0x1000)
    listing = subprocess.run(
        [args.objdump, "-d", f"--start-address={start:#x}", f"--stop-address={stop:#x}",
         args.executable], check=True, capture_output=True, text=True).stdout
    target = f"{symbols[reveal[0]]:x}"
    calls = re.findall(r"\bcall\s+(?:0x)?([0-9a-f]+)\b", listing)
    yield target in calls, f"main calls reveal_string at 0x{target} (calls: {calls})"


CHECKS = [check_format, check_fixed_base, check_imports_and_sections, check_symbol_table,
          check_record, check_no_plain_text, check_reveal_call]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--stripped", action="store_true",
                        help="the file must carry no COFF symbol table")
    parser.add_argument("executable")
    parser.add_argument("map")
    args = parser.parse_args()

    pe = pefile.PE(args.executable)
    symbols = read_map(args.map)
    failed = 0
    for check in CHECKS:
        for passed, what in check(pe, args, symbols):
            print(f"{'ok  ' if passed else 'FAIL'} {what}")
            failed += not passed
    print(f"{args.executable}: " + (f"{failed} check(s) failed" if failed else "all checks passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
