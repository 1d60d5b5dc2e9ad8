"""The one reader of a member's machine code: its code sections decoded by capstone, as data (each
instruction's operands, its RIP-relative and absolute targets, its immediates and its encoding),
for every check, the harness and the baselines alike, so that they agree on what the code names,
what a function calls and which instructions are AVX. Bytes that decode to no instruction are
passed over one at a time, as a disassembler of the whole section does."""

import capstone
import pefile
from capstone import x86

CODE = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_CNT_CODE"]
# In 64-bit code these bytes open a VEX-encoded (c4, c5) or EVEX-encoded (62) instruction and
# nothing else: AVX's encodings, which the emulator does not run.
AVX_ENCODINGS = (0xC4, 0xC5, 0x62)


def decoder():
    found = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_64)
    found.detail = True
    return found


def code_sections(pe):
    return [section for section in pe.sections if section.Characteristics & CODE]


def instructions(pe, start=None, end=None):
    """Each instruction of the code sections, or of those of their bytes from address start to
    end, in the order of their addresses."""
    base, cs = pe.OPTIONAL_HEADER.ImageBase, decoder()
    for section in code_sections(pe):
        first = base + section.VirtualAddress
        data = section.get_data()[:section.Misc_VirtualSize or None]
        low = first if start is None else max(start, first)
        high = first + len(data) if end is None else min(end, first + len(data))
        at = low
        while at < high:
            for decoded in cs.disasm(data[at - first:high - first], at):
                yield decoded
                at = decoded.address + decoded.size
            if at < high:
                # capstone stops at bytes that are no instruction: one is passed over.
                at += 1


def targets(instruction):
    """The addresses an instruction names: each RIP-relative operand's target, each absolute
    memory operand's, and each immediate (a call's or a jump's target among them)."""
    found = []
    for operand in instruction.operands:
        if operand.type == x86.X86_OP_IMM:
            found.append(operand.imm)
        elif operand.type == x86.X86_OP_MEM:
            memory = operand.mem
            if memory.base == x86.X86_REG_RIP:
                found.append(instruction.address + instruction.size + memory.disp)
            elif memory.base == 0 and memory.index == 0:
                found.append(memory.disp & (1 << 64) - 1)
    return found


def referenced(pe):
    """Every address that the code names."""
    return {target for instruction in instructions(pe) for target in targets(instruction)}


def calls(pe, start, end):
    """The addresses that the code from start to end calls directly, in its order."""
    return [instruction.operands[0].imm for instruction in instructions(pe, start, end)
            if instruction.id == x86.X86_INS_CALL
            and instruction.operands[0].type == x86.X86_OP_IMM]


def is_avx(instruction):
    """Whether an instruction is AVX-encoded (VEX or EVEX), vzeroupper aside: it only clears
    what code without AVX never reads."""
    return (instruction.bytes[0] in AVX_ENCODINGS
            and instruction.id != x86.X86_INS_VZEROUPPER)


def avx_instructions(pe):
    """The address of each AVX instruction of the code, vzeroupper aside."""
    return [instruction.address for instruction in instructions(pe) if is_avx(instruction)]


def uses_ymm(pe, start, end):
    """Whether the code from start to end reads or writes a 256-bit (ymm) register."""
    return any(instruction.reg_name(operand.reg).startswith("ymm")
               for instruction in instructions(pe, start, end)
               for operand in instruction.operands if operand.type == x86.X86_OP_REG)


def register_of(instruction, number):
    """The name of the register that operand number of instruction is, or None."""
    operands = instruction.operands
    if number < len(operands) and operands[number].type == x86.X86_OP_REG:
        return instruction.reg_name(operands[number].reg)
    return None
