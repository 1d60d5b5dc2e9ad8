#!/usr/bin/env python3
"""Checks the built executable itself: its headers, imports, sections, the hidden record, the
code that reveals it and the manifest beside it, read with pefile and objdump rather than with the
project's own code."""

import argparse
import hashlib
import json
import re
import subprocess
import sys
from pathlib import Path

import pefile

# The build's own map reader and the program's facts; the file itself is read with pefile and
# objdump, and nothing here is taken from what wrote the manifest or the placed data it checks.
from linker_map import REVEAL_STRING, read_map
from program import IMAGE_BASE, PLAIN_RUN, SHORTEST_STRING, STRING_CHARACTERS

from outcome import report, summary


def imported(pe):
    """Each DLL the import directory names, with its functions by name (#ordinal where it has
    none), in the file's order."""
    return [{"dll": entry.dll.decode(),
             "functions": [f.name.decode() if f.name else f"#{f.ordinal}" for f in entry.imports]}
            for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def section_at(pe, address):
    rva = address - pe.OPTIONAL_HEADER.ImageBase
    for section in pe.sections:
        if section.VirtualAddress <= rva < section.VirtualAddress + section.Misc_VirtualSize:
            return section
    return None


def flag(section, name):
    return bool(section.Characteristics & pefile.SECTION_CHARACTERISTICS[name])


def name_of(section):
    return section.Name.rstrip(b"\0").decode()


def function_end(pe, address):
    """Where the function at address ends, from the file's exception directory."""
    rva = address - pe.OPTIONAL_HEADER.ImageBase
    for entry in getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", []):
        if entry.struct.BeginAddress == rva:
            return entry.struct.EndAddress + pe.OPTIONAL_HEADER.ImageBase
    return None


def starts_function(pe, address):
    """Whether a function starts at address: an entry of the exception directory begins there,
    or, for a leaf function that needs none (as Clang leaves them), none covers it."""
    rva = address - pe.OPTIONAL_HEADER.ImageBase
    entries = [entry.struct for entry in getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", [])]
    return (any(entry.BeginAddress == rva for entry in entries)
            or not any(entry.BeginAddress <= rva < entry.EndAddress for entry in entries))


def calls_from(pe, objdump, executable, address):
    """The addresses that the function at address calls directly, as objdump disassembles it."""
    end = function_end(pe, address)
    if end is None:
        return []
    listing = subprocess.run(
        [objdump, "-d", f"--start-address={address:#x}", f"--stop-address={end:#x}", executable],
        check=True, capture_output=True, text=True).stdout
    return [int(target, 16) for target in re.findall(r"\bcall\s+(?:0x)?([0-9a-f]+)\b", listing)]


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
    dlls = [entry["dll"] for entry in imported(pe)]
    yield dlls == ["KERNEL32.dll"], f"imports KERNEL32.dll alone (found {dlls})"
    # The GNU ABI keeps the import tables in .idata, the MSVC ABI in .rdata with no .idata.
    table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
    section = section_at(pe, pe.OPTIONAL_HEADER.ImageBase + table.VirtualAddress)
    where = name_of(section) if section else None
    idata = [name_of(s) for s in pe.sections if name_of(s) == ".idata"]
    yield (where in (".idata", ".rdata") and not flag(section, "IMAGE_SCN_MEM_EXECUTE")
           and idata in ([where], [])), \
        f"import tables in .idata, or in .rdata with no .idata (found in {where}; {idata})"
    tls = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
    yield tls.VirtualAddress == 0 and tls.Size == 0, "no TLS directory"
    both = [name_of(s) for s in pe.sections
            if flag(s, "IMAGE_SCN_MEM_WRITE") and flag(s, "IMAGE_SCN_MEM_EXECUTE")]
    yield not both, f"no section both writable and executable (found {both})"


def check_symbol_table(pe, args, _symbols):
    if args.stripped:
        yield (pe.FILE_HEADER.PointerToSymbolTable == 0 and
               pe.FILE_HEADER.NumberOfSymbols == 0), "no COFF symbol table"


def check_record(pe, args, symbols):
    """g_message, where the map puts it: in writable initialised data, counting the message and
    its zero, each byte enciphered with the key."""
    address = symbols.get("g_message")
    yield address is not None, "g_message in the map"
    if address is None:
        return
    section = section_at(pe, address)
    yield section is not None, "g_message lies in a section"
    if section is None:
        return
    yield (flag(section, "IMAGE_SCN_CNT_INITIALIZED_DATA") and flag(section, "IMAGE_SCN_MEM_WRITE")
           and not flag(section, "IMAGE_SCN_MEM_EXECUTE")), \
        f"g_message in initialised, writable, non-executable data ({name_of(section)})"
    expected = args.message + b"\0"
    record = pe.get_data(address - IMAGE_BASE, 2 + len(expected))
    length = int.from_bytes(record[:2], "little")
    yield length == len(expected), f"g_message counts {len(expected)} bytes (found {length})"
    revealed = bytes(b ^ args.key for b in record[2:])
    yield revealed == expected, \
        f"g_message reveals to the message and its zero (found {revealed!r})"


def check_placement(pe, args, symbols):
    """Where g_message lies in its section: alone at its start, as the program keeps it; or,
    placed, among other data before and after it, which holds no text that strings would report,
    plain or enciphered with the key. Zero bytes after the last of the data are the section's
    fill."""
    address = symbols.get("g_message")
    section = section_at(pe, address) if address is not None else None
    if section is None:
        return
    data = section.get_data()[:min(section.Misc_VirtualSize, section.SizeOfRawData)]
    start = address - IMAGE_BASE - section.VirtualAddress
    end = start + 2 + len(args.message) + 1
    before, after = data[:start], data[end:].rstrip(b"\0")
    if not args.placed:
        yield not before and not after, \
            f"g_message alone in {name_of(section)}, at its start (found {len(before)} bytes " \
            f"before it and {len(after)} after it)"
        return
    yield before and after, \
        f"g_message among other data of {name_of(section)}, {len(before)} bytes before it and " \
        f"{len(after)} after it"
    for where, part, offset in (("before", before, 0), ("after", after, end)):
        found = [f"{length} at +{offset + at:#x}, {view}"
                 for at, length, view in string_runs(part, args.key)]
        yield not found, f"the data {where} g_message holds no run of {SHORTEST_STRING} " \
                         f"characters, plain or enciphered (found {found})"


STRING_RUN = re.compile(b"[" + b"".join(re.escape(bytes([c])) for c in sorted(STRING_CHARACTERS))
                        + b"]{%d,}" % SHORTEST_STRING)


def string_runs(data, key):
    """Where strings would report a run in data, as it stands or XORed with key: (offset, length,
    "plain" or "enciphered") for each. A run of zero bytes alone is the section's fill, which XORed
    with a key that is a character gives that character over and over."""
    return [(run.start(), run.end() - run.start(), view)
            for view, mask in (("plain", 0), ("enciphered", key))
            for run in STRING_RUN.finditer(bytes(byte ^ mask for byte in data))
            if any(data[run.start():run.end()])]


def pdb_names(pe):
    """The PDB files the debug directory names (LLD's GNU debug builds carry a CodeView record
    that names none, for its build id alone)."""
    names = [entry.entry.PdbFileName.rstrip(b"\0").decode()
             for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
             if entry.entry is not None and hasattr(entry.entry, "PdbFileName")]
    return [name for name in names if name]


def pdb_path(pe, args):
    names = pdb_names(pe)
    if not names:
        return None
    return Path(args.pdb) if args.pdb else Path(args.executable).with_name(names[0])


def check_debug_information(pe, args, _symbols):
    names = pdb_names(pe)
    if not names:
        yield not (args.pdb and Path(args.pdb).exists()), "names no PDB, and none lies beside it"
        return
    yield len(names) == 1 and not re.search(r"[/\\:]", names[0]), \
        f"names its PDB by the file name alone (found {names})"
    yield pdb_path(pe, args).is_file(), f"the PDB it names lies at {pdb_path(pe, args)}"


def check_no_plain_text(pe, args, _symbols):
    if len(args.message) < SHORTEST_STRING:
        print(f"--   message of {len(args.message)} bytes: too short to look for")
        return
    files = {"the file": pe.__data__}
    pdb = pdb_path(pe, args)
    if pdb and pdb.is_file():
        files["the PDB"] = pdb.read_bytes()
    wide = args.message.decode("utf-8").encode("utf-16-le")
    runs = {args.message[i:i + PLAIN_RUN] for i in range(len(args.message) - PLAIN_RUN + 1)}
    for where, data in files.items():
        yield args.message not in data, f"message absent from {where} as bytes"
        yield wide not in data, f"message absent from {where} as UTF-16LE"
        found = sorted(run for run in runs if run in data)
        yield not found, f"no {PLAIN_RUN}-byte run of the message in {where} (found {found})"


def check_reveal_call(pe, args, symbols):
    reveal = [name for name in symbols if "reveal_string" in name]
    yield reveal == [REVEAL_STRING], \
        f"one reveal_string, neither cloned nor renamed (found {reveal})"
    yield "main" in symbols, "main in the map"
    if len(reveal) != 1 or "main" not in symbols:
        return
    for name, address in (("main", symbols["main"]), ("reveal_string", symbols[REVEAL_STRING])):
        section = section_at(pe, address)
        yield (section is not None and flag(section, "IMAGE_SCN_CNT_CODE")
               and starts_function(pe, address)), f"{name} starts a function in the code section"
    calls = calls_from(pe, args.objdump, args.executable, symbols["main"])
    yield symbols[REVEAL_STRING] in calls, \
        f"main calls reveal_string at {symbols[REVEAL_STRING]:#x} " \
        f"(calls: {[hex(c) for c in calls]})"


def check_manifest(pe, args, symbols):
    """Every field of the manifest, against the file, its map and what the build was given."""
    with open(args.manifest, encoding="utf-8") as manifest_file:
        manifest = json.load(manifest_file)
    # The schema whole is held to every manifest of the corpus at once (corpus.contents), as
    # jsonschema takes a fifth of a second to import; here, the fields it names.
    with open(f"{args.schemas}/manifest.schema.json", encoding="utf-8") as schema_file:
        fields = set(json.load(schema_file)["properties"])
    odd = sorted(fields ^ set(manifest))
    yield not odd, f"manifest holds the fields its schema names and no others {odd}"
    if odd:
        return
    base = pe.OPTIONAL_HEADER.ImageBase
    yield manifest["executable"] == args.executable.rsplit("/", 1)[-1], "manifest names the file"
    yield (manifest["text"] == args.message.decode("utf-8")
           and manifest["text_hex"] == args.message.hex()), "manifest text is the message"
    yield manifest["key"] == args.key, f"manifest key is {args.key:#x}"
    yield manifest["length"] == len(args.message) + 1, "manifest length counts text and zero"
    yield manifest["image_base"] == base, f"manifest image base is {base:#x}"

    record = manifest["record"]
    section = section_at(pe, record["va"])
    yield record["va"] == symbols.get("g_message"), "record va is g_message's in the map"
    yield record["rva"] == record["va"] - base, "record rva is its va less the image base"
    yield section is not None and name_of(section) == record["section"], \
        f"record section is {name_of(section) if section else None}"
    yield pe.get_offset_from_rva(record["rva"]) == record["file_offset"], \
        "record file offset agrees with the section table"
    for name, symbol in (("main", "main"), ("reveal_string", REVEAL_STRING)):
        yield manifest[name]["va"] == symbols.get(symbol), f"{name} va is the map's"

    yield manifest["toolchain"] == args.toolchain, f"manifest toolchain is {args.toolchain}"
    yield manifest["flags"] == args.flags, f"manifest flags are {args.flags}"
    yield bool(manifest["compiler"].strip()), "manifest names the compiler"
    listed = imported(pe)
    yield manifest["imports"] == listed, f"manifest imports are the file's ({listed})"
    with open(args.executable, "rb") as executable:
        digest = hashlib.sha256(executable.read()).hexdigest()
    yield manifest["sha256"] == digest, "manifest sha256 is the file's"


CHECKS = [check_format, check_fixed_base, check_imports_and_sections, check_symbol_table,
          check_record, check_placement, check_debug_information, check_no_plain_text,
          check_reveal_call,
          check_manifest]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--stripped", action="store_true",
                        help="the file must carry no COFF symbol table")
    parser.add_argument("--placed", action="store_true",
                        help="the record must lie among other data; by default, alone")
    parser.add_argument("--key", required=True, type=lambda text: int(text, 0))
    parser.add_argument("--message-hex", required=True, dest="message", type=bytes.fromhex,
                        help="the message's UTF-8 bytes, in hex")
    parser.add_argument("--toolchain", required=True)
    parser.add_argument("--flag", action="append", default=[], dest="flags",
                        help="a code-shaping option the manifest must list (repeated)")
    parser.add_argument("--schemas", required=True, help="the directory of the JSON Schemas")
    parser.add_argument("--pdb", help="where the PDB the file names lies (by default beside it)")
    parser.add_argument("executable")
    parser.add_argument("map")
    parser.add_argument("manifest")
    args = parser.parse_args()

    pe = pefile.PE(args.executable)
    symbols = read_map(args.map, pe.OPTIONAL_HEADER.ImageBase)
    failed = total = 0
    for check in CHECKS:
        for passed, what in check(pe, args, symbols):
            failed += report(what, [] if passed else [f"not so in {args.executable}"])
            total += 1
    return summary(failed, total)


if __name__ == "__main__":
    sys.exit(main())
