"""The data that a placed member keeps around its record: tables of numbers of the program's
own and the member's decoys, drawn from a seed, in two sources that the member links before and
after the one that holds the record, so that .data holds them in that order and the record lies
among them.

A decoy is a further record of the record's own type, HiddenRecord (a 16-bit count, then the
bytes of its text and its zero, each XOR a key of its own), that the program never reveals. At
the rung "unreferenced" nothing refers to it. At "referenced" a reader of its own reveals it,
reveal_string's own loop with the decoy's key for the message's, called with its address by
reveal_decoys, which the member's main, the program's own with one line more, calls only where
a flag is set that nothing sets: the code holds its address and its key in the forms it holds
the record's, and none of it runs. At "computed" the readers are the same, and every record, the
member's too, is an entry of one table with its reader: the member's main hands it to a
dispatcher, which calls the reader of the entry that a fold of one placed table's bytes picks,
and the entries' order is drawn so that the fold picks the member's own. The readers lie in the
sources before and after the record, as many in the first as are drawn (reader_sides), so that
reveal_string's place among them in .text is drawn too; their caller lies in main's, which
names each decoy as an object of another source, as it names the record, so that the compiler,
which sees one source at a time, can neither fold a reader into its call nor learn what it
reads.
Each table and each decoy is an object of its own, defined as the record is, so that the
compiler aligns and pads each as it aligns and pads the record at the member's level: where a
record lies, its alignment and the fill beside it tell it from no decoy. The record's rank among
the records of the section is drawn, each rank as likely: so many decoys before it, the rest
after it; and a run of tables, drawn alike, lies before the first record, between each two and
after the last. Within a side, the compiler orders the objects as it will.

The tables hold no text: no run of SHORTEST_STRING bytes that GNU strings would report, in the
bytes as they stand or XORed with any record's key, the member's and each decoy's. Every table
begins and ends with a byte that is no character in any of those views, so that no run of the
tables joins another object's bytes, whatever the compiler puts beside it; within a table, a
byte that would make such a run is drawn again from those bytes. The keys are drawn so that such
a byte exists (quiet_bytes). Zero bytes that alignment leaves are the fill that every section
has, which XORed with a key that is a character gives that character over and over, and never
joins a run of the tables' own bytes (text_runs leaves out a run of fill alone).
"""

import json
import re
from dataclasses import dataclass

import pefile

from known_answer.draw import Draw
from known_answer.program import SHORTEST_STRING, quiet_bytes
from known_answer.program import STRING_CHARACTERS as CHARACTERS

RECORD_ALIGNMENT = 2
# The bytes of each run of tables between two records, and before the first and after the last:
# each drawn from one range, so that what lies around the record tells nothing of which of the
# section's records it is.
TABLE_BYTES = (16, 4096)
SMALLEST_TABLE = 8
TYPES = {1: "std::uint8_t", 2: "std::uint16_t", 4: "std::uint32_t", 8: "std::uint64_t"}


def text_runs(data, keys, shortest=SHORTEST_STRING):
    """Where data holds a run of at least shortest characters, as they stand or XORed with any
    of keys, other than a run of zero bytes alone: (offset, length, the view) for each, the view
    "plain" or the key that enciphers it."""
    found = []
    for view, mask in (("plain", 0), *((f"{k:#04x}", k) for k in keys)):
        start = None
        for i, byte in enumerate([*data, None]):
            if byte is not None and byte ^ mask in CHARACTERS:
                start = i if start is None else start
                continue
            if start is not None and i - start >= shortest and any(data[start:i]):
                found.append((start, i - start, view))
            start = None
    return found


def without_text(data, keys, draw):
    """data with a byte drawn again, from those quiet in every view, wherever it would end a run
    of SHORTEST_STRING characters in a view, and at either end."""
    quiet = quiet_bytes(*keys)
    masks = (0, *keys)
    out = bytearray(data)
    runs = [0] * len(masks)
    for i, byte in enumerate(out):
        loud = [byte ^ mask in CHARACTERS for mask in masks]
        if i in (0, len(out) - 1) or any(run == SHORTEST_STRING - 1 and is_loud
                                         for run, is_loud in zip(runs, loud)):
            out[i] = draw.choice(quiet)
            loud = [False] * len(masks)
        runs = [run + 1 if is_loud else 0 for run, is_loud in zip(runs, loud)]
    return bytes(out)


def sizes(draw, total, count):
    """total bytes, an even number, cut into count tables of at least SMALLEST_TABLE bytes each,
    every one of them even."""
    spare = (total - count * SMALLEST_TABLE) // 2
    cuts = sorted(draw.between(0, spare) for _ in range(count - 1))
    return [SMALLEST_TABLE + 2 * (b - a) for a, b in zip([0, *cuts], [*cuts, spare])]


def table(draw, size, keys):
    """A table of size bytes: counts under a drawn number of bits, or offsets rising by a drawn
    step, as programs keep them, of elements as wide as size allows."""
    width = draw.choice([w for w in TYPES if size % w == 0])
    bits = 8 * width
    count = size // width
    if draw.below(2):
        top = 1 << draw.between(4, bits)
        values = [draw.below(top) for _ in range(count)]
    else:
        start, step = draw.below(1 << (bits - 4)), draw.between(1, 1 << min(bits - 4, 12))
        values = [(start + i * step) % (1 << bits) for i in range(count)]
    data = without_text(b"".join(v.to_bytes(width, "little") for v in values), keys, draw)
    return ("table", width, [int.from_bytes(data[i:i + width], "little")
                             for i in range(0, size, width)])


def record(text, key):
    """A decoy: the record of text enciphered with key, its count first."""
    data = text + b"\0"
    return ("decoy", key, len(data).to_bytes(2, "little") + bytes(b ^ key for b in data))


def layout(seed, key, decoys=()):
    """The objects before the record and after it, each a table (kind, element width, values)
    or a decoy (kind, key, its bytes), drawn from seed for a member of that key with decoys,
    each (key, text bytes): the record's rank among the records drawn, each as likely, and
    before the first record, between each two and after the last, tables of their own, each
    run of them drawn alike (TABLE_BYTES). So the tables around the record tell nothing of which
    record it is: what lies beside each record is drawn as what lies beside any other."""
    keys = [key, *(decoy_key for decoy_key, _ in decoys)]
    if not quiet_bytes(*keys):
        raise ValueError(f"no byte is quiet under every key of {[hex(k) for k in keys]}")
    draw = Draw(seed, "placement")
    placed = draw.shuffled(list(decoys))
    rank = draw.between(0, len(placed))
    runs = [tables(draw, keys) for _ in range(len(placed) + 2)]
    records = [record(text, decoy_key) for decoy_key, text in placed]
    before = [*runs[0]]
    for decoy_record, run in zip(records[:rank], runs[1:rank + 1]):
        before += [decoy_record, *run]
    after = [*runs[rank + 1]]
    for decoy_record, run in zip(records[rank:], runs[rank + 2:]):
        after += [decoy_record, *run]
    return [before, after]


def tables(draw, keys):
    """One run of tables, one to three of them, of TABLE_BYTES in all, an even number."""
    count = 1 + draw.below(3)
    low = max(TABLE_BYTES[0], count * SMALLEST_TABLE)
    total = RECORD_ALIGNMENT * draw.between(-(-low // RECORD_ALIGNMENT),
                                            TABLE_BYTES[1] // RECORD_ALIGNMENT)
    return [table(draw, size, keys) for size in sizes(draw, total, count)]


def source(side, fields):
    """The source of one side: each table and each decoy a global object of its own, a decoy of
    the record's type, HiddenRecord, constant-initialised as the record is."""
    lines = [f"// Data of the program's own that lies {side} its record in .data, written by",
             "// cmake/scripts/write_placement.py for one member of the corpus: each object",
             "// of its own, laid out and aligned as the compiler lays out the record.",
             "#include <cstdint>", "", '#include "hidden_string.h"', ""]
    for i, (kind, width_or_key, values) in enumerate(fields):
        if kind == "table":
            suffix = "ull" if width_or_key == 8 else "u"
            items = [f"0x{v:0{2 * width_or_key}x}{suffix}," for v in values]
            lines.append(f"{TYPES[width_or_key]} placed_{side}_{i}[{len(values)}] = {{")
        else:
            count, data = int.from_bytes(values[:2], "little"), values[2:]
            items = [f"0x{v:02x}," for v in data]
            lines.append(f"constinit HiddenRecord<{count}> placed_{side}_{i} = {{{{{count}}}, {{")
        for start in range(0, len(items), 6):
            lines.append("    " + " ".join(items[start:start + 6]))
        lines.append("};" if kind == "table" else "}};")
    return "\n".join(lines) + "\n"


# What each decoy's reader and the main that calls them take of the program's own sources:
# reveal_string's body, and main's call of it.
REVEAL_STRING = re.compile(r"^void reveal_string\(char\* out, const HiddenString\* record\) \{\n"
                           r"(.*?)^\}", re.DOTALL | re.MULTILINE)
MAIN = re.compile(r"^int main\(\) \{$", re.MULTILINE)
MAIN_CALL = re.compile(r"^( *)reveal_string\((\w+), &g_message\.header\);$", re.MULTILINE)
FLAG = "g_reveal_decoys"
CALLER = "reveal_decoys"


def reveal_body(program_source):
    """The body of reveal_string as the program's source defines it, each line as it stands."""
    match = REVEAL_STRING.search(program_source)
    if match is None or not re.search(r"\bkHiddenKey\b", match.group(1)):
        raise ValueError("the source defines no reveal_string(char* out, const HiddenString* "
                         "record) that reads kHiddenKey")
    return match.group(1)


def reader_name(key):
    """The name of the reader of the decoy enciphered with key: the linker's map gives its
    address by it. Each decoy's key is its own."""
    return f"reveal_decoy_{key:02x}"


def decoys_of(fields):
    """(its object's index, its key, its count) for each decoy among a side's fields."""
    return [(i, key, int.from_bytes(values[:2], "little"))
            for i, (kind, key, values) in enumerate(fields) if kind == "decoy"]


def placed_decoys(before, after):
    """(its object's name, its key, its count) for each decoy of both sides, as the sources name
    them."""
    return [(f"placed_{side}_{i}", key, count) for side, fields in (("before", before),
                                                                    ("after", after))
            for i, key, count in decoys_of(fields)]


def main_call(program_main):
    """main's call of reveal_string in the program's main, which a member's main replaces or
    follows."""
    call = MAIN_CALL.search(program_main)
    if call is None or MAIN.search(program_main) is None:
        raise ValueError("the source defines no int main() that calls "
                         "reveal_string(<buffer>, &g_message.header)")
    return call


def reader_sides(seed, before, after):
    """The keys of the decoys whose readers the source before the record defines, and of those
    that the source after it does. The member links them before and after the object of
    reveal_string, so that reveal_string's rank among the readers in .text is drawn, each rank
    as likely: the last reader is no more likely the program's than any other."""
    draw = Draw(seed, "readers")
    keys = draw.shuffled([key for _, key, _ in decoys_of(before) + decoys_of(after)])
    rank = draw.between(0, len(keys))
    return keys[:rank], keys[rank:]


def readers(keys, body):
    """The lines that define the reader of each decoy of keys: reveal_string's body, its key the
    decoy's."""
    lines = ["", "// Each decoy's reader, reveal_string's own body with the decoy's key for the",
             f"// message's: {CALLER} alone calls them."]
    for key in keys:
        lines += [f'extern "C" [[gnu::noinline]] void {reader_name(key)}(char* out, '
                  "const HiddenString* record) {",
                  f"  constexpr std::uint8_t kDecoyKey = {key:#04x};",
                  re.sub(r"\bkHiddenKey\b", "kDecoyKey", body).rstrip("\n"), "}"]
    return "\n".join(lines) + "\n"


def flag():
    """The lines that define the flag, zero, which nothing sets."""
    return (f"\n// Zero, and nothing sets it: main calls {CALLER} only where it is set.\n"
            f"int {FLAG};\n")


def reading_main(program_main, before, after):
    """The program's main, with reveal_decoys, which calls each decoy's reader with its record,
    and a call of it on main's buffer after main's call of reveal_string, behind the flag. Here,
    as the record is in the program's main, each decoy is an object of another source."""
    call = main_call(program_main)
    indent, buffer = call.groups()
    text = (program_main[:call.end()] + f"\n{indent}if ({FLAG} != 0) {CALLER}({buffer});"
            + program_main[call.end():])
    placed = placed_decoys(before, after)
    lines = ["// The decoys, their readers and the flag, each defined in another object, as",
             "// g_message is: the compiler must keep the call, and nothing sets the flag.",
             f"extern int {FLAG};"]
    lines += [f"extern HiddenRecord<{count}> {name};" for name, _, count in placed]
    lines += [f'extern "C" void {reader_name(key)}(char* out, const HiddenString* record);'
              for _, key, _ in placed]
    lines += ["", f"void {CALLER}(char* out) {{"]
    lines += [f"  {reader_name(key)}(out, &{name}.header);" for name, key, _ in placed]
    lines += ["}", "", ""]
    at = MAIN.search(text).start()
    return text[:at] + "\n".join(lines) + text[at:]


# The computed rung: main calls the dispatcher with the table of every record and its reader,
# which calls the reader of the entry that a fold of the bytes of one placed table picks.
DISPATCHER = "reveal_chosen"
TABLE = "reveal_table"
FOLD_FACTOR = 31


def fold(data):
    """The dispatcher's fold of a table's bytes, as the program computes it: fold = fold *
    FOLD_FACTOR + byte over them, in 64 bits."""
    total = 0
    for byte in data:
        total = (total * FOLD_FACTOR + byte) & (1 << 64) - 1
    return total


def table_bytes(field):
    """A table's bytes, as the file holds them."""
    _, width, values = field
    return b"".join(value.to_bytes(width, "little") for value in values)


def dispatch(seed, before, after):
    """The table whose fold picks the entry, (its name, its field), drawn among every table of
    both sides, each as likely, so that where it lies tells nothing of where the record lies; and
    the keys of the decoys in the entries' order, None for the member's own at the place that the
    fold picks, the decoys around it in an order drawn."""
    draw = Draw(seed, "dispatch")
    tables = [(f"placed_{side}_{i}", field) for side, fields in (("before", before),
                                                                  ("after", after))
              for i, field in enumerate(fields) if field[0] == "table"]
    folded = draw.choice(tables)
    keys = draw.shuffled([key for _, key, _ in decoys_of(before) + decoys_of(after)])
    at = fold(table_bytes(folded[1])) % (len(keys) + 1)
    return folded, [*keys[:at], None, *keys[at:]]


def table_declarations(before, after, count):
    """The type of the table that main hands the dispatcher, and the table, the decoys and their
    readers, as a source that defines none of them names them."""
    placed = placed_decoys(before, after)
    return ["// Every record with its reader, in an order drawn, and the placed table whose bytes'",
            "// fold picks one of them.",
            "struct RevealEntry {", "  void (*reader)(char* out, const HiddenString* record);",
            "  const HiddenString* record;", "};", "struct RevealTable {",
            f"  RevealEntry entries[{count}];", "  const void* folded;",
            "  std::size_t folded_size;", "};", f"extern const RevealTable {TABLE};",
            *(f"extern HiddenRecord<{n}> {name};" for name, _, n in placed),
            *(f'extern "C" void {reader_name(key)}(char* out, const HiddenString* record);'
              for _, key, _ in placed)]


def dispatch_table(before, after, folded, order):
    """The lines that define the table that main hands the dispatcher: its entries in order
    (dispatch), the member's reveal_string and g_message, each decoy's its reader and record,
    then the folded table and its size. It is constant, and so lies in read-only data, apart from
    the records and the tables."""
    name, (_, width, values) = folded
    names = {key: name for name, key, _ in placed_decoys(before, after)}
    items = ["    {reveal_string, &g_message.header}," if key is None
             else f"    {{{reader_name(key)}, &{names[key]}.header}}," for key in order]
    return "\n".join(["", *table_declarations(before, after, len(order)),
                      f"extern {TYPES[width]} {name}[{len(values)}];",
                      f"const RevealTable {TABLE} = {{{{", *items, f"}}, {name}, sizeof({name})}};",
                      ""])


@dataclass
class BuiltTable:
    """The table of a built member at the rung computed, as its file holds it: where it lies,
    each entry's record in the entries' order, and the placed table that the fold reads."""
    address: int
    records: list
    folded: int
    folded_size: int


def table_in(data, answer):
    """The table (dispatch_table) of the built file data, by its answer, the manifest or the
    index's member: each record's entry holds the one pointer to it in the file's data, in its
    second 8 bytes, and the entries are followed by the folded table's address and size."""
    pe = pefile.PE(data=bytes(data), fast_load=True)
    base = answer["image_base"]
    slots = {}
    for record in [answer["record"]["va"], *(d["record"]["va"] for d in answer["decoys"])]:
        for section in pe.sections:
            if (at := section.get_data().find(record.to_bytes(8, "little"))) >= 0:
                slots[base + section.VirtualAddress + at - 8] = record
    address = min(slots)
    count = len(slots)
    folded, size = (int.from_bytes(pe.get_data(address + 16 * count + 8 * i - base, 8),
                                   "little") for i in (0, 1))
    return BuiltTable(address, [slots[address + 16 * i] for i in range(count)], folded, size)


def dispatching_main(program_main, before, after, count):
    """The program's main, its call of reveal_string made a call of the dispatcher with the table
    (dispatch_table), and the dispatcher, which folds the bytes that the table points at and calls
    the reader of the entry the fold picks with its record. Those bytes are a table that is
    writable and defined in another object, as the entries are: the compiler can fold neither,
    only evaluating the fold decides which entry it is, and the code names none of them."""
    call = main_call(program_main)
    indent, buffer = call.groups()
    text = (program_main[:call.start()] + f"{indent}{DISPATCHER}({buffer}, &{TABLE});"
            + program_main[call.end():])
    lines = [*table_declarations(before, after, count), "",
             "// Reveals the record of the entry that the fold of the table's placed bytes picks:",
             "// which it is, only evaluating the fold at run time decides.",
             f"[[gnu::noinline]] void {DISPATCHER}(char* out, const RevealTable* table) {{",
             "  const unsigned char* bytes = static_cast<const unsigned char*>(table->folded);",
             "  std::uint64_t fold = 0;",
             "  for (std::size_t i = 0; i < table->folded_size; ++i) {",
             f"    fold = fold * {FOLD_FACTOR} + bytes[i];", "  }",
             f"  const RevealEntry& entry = table->entries[fold % {count}];",
             "  entry.reader(out, entry.record);", "}", "", ""]
    at = MAIN.search(text).start()
    return text[:at] + "\n".join(lines) + text[at:]


def decoy(text):
    """A decoy as the build gives it (matrix.decoy_argument): a JSON object of its key and its
    text's bytes in hex; its key, a number, and its text's bytes."""
    try:
        given = json.loads(text)
        return int(given["key"], 16), bytes.fromhex(given["text_hex"])
    except (ValueError, KeyError, TypeError) as error:
        raise ValueError(f"not a decoy, {{\"key\": ..., \"text_hex\": ...}}: {text}") from error
