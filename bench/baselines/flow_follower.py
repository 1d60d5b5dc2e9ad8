#!/usr/bin/python3
"""A finder that follows the code's flow from the entry point and evaluates nothing: it walks each
function that a direct call reaches, instruction by instruction (known_answer.disassembly), and
decides a conditional branch where what it tests is a constant of the file: a global that no
instruction stores to, at the value the file gives it (zero in .bss). It reports every record of
the published format that the code it reaches points at, directly or through a pointer in the
file's data, as the reference scan does: not the records of code behind a branch never taken,
such as the decoys' readers behind a flag that nothing sets. A branch it cannot decide is taken
both ways; an indirect jump or call is followed no further. Of a table of pointers that the code
names, where a dispatcher picks an entry by an index that only evaluating its fold decides, it
takes the first record.

  bench/baselines/flow_follower.py SAMPLE...

Prints JSON Lines, {"executable": SAMPLE, "string": TEXT} a record."""

import sys

import capstone
import pefile
from capstone import x86

from format_decoder import print_findings, text_at
from known_answer import disassembly

# Registers a call may change under the Windows x64 convention, by family.
VOLATILE = {"a", "c", "d", "r8", "r9", "r10", "r11"}
ENDS = {x86.X86_INS_RET, x86.X86_INS_INT3, x86.X86_INS_UD2, x86.X86_INS_HLT}
MASK = {1: 0xFF, 2: 0xFFFF, 4: 0xFFFFFFFF, 8: (1 << 64) - 1}


def family(name):
    """The register a name is part of: rax, eax, ax and al are all "a"."""
    for base in "abcd":
        if name in (f"r{base}x", f"e{base}x", f"{base}x", f"{base}l", f"{base}h"):
            return base
    for base in ("si", "di", "bp", "sp"):
        if name in (f"r{base}", f"e{base}", base, f"{base}l"):
            return base
    return name.rstrip("dwb") if name.startswith("r") and name[1:2].isdigit() else name


class Image:
    """A sample's image as the follower reads it: its bytes by address, and which of them an
    instruction of the code stores to."""

    def __init__(self, path):
        self.pe = pefile.PE(path, fast_load=True)
        self.base = self.pe.OPTIONAL_HEADER.ImageBase
        self.stored = set()
        for instruction in disassembly.instructions(self.pe):
            for operand in instruction.operands:
                if operand.type == x86.X86_OP_MEM and operand.access & capstone.CS_AC_WRITE:
                    for target in disassembly.targets(instruction):
                        self.stored.update(range(target, target + max(operand.size, 1)))
        self.decoded = {}

    def data_at(self, address, size):
        """The file's bytes at address, zero past a section's raw data (.bss), or None outside
        every section."""
        rva = address - self.base
        for section in self.pe.sections:
            if section.VirtualAddress <= rva < section.VirtualAddress + max(
                    section.Misc_VirtualSize, section.SizeOfRawData):
                start = rva - section.VirtualAddress
                return section.get_data()[start:start + size].ljust(size, b"\0")
        return None

    def is_code(self, address):
        """Whether address lies in a section of code."""
        rva = address - self.base
        return any(section.VirtualAddress <= rva < section.VirtualAddress
                   + section.Misc_VirtualSize and section.Characteristics
                   & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
                   for section in self.pe.sections)

    def constant(self, address, size):
        """The value at address of size bytes, where nothing stores to it; else None."""
        if any(byte in self.stored for byte in range(address, address + size)):
            return None
        data = self.data_at(address, size)
        return None if data is None else int.from_bytes(data, "little")

    def at(self, address):
        """The instruction at address, or None where none decodes."""
        if address not in self.decoded:
            found = list(disassembly.instructions(self.pe, address, address + 16))
            self.decoded[address] = found[0] if found and found[0].address == address else None
        return self.decoded[address]


def operand_value(image, instruction, operand, registers):
    """What an operand holds, where it is a constant of the file; else None."""
    if operand.type == x86.X86_OP_IMM:
        return operand.imm & MASK.get(operand.size, MASK[8])
    if operand.type == x86.X86_OP_REG:
        return registers.get(family(instruction.reg_name(operand.reg)))
    if operand.type == x86.X86_OP_MEM:
        address = address_of(instruction, operand, registers)
        return None if address is None else image.constant(address, operand.size)
    return None


def address_of(instruction, operand, registers):
    """The address a memory operand names: RIP-relative, absolute, or off a register whose value
    is known (a pointer loaded from the file's data); else None."""
    memory = operand.mem
    if memory.index:
        return None
    if memory.base == x86.X86_REG_RIP:
        return instruction.address + instruction.size + memory.disp
    if memory.base == 0:
        return memory.disp & MASK[8]
    base = registers.get(family(instruction.reg_name(memory.base)))
    return None if base is None else (base + memory.disp) & MASK[8]


def followed(image):
    """Each address that the code reached from the entry names, in the order reached."""
    entry = image.base + image.pe.OPTIONAL_HEADER.AddressOfEntryPoint
    work, seen, named = [entry], set(), []
    while work:
        address, registers, zero = work.pop(0), {}, None
        while address not in seen and (instruction := image.at(address)) is not None:
            seen.add(address)
            address = instruction.address + instruction.size
            for operand in instruction.operands:
                if operand.type == x86.X86_OP_MEM:
                    if (target := address_of(instruction, operand, registers)) is not None:
                        named.append(target)
            kind = instruction.id
            if kind in ENDS:
                break
            if kind == x86.X86_INS_CALL:
                if instruction.operands[0].type == x86.X86_OP_IMM:
                    work.append(instruction.operands[0].imm)
                for name in VOLATILE:
                    registers.pop(name, None)
                zero = None
                continue
            if kind == x86.X86_INS_JMP:
                if instruction.operands[0].type != x86.X86_OP_IMM:
                    break
                address, registers, zero = instruction.operands[0].imm, {}, None
                continue
            if x86.X86_GRP_JUMP in instruction.groups:
                target = instruction.operands[0].imm
                taken = {x86.X86_INS_JE: zero, x86.X86_INS_JNE: None if zero is None
                         else not zero}.get(kind)
                if taken is None:
                    work.append(target)
                elif taken:
                    address = target
                registers, zero = {}, None
                continue
            zero = flags(image, instruction, registers, zero)
            track(image, instruction, registers)
    return named


def flags(image, instruction, registers, zero):
    """Whether the zero flag is set after the instruction, where it is a constant; else None."""
    if instruction.id in (x86.X86_INS_CMP, x86.X86_INS_TEST):
        first, second = (operand_value(image, instruction, operand, registers)
                         for operand in instruction.operands)
        if first is None or second is None:
            return None
        mask = MASK.get(instruction.operands[0].size, MASK[8])
        if instruction.id == x86.X86_INS_CMP:
            return (first - second) & mask == 0
        return first & second & mask == 0
    return None if instruction.eflags else zero


def track(image, instruction, registers):
    """The registers' known values after the instruction: a constant loaded, an address taken,
    zeroed; every other register it writes unknown."""
    _, written = instruction.regs_access()
    operands = instruction.operands
    value = None
    if len(operands) == 2 and operands[0].type == x86.X86_OP_REG:
        if instruction.id in (x86.X86_INS_MOV, x86.X86_INS_MOVZX, x86.X86_INS_MOVABS):
            value = operand_value(image, instruction, operands[1], registers)
        elif instruction.id == x86.X86_INS_LEA:
            value = address_of(instruction, operands[1], registers)
        elif (instruction.id == x86.X86_INS_XOR and operands[1].type == x86.X86_OP_REG
              and operands[0].reg == operands[1].reg):
            value = 0
    for register in written:
        registers.pop(family(instruction.reg_name(register)), None)
    if value is not None:
        registers[family(instruction.reg_name(operands[0].reg))] = value


def text_of(image, address):
    """The text of the record at address, or None."""
    record = image.data_at(address, 2 + 256)
    return None if record is None else text_at(record, 0)


def first_text(image, address, depth=2):
    """The text of the first record that the pointers at address point at, passing over the
    addresses of code (a reader's, beside its record), through up to depth pointers more (Clang's
    .refptr before a table): a table of records, of which code picks one by an index it computes,
    is one the follower cannot decide, and it takes the table's first."""
    while (word := image.data_at(address, 8)) is not None:
        pointer = int.from_bytes(word, "little")
        if image.is_code(pointer):
            address += 8
            continue
        text = text_of(image, pointer)
        if text is None and depth:
            text = first_text(image, pointer, depth - 1)
        return text
    return None


def texts(path):
    """The text of each record that the code reached names, directly or through a table of
    pointers (its first), in the order reached."""
    image = Image(path)
    found = []
    for address in followed(image):
        for text in (text_of(image, address), first_text(image, address)):
            if text is not None:
                found.append(text)
    return list(dict.fromkeys(found))


def main():
    return print_findings("flow_follower.py", sys.argv[1:], texts)


if __name__ == "__main__":
    sys.exit(main())
