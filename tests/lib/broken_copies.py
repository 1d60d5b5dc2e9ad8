"""Copies of a built member broken on purpose, for the tests that hold a check of a built file to
failing on one: where in a file a fault can be written, and what it is written as."""

import pefile

from known_answer.linker_map import read_map
from known_answer.placement import DISPATCHER, table_in


def decoy_record(decoy):
    """The bytes of a decoy's record as the manifest gives it: its count, text and zero."""
    text = bytes.fromhex(decoy["text_hex"]) + b"\0"
    return len(text).to_bytes(2, "little") + bytes(b ^ decoy["key"] for b in text)


def sections(data):
    return pefile.PE(data=bytes(data), fast_load=True).sections


def room_for(data, answer, size):
    """The file offset, 16-aligned, of size bytes of the record's section that hold no record:
    of its zero fill, the section made to hold all of its raw data, where the fill has room; or
    else of its placed tables, whose data may run long enough that it has none."""
    pe = pefile.PE(data=bytes(data))
    records = [(r["record"]["file_offset"], r["record"]["file_offset"] + 2 + r["length"])
               for r in [answer, *answer["decoys"]]]
    for section in pe.sections:
        start = section.PointerToRawData
        if start <= answer["record"]["file_offset"] < start + section.SizeOfRawData:
            used = start + section.Misc_VirtualSize
            if (used + 15) // 16 * 16 + size <= start + section.SizeOfRawData:
                section.Misc_VirtualSize = section.SizeOfRawData
                data[:] = pe.write()
                return (used + 15) // 16 * 16
            for at in range((start + 15) // 16 * 16, used - size, 16):
                if not any(a < at + size and at < b for a, b in records):
                    return at
            raise AssertionError("the record's section has no room for another record")
    raise AssertionError("the record lies in no section")


def slack(data, size):
    """The file offset of size zero bytes of a section's raw data past its virtual size: bytes
    of the file that the check reads as the section's data, and the program never does."""
    for section in sections(data):
        used = section.PointerToRawData + section.Misc_VirtualSize
        end = section.PointerToRawData + section.SizeOfRawData
        where = (used + 15) // 16 * 16
        if where + size <= end and not any(data[where:where + size]):
            return where
    raise AssertionError("no section's raw data runs past its virtual size")


def discardable(data, offset):
    """data with the section whose raw data holds offset marked as one never loaded, as debug
    information is."""
    pe = pefile.PE(data=bytes(data))
    for section in pe.sections:
        if section.PointerToRawData <= offset < section.PointerToRawData + section.SizeOfRawData:
            section.Characteristics |= pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_DISCARDABLE"]
            data[:] = pe.write()
            return
    raise AssertionError(f"no section holds the offset {offset:#x}")


def at_dispatcher(data, answer, map_path, code):
    """data with code written at the start of the dispatcher, where the map puts it."""
    symbols = read_map(map_path, answer["image_base"])
    start = next(address for name, address in symbols.items() if DISPATCHER in name)
    at = pefile.PE(data=bytes(data), fast_load=True).get_offset_from_rva(
        start - answer["image_base"])
    data[at:at + len(code)] = code


def constant_index(data, answer):
    """A dispatcher whose index is a constant of its code, that of the member's own entry: it
    loads the record and the reader of that entry by their addresses and jumps to the reader (mov
    rax, [record's slot]; mov rdx, rax; mov rax, [reader's slot]; jmp rax)."""
    table = table_in(data, answer)
    slot = table.address + 16 * table.records.index(answer["record"]["va"])
    return (b"\x48\xa1" + (slot + 8).to_bytes(8, "little") + b"\x48\x89\xc2"
            + b"\x48\xa1" + slot.to_bytes(8, "little") + b"\xff\xe0")
