#!/usr/bin/python3
"""Checks the built executable itself: its headers, imports, sections, the hidden record, the
code that reveals it and the manifest beside it, read with pefile and capstone rather than with
the code that built them."""

import argparse
import hashlib
import json
import re
import sys
from pathlib import Path

import pefile

# The build's own map reader and the program's facts; the file itself is read with pefile and
# capstone (the package's one reader of the code), and nothing here is taken from what wrote the
# manifest or the placed data it checks.
from known_answer import disassembly, matrix
from known_answer.corpus_layout import RUNGS
from known_answer.linker_map import REVEAL_STRING, read_map
from known_answer.placement import decoy, reader_name
from known_answer.program import IMAGE_BASE, PLAIN_RUN, SHORTEST_STRING, STRING_CHARACTERS

from outcome import mismatch, report, summary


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


def calls_from(pe, address):
    """The addresses that the function at address calls directly."""
    end = function_end(pe, address)
    return [] if end is None else disassembly.calls(pe, address, end)


# Each check yields its cases: (what, found, expected), which passes where what was found is what
# was expected, or (what, found, expected, passed) where expected is a rule rather than a value.


def check_format(pe, _args, _symbols):
    yield "PE32+", hex(pe.OPTIONAL_HEADER.Magic), hex(pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
    yield ("AMD64", hex(pe.FILE_HEADER.Machine),
           hex(pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]))
    yield ("console subsystem", pe.OPTIONAL_HEADER.Subsystem,
           pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])


def check_fixed_base(pe, _args, _symbols):
    yield f"image base {IMAGE_BASE:#x}", hex(pe.OPTIONAL_HEADER.ImageBase), hex(IMAGE_BASE)
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    yield ("no base-relocation directory", (relocations.VirtualAddress, relocations.Size),
           (0, 0))
    yield ("no .reloc section", [name_of(s) for s in pe.sections if name_of(s) == ".reloc"], [])
    yield ("relocations stripped flag set", bool(pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED),
           True)
    yield ("DYNAMICBASE off", bool(pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE),
           False)
    yield ("HIGH_ENTROPY_VA off",
           bool(pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA), False)


def check_imports_and_sections(pe, _args, _symbols):
    yield ("imports KERNEL32.dll alone", [entry["dll"] for entry in imported(pe)],
           ["KERNEL32.dll"])
    # The GNU ABI keeps the import tables in .idata, the MSVC ABI in .rdata with no .idata.
    table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
    section = section_at(pe, pe.OPTIONAL_HEADER.ImageBase + table.VirtualAddress)
    where = name_of(section) if section else None
    idata = [name_of(s) for s in pe.sections if name_of(s) == ".idata"]
    executable = section is not None and flag(section, "IMAGE_SCN_MEM_EXECUTE")
    yield ("import tables in .idata, or in .rdata with no .idata",
           f"in {where}{', executable' if executable else ''}, .idata sections {idata}",
           "in .idata, or in .rdata with no .idata, not executable",
           where in (".idata", ".rdata") and not executable and idata in ([where], []))
    tls = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
    yield "no TLS directory", (tls.VirtualAddress, tls.Size), (0, 0)
    yield ("no section both writable and executable",
           [name_of(s) for s in pe.sections
            if flag(s, "IMAGE_SCN_MEM_WRITE") and flag(s, "IMAGE_SCN_MEM_EXECUTE")], [])


def check_symbol_table(pe, args, _symbols):
    if args.stripped:
        yield ("no COFF symbol table",
               (pe.FILE_HEADER.PointerToSymbolTable, pe.FILE_HEADER.NumberOfSymbols), (0, 0))


def check_record(pe, args, symbols):
    """g_message, where the map puts it: in writable initialised data, counting the message and
    its zero, each byte enciphered with the key."""
    address = symbols.get("g_message")
    yield "g_message in the map", address is not None, True
    if address is None:
        return
    section = section_at(pe, address)
    yield "g_message lies in a section", section is not None, True
    if section is None:
        return
    kinds = {"initialised": flag(section, "IMAGE_SCN_CNT_INITIALIZED_DATA"),
             "writable": flag(section, "IMAGE_SCN_MEM_WRITE"),
             "executable": flag(section, "IMAGE_SCN_MEM_EXECUTE")}
    yield (f"g_message in initialised, writable, non-executable data ({name_of(section)})",
           kinds, {"initialised": True, "writable": True, "executable": False})
    expected = args.message + b"\0"
    record = pe.get_data(address - IMAGE_BASE, 2 + len(expected))
    yield (f"g_message counts {len(expected)} bytes", int.from_bytes(record[:2], "little"),
           len(expected))
    yield ("g_message reveals to the message and its zero",
           bytes(b ^ args.key for b in record[2:]), expected)


def decoy_record(key, text):
    """The bytes of a decoy's record: its count, then its text and zero XOR its key."""
    return len(text + b"\0").to_bytes(2, "little") + bytes(b ^ key for b in text + b"\0")


def decoys_found(pe, args, symbols):
    """Each decoy asked for, with the address of its record in g_message's section, where it
    lies there exactly once, or None."""
    address = symbols.get("g_message")
    section = section_at(pe, address) if address is not None else None
    if section is None:
        return [(key, text, None) for key, text in args.decoys]
    data = section.get_data()[:min(section.Misc_VirtualSize, section.SizeOfRawData)]
    found = []
    for key, text in args.decoys:
        stored = decoy_record(key, text)
        at = data.find(stored)
        once = at >= 0 and data.find(stored, at + 1) < 0
        found.append((key, text, IMAGE_BASE + section.VirtualAddress + at if once else None))
    return found


def check_decoys(pe, args, symbols):
    """The decoys: each a record that lies once in g_message's section, among the placed data,
    its key apart from the message's and from the other decoys', its text in no plain form in
    the file. At the rung unreferenced, nothing of the file points at it: no operand of the
    code, no pointer in any section's data. At referenced, the code names its start, as it names
    g_message's (directly, or through a pointer that it names), nothing else points into it, and
    its reader is a function of the code. At computed, its reader is a function of the code, and
    check_entries holds it and g_message alike to the table that reaches them."""
    if not args.decoys:
        return
    yield "decoys lie only among placed data", args.placed, True
    keys = [args.key] + [key for key, _ in args.decoys]
    yield ("each decoy's key is its own, none the message's", [hex(k) for k in keys],
           "keys each once", len(set(keys)) == len(keys))
    found = decoys_found(pe, args, symbols)
    code = disassembly.referenced(pe)
    # As bytes: pefile's memory map finds no needle of more than one byte with in.
    image = bytes(pe.__data__)
    # Where each record ends: the compiler may lay one record straight after another, whose
    # enciphered zero then stands before it, as it may before the message's own.
    record_ends = {address + 2 + len(text) for _, text, address in found if address is not None}
    if (message := symbols.get("g_message")) is not None:
        record_ends.add(message + 2 + len(args.message))
    for key, text, address in found:
        what = f"the decoy {text[:24]!r} (key {key:#04x})"
        yield (f"{what} lies once, enciphered, in g_message's section",
               address is not None, True)
        # A text shorter than strings reports is in any file by chance, as the message's is.
        if len(text) >= SHORTEST_STRING:
            yield f"{what} is absent from the file as plain bytes", image.find(text), -1
        runs = {text[i:i + PLAIN_RUN] for i in range(len(text) - PLAIN_RUN + 1)}
        yield (f"no {PLAIN_RUN}-byte run of {what} in the file",
               sorted(run for run in runs if run in image), [])
        if address is None:
            continue
        # A decoy at its section's start has no byte before it: nothing joins its count.
        section = section_at(pe, address)
        before = (pe.get_data(address - IMAGE_BASE - 1, 1)[0]
                  if address > IMAGE_BASE + section.VirtualAddress else 0)
        yield (f"the byte before {what} is fill, another record's end or no character under its "
               "key, so that no table's byte joins a run with its count", f"{before:#04x}",
               "fill, a record's end or no character", before == 0
               or address - 1 in record_ends or before ^ key not in STRING_CHARACTERS)
        span = range(address, address + 2 + len(text) + 1)
        named = sorted(hex(a) for a in code if a in span)
        # Debug information, which is never loaded, names every object where it lies, the
        # message's too: it is no reference of the program's.
        pointers = [(f"{name_of(section)}+{i:#x}", IMAGE_BASE + section.VirtualAddress + i,
                     value)
                    for section in pe.sections if not flag(section, "IMAGE_SCN_MEM_DISCARDABLE")
                    for i, value in data_words(section)
                    if value in span and IMAGE_BASE + section.VirtualAddress + i not in span]
        reader = symbols.get(reader_name(key))
        if args.rung == "unreferenced":
            yield f"no operand of the code points into {what} at {address:#x}", named, []
            yield f"no pointer in the file's data to {what}", [p for p, _, _ in pointers], []
            yield f"the map names no reader of {what}", reader, None
            continue
        if args.rung == "computed":
            yield (f"{what} has its reader, {reader_name(key)}, where a function of the code "
                   "starts", reader is not None and starts_function(pe, reader)
                   and flag(section_at(pe, reader), "IMAGE_SCN_CNT_CODE"), True)
            continue
        # Named as the code names g_message: at its start, by an operand or through a pointer
        # that an operand names (Clang's .refptr, for an object of another source).
        through = [where for where, at, value in pointers if value == address and at in code]
        yield (f"the code names {what} at its start, {address:#x}, directly or through a "
               "pointer it names, and nothing else points into it",
               {"operands": named, "pointers": [p for p, _, _ in pointers]},
               "an operand or named pointer at its start, and nothing else",
               set(named) <= {hex(address)} and bool(named or through)
               and len(through) == len(pointers))
        yield (f"{what} has its reader, {reader_name(key)}, where a function of the code "
               "starts", reader is not None and starts_function(pe, reader)
               and flag(section_at(pe, reader), "IMAGE_SCN_CNT_CODE"), True)


def pointers_into(pe, start, end):
    """(address, value) of each 8 bytes of the file's loaded data, at any offset, whose value lies
    in [start, end); debug information, never loaded, names every object and is no pointer of
    the program's."""
    return [(IMAGE_BASE + section.VirtualAddress + i, value) for section in pe.sections
            if not flag(section, "IMAGE_SCN_MEM_DISCARDABLE")
            for i, value in data_words(section) if start <= value < end]


def check_entries(pe, args, symbols):
    """At the rung computed: every record, g_message and each decoy, is reached the same way,
    through one table of entries, each 8 bytes of its reader's address and 8 of its record's, in
    read-only data. Each record and each reader is pointed at by its entry alone, the record at
    its start; the code names neither a record nor a reader (so calls none directly) and names
    the table at its start alone, directly or through a pointer it names: nothing in the code
    singles out one entry."""
    message = symbols.get("g_message")
    if args.rung != "computed" or not args.decoys or message is None:
        return
    records = [("g_message", message, 2 + len(args.message) + 1, symbols.get(REVEAL_STRING),
                REVEAL_STRING)]
    records += [(f"the decoy {text[:24]!r} (key {key:#04x})", at, 2 + len(text) + 1,
                 symbols.get(reader_name(key)), reader_name(key))
                for key, text, at in decoys_found(pe, args, symbols) if at is not None]
    code = disassembly.referenced(pe)
    slots = []
    for what, at, size, reader, reader_symbol in records:
        pointed = pointers_into(pe, at, at + size)
        yield (f"one pointer of the data points into {what}, at its start",
               [(f"{where:#x}", f"{value:#x}") for where, value in pointed], "one, at its start",
               [value for _, value in pointed] == [at])
        yield (f"no operand of the code points into {what}",
               sorted(hex(a) for a in code if at <= a < at + size), [])
        if reader is None:
            yield f"the map names {reader_symbol}", None, "its address"
            continue
        yield f"the code names no reader: {reader_symbol}", reader in code, False
        readers = pointers_into(pe, reader, reader + 1)
        yield (f"one pointer of the data points at {reader_symbol}, 8 bytes before the "
               f"pointer to {what}", [f"{where:#x}" for where, _ in readers],
               "one, its entry's",
               len(pointed) == 1 and [where for where, _ in readers] == [pointed[0][0] - 8])
        if len(pointed) == 1:
            slots.append(pointed[0][0] - 8)
    if len(slots) != len(records):
        return
    table = min(slots)
    end = table + 16 * len(slots)
    yield ("the entries lie one after another, 16 bytes each, in one table",
           sorted(hex(s) for s in slots), "one table",
           sorted(slots) == list(range(table, end, 16)))
    section = section_at(pe, table)
    yield ("the table of entries lies in read-only data",
           section is not None and not flag(section, "IMAGE_SCN_MEM_WRITE")
           and not flag(section, "IMAGE_SCN_MEM_EXECUTE"), True)
    # Clang's .refptr: a pointer to the table, in the data, that the code names.
    through = [(where, value) for where, value in pointers_into(pe, table, end) if where in code]
    named = sorted(hex(a) for a in code if table <= a < end)
    yield ("the code names the table at its start alone, directly or through a pointer it "
           "names", {"operands": named,
                     "pointers": [f"{where:#x} to {value:#x}" for where, value in through]},
           f"{table:#x}, and no other byte of it",
           set(named) <= {hex(table)} and bool(named or through)
           and all(value == table for _, value in through))


def data_words(section):
    """(offset, value) of every 8 bytes of the section's data, at every offset."""
    data = section.get_data()
    return ((i, int.from_bytes(data[i:i + 8], "little")) for i in range(len(data) - 7))


# GCC gives an object of 16 bytes or more, the record's type among them, an alignment of 16, and
# one of 32 bytes or more 32, at every level; Clang gives the record's type its own, 2, and where
# one lies beyond that is chance.
SIZE_ALIGNMENTS = {"gcc": ((32, 32), (16, 16))}


def aligned_as_by_size(family, size):
    """The alignment the compiler family gives an object of the record's type of size bytes."""
    return next((alignment for least, alignment in SIZE_ALIGNMENTS.get(family, ())
                 if size >= least), 2)


def check_alignment(pe, args, symbols):
    """Each record, the member's and each decoy, lies where the compiler lays an object of its
    type and size: at an even address, and with GCC at 16 or 32 from 16 or 32 bytes on, so
    that no decoy lies where the compiler would lay no record."""
    address = symbols.get("g_message")
    if address is None or not args.decoys:
        return
    family = next(row["family"] for row in matrix.load()["toolchains"]
                  if row["name"] == args.toolchain)
    records = [("g_message", address, 2 + len(args.message) + 1)]
    records += [(f"the decoy {text[:24]!r} (key {key:#04x})", at, 2 + len(text) + 1)
                for key, text, at in decoys_found(pe, args, symbols) if at is not None]
    for what, at, size in records:
        alignment = aligned_as_by_size(family, size)
        yield (f"{what}, {size} bytes, lies at a multiple of {alignment}, as {family} aligns "
               "an object of its type and size", f"{at:#x}", f"a multiple of {alignment}",
               at % alignment == 0)


def check_placement(pe, args, symbols):
    """Where g_message lies in its section: alone at its start, as the program keeps it; or,
    placed, among other data before and after it, which holds no text that strings would report,
    plain or enciphered with any record's key, the member's and each decoy's, key by key: a
    decoy's key no more than the member's tells the data around the records apart. Zero bytes
    after the last of the data are the section's fill."""
    address = symbols.get("g_message")
    section = section_at(pe, address) if address is not None else None
    if section is None:
        return
    data = section.get_data()[:min(section.Misc_VirtualSize, section.SizeOfRawData)]
    start = address - IMAGE_BASE - section.VirtualAddress
    end = start + 2 + len(args.message) + 1
    # A decoy is text enciphered with a key of its own: the tables around it hold none.
    data = bytearray(data)
    for key, text, address in decoys_found(pe, args, symbols):
        if address is not None:
            at = address - IMAGE_BASE - section.VirtualAddress
            data[at:at + 2 + len(text) + 1] = bytes(2 + len(text) + 1)
    before, after = bytes(data[:start]), bytes(data[end:]).rstrip(b"\0")
    around = f"{len(before)} bytes before it and {len(after)} after it"
    if not args.placed:
        yield (f"g_message alone in {name_of(section)}, at its start", around,
               "0 bytes before it and 0 after it")
        return
    yield (f"g_message among other data of {name_of(section)}, {around}", around,
           "some bytes before it and some after it", bool(before and after))
    views = [("as it stands", 0), (f"under the member's key {args.key:#04x}", args.key),
             *((f"under a decoy's key {key:#04x}", key) for key, _ in args.decoys)]
    for where, part, offset in (("before", before, 0), ("after", after, end)):
        for view, mask in views:
            yield (f"the data {where} g_message holds no run of {SHORTEST_STRING} characters, "
                   f"{view}", [f"{length} at +{offset + at:#x}"
                               for at, length in string_runs(part, mask)], [])


STRING_RUN = re.compile(b"[" + b"".join(re.escape(bytes([c])) for c in sorted(STRING_CHARACTERS))
                        + b"]{%d,}" % SHORTEST_STRING)


def string_runs(data, mask):
    """Where strings would report a run in data XORed with mask (0: as it stands): (offset,
    length) for each. A run of zero bytes alone is the section's fill, which XORed with a key
    that is a character gives that character over and over."""
    return [(run.start(), run.end() - run.start())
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
        yield ("names no PDB, and none lies beside it",
               bool(args.pdb and Path(args.pdb).exists()), False)
        return
    yield ("names its PDB by the file name alone", names, "one name, with no directory in it",
           len(names) == 1 and not re.search(r"[/\\:]", names[0]))
    yield f"the PDB it names lies at {pdb_path(pe, args)}", pdb_path(pe, args).is_file(), True


def check_no_plain_text(pe, args, _symbols):
    if len(args.message) < SHORTEST_STRING:
        print(f"--   message of {len(args.message)} bytes: too short to look for")
        return
    # As bytes: pefile's memory map finds no needle of more than one byte with in.
    files = {"the file": bytes(pe.__data__)}
    pdb = pdb_path(pe, args)
    if pdb and pdb.is_file():
        files["the PDB"] = pdb.read_bytes()
    wide = args.message.decode("utf-8").encode("utf-16-le")
    runs = {args.message[i:i + PLAIN_RUN] for i in range(len(args.message) - PLAIN_RUN + 1)}
    for where, data in files.items():
        yield f"message absent from {where} as bytes", data.find(args.message), -1
        yield f"message absent from {where} as UTF-16LE", data.find(wide), -1
        yield (f"no {PLAIN_RUN}-byte run of the message in {where}",
               sorted(run for run in runs if run in data), [])


def check_reveal_call(pe, args, symbols):
    reveal = [name for name in symbols if "reveal_string" in name]
    yield "one reveal_string, neither cloned nor renamed", reveal, [REVEAL_STRING]
    yield "main in the map", "main" in symbols, True
    if len(reveal) != 1 or "main" not in symbols:
        return
    for name, address in (("main", symbols["main"]), ("reveal_string", symbols[REVEAL_STRING])):
        section = section_at(pe, address)
        yield (f"{name} starts a function in the code section",
               {"section": name_of(section) if section else None,
                "code": section is not None and flag(section, "IMAGE_SCN_CNT_CODE"),
                "starts a function": starts_function(pe, address)},
               "a code section, where a function starts",
               section is not None and flag(section, "IMAGE_SCN_CNT_CODE")
               and starts_function(pe, address))
    if args.rung == "computed" and args.decoys:
        return  # main reaches it through the table of entries: check_entries
    calls = [hex(c) for c in calls_from(pe, symbols["main"])]
    yield (f"main calls reveal_string at {symbols[REVEAL_STRING]:#x}", f"calls {calls}",
           f"a call of {symbols[REVEAL_STRING]:#x}", hex(symbols[REVEAL_STRING]) in calls)


def check_manifest(pe, args, symbols):
    """Every field of the manifest, against the file, its map and what the build was given."""
    with open(args.manifest, encoding="utf-8") as manifest_file:
        manifest = json.load(manifest_file)
    # The schema whole is held to every manifest of the corpus at once (corpus.contents), as
    # jsonschema takes a fifth of a second to import; here, the fields it names.
    with open(f"{args.schemas}/manifest.schema.json", encoding="utf-8") as schema_file:
        fields = set(json.load(schema_file)["properties"])
    yield ("manifest holds the fields its schema names and no others", sorted(manifest),
           sorted(fields))
    if fields != set(manifest):
        return
    base = pe.OPTIONAL_HEADER.ImageBase
    yield "manifest names the file", manifest["executable"], Path(args.executable).name
    yield ("manifest text is the message", (manifest["text"], manifest["text_hex"]),
           (args.message.decode("utf-8"), args.message.hex()))
    yield f"manifest key is {args.key:#x}", manifest["key"], args.key
    yield "manifest length counts text and zero", manifest["length"], len(args.message) + 1
    yield f"manifest image base is {base:#x}", manifest["image_base"], base

    record = manifest["record"]
    section = section_at(pe, record["va"])
    yield "record va is g_message's in the map", record["va"], symbols.get("g_message")
    yield "record rva is its va less the image base", record["rva"], record["va"] - base
    yield ("record section is the section it lies in", record["section"],
           name_of(section) if section else None)
    yield ("record file offset agrees with the section table", record["file_offset"],
           pe.get_offset_from_rva(record["rva"]))
    for name, symbol in (("main", "main"), ("reveal_string", REVEAL_STRING)):
        yield f"{name} va is the map's", manifest[name]["va"], symbols.get(symbol)
    yield ("manifest decoys are the file's, with their keys, addresses, rung and readers",
           [(d["text_hex"], d["key"], d["length"], d["record"]["va"], d["rung"],
             d["reader"] and d["reader"]["va"]) for d in manifest["decoys"]],
           [(text.hex(), key, len(text) + 1, address, args.rung,
             symbols.get(reader_name(key)) if args.rung != "unreferenced" else None)
            for key, text, address in decoys_found(pe, args, symbols)])

    yield f"manifest toolchain is {args.toolchain}", manifest["toolchain"], args.toolchain
    yield f"manifest flags are {args.flags}", manifest["flags"], args.flags
    yield ("manifest names the compiler", manifest["compiler"], "a compiler's name",
           bool(manifest["compiler"].strip()))
    yield "manifest imports are the file's", manifest["imports"], imported(pe)
    with open(args.executable, "rb") as executable:
        digest = hashlib.sha256(executable.read()).hexdigest()
    yield "manifest sha256 is the file's", manifest["sha256"], digest


CHECKS = [check_format, check_fixed_base, check_imports_and_sections, check_symbol_table,
          check_record, check_placement, check_decoys, check_entries, check_alignment,
          check_debug_information,
          check_no_plain_text,
          check_reveal_call,
          check_manifest]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--stripped", action="store_true",
                        help="the file must carry no COFF symbol table")
    parser.add_argument("--placed", action="store_true",
                        help="the record must lie among other data; by default, alone")
    parser.add_argument("--key", required=True, type=lambda text: int(text, 0))
    parser.add_argument("--decoy", action="append", default=[], dest="decoys", type=decoy,
                        help='a decoy the file must hold, {"key": ..., "text_hex": ...} '
                             "(repeated)")
    parser.add_argument("--rung", choices=RUNGS, default=RUNGS[0],
                        help="whether the code reads the decoys (by default, it must not)")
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
        for what, found, expected, *rule in check(pe, args, symbols):
            passed = rule[0] if rule else found == expected
            failed += report(what, [] if passed else
                             mismatch(f"{args.executable}: {check.__name__}", found, expected))
            total += 1
    return summary(failed, total)


if __name__ == "__main__":
    sys.exit(main())
