#!/usr/bin/python3
"""The one reader of the code (known_answer.disassembly), instruction by instruction: which
instructions are AVX (VEX and EVEX, vzeroupper aside) and which addresses an instruction names
(a RIP-relative operand's target, an absolute operand, an immediate, a call's target)."""

import sys

from known_answer import disassembly
from outcome import run_cases, unequal

AT = 0x140001000
# The instruction's bytes, what it is, whether it is AVX, and the addresses it names.
CASES = [
    ("c5f9efc0", "vpxor xmm0, xmm0, xmm0 (VEX)", True, []),
    ("c4e27d78c0", "vpbroadcastb ymm0, xmm0 (three-byte VEX)", True, []),
    ("62f17d48fec1", "vpaddd zmm0, zmm0, zmm1 (EVEX)", True, []),
    ("c5f877", "vzeroupper, which clears only what code without AVX never reads", False, []),
    ("31c0", "xor eax, eax", False, []),
    ("488d0510000000", "lea rax, [rip + 0x10]", False, [AT + 7 + 0x10]),
    ("48a10000004001000000", "movabs rax, [0x140000000]", False, [0x140000000]),
    ("e8fb0f0000", "call 0x140002000", False, [0x140002000]),
    ("b805000000", "mov eax, 5", False, [5]),
]


def cases():
    for code, what, avx, named in CASES:
        instruction = next(disassembly.decoder().disasm(bytes.fromhex(code), AT))
        yield f"{what}: {'AVX' if avx else 'no AVX'}, naming {[hex(a) for a in named]}", (
            unequal("is AVX", disassembly.is_avx(instruction), avx)
            + unequal("the addresses it names", disassembly.targets(instruction), named))


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
