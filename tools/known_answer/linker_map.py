"""The symbols of a linker's map with their addresses, as GNU ld, LLD and lld-link write it."""

import re

# GNU ld gives the address, "                0x0000000140001000                main"; LLD gives
# the address less the image base, "00001000 00000000     0                 main".
GNU_SYMBOL = re.compile(r"^ {16}0x([0-9a-f]{16}) {16}(\S.*?)(?: = 0x[0-9a-f]+)?$")
LLD_SYMBOL = re.compile(r"^([0-9a-f]{8,16}) [0-9a-f]{8,16} +[0-9]+ {17}(\S.*)$")

# reveal_string as the maps of the GNU ABI name it.
REVEAL_STRING = "reveal_string(char*, HiddenString const*)"
# lld-link names C++ symbols as MSVC's demangler writes them; these are the program's own, each
# taken to its GNU name.
MSVC_NAMES = [
    (re.compile(r"^struct HiddenRecord<\d+> g_message$"), "g_message"),
    (re.compile(r"^void __cdecl reveal_string\(char \*, struct HiddenString const \*\)$"),
     REVEAL_STRING),
]


def gnu_name(name):
    return next((gnu for pattern, gnu in MSVC_NAMES if pattern.match(name)), name)


def read_map(path, image_base):
    """Each symbol of the map at path with its virtual address, the program's own under their
    GNU names."""
    symbols = {}
    with open(path, encoding="utf-8") as map_file:
        for line in map_file:
            line = line.rstrip("\n")
            if match := GNU_SYMBOL.match(line):
                symbols[match.group(2)] = int(match.group(1), 16)
            elif match := LLD_SYMBOL.match(line):
                symbols[gnu_name(match.group(2))] = image_base + int(match.group(1), 16)
    return symbols


def end_of(symbols, start):
    """Where the function at start ends: at the next symbol of the map."""
    return min(address for address in symbols.values() if address > start)
