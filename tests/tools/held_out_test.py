#!/usr/bin/python3
"""The held-out corpus as the test build made it from its own seed, and the planner and the
placement behind it: the same seed gives the same plan and archives; another seed, other names,
texts and placements; the samples' archive holds no answer; bad seeds and texts are refused with
one line that never shows the seed; the drawn texts and keys are spread as the corpus needs; the
placed data holds no text for any key; the decoys' readers take the program's own code; and the
scorer scores the corpus as any other."""

import argparse
import hashlib
import json
import re
import subprocess
import sys
import tempfile
import zipfile
from collections import Counter
from pathlib import Path

from known_answer import corpus_layout, held_out, matrix, placement, texts, wordlists
from known_answer.draw import Draw
from outcome import lacking, run_cases, unequal, wanted
from known_answer.program import LONGEST_TEXT, quiet_bytes

ROOT = Path(__file__).resolve().parents[2]
TOOLS = ROOT / "tools"
OTHER_SEED = b"another seed, of another evaluator"
# What the corpus must hold, as its guide promises: every kind of text, and the keys that flip
# letters' case, set the high bit alone and flip every bit. Stated here, not read from the
# planner, whose lists are what is tested.
KINDS = ("message", "url", "path", "registry", "format", "agent", "command", "identifier",
         "utf8", "lines", "tab", "key-byte", "short", "empty")
# What a text of each structured kind begins with, once it is long enough to.
STARTS = {"url": ("https://", "http://", "ftp://"), "path": ("C:\\", "%TEMP%\\"),
          "registry": ("HKEY_",),
          "identifier": ("Global\\", "Local\\", "\\\\.\\pipe\\")}
# The offsets in .data where the tables before a record once ended, 32 bytes apart.
FIXED_OFFSETS = range(32, 512 + 1, 32)
KEYS = (0x20, 0x80, 0xFF)


def planned(seed_file, output, *options):
    result = subprocess.run([sys.executable, TOOLS / "held_out.py", "--seed-file", seed_file,
                             "--output", output, *options], capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


def zips_of(directory):
    return {name: (directory / name).read_bytes() for name in ("samples.zip", "answers.zip")}


def the_same_seed_gives_the_same_plan_and_archives(args, work):
    """The plan and both archives again from the same seed and trees: the same bytes."""
    status, said, _ = planned(args.seed_file, work / "again.json", "--size", str(args.size))
    problems = unequal(f"the planner's status ({said})", status, 0)
    if (work / "again.json").read_bytes() != Path(args.plan).read_bytes():
        problems.append("the same seed planned other members")
    writer = ROOT / "cmake" / "scripts" / "write_corpus.py"
    result = subprocess.run([sys.executable, writer, "--output", work / "again", "--held-out",
                             "--schemas", ROOT / "schemas", *args.listings],
                            capture_output=True, text=True)
    problems += unequal(f"the writer's status ({result.stderr})", result.returncode, 0)
    if not problems and zips_of(work / "again") != zips_of(Path(args.held_out)):
        problems.append("the archives written again differ from the test build's")
    return problems


def another_seed_draws_other_names_texts_and_placements(args, _work):
    """Another seed, and a seed that differs from the first in its last byte alone, past its
    sixteenth: no name, text or placement is the first seed's (but an empty text, of which there
    is one)."""
    size = 60
    seed = Path(args.seed_file).read_bytes()
    first = held_out.plan(seed, size)
    problems = []
    for other, what in ((OTHER_SEED, "another seed"),
                        (seed[:-1] + bytes([seed[-1] ^ 1]), "a seed of another last byte")):
        second = held_out.plan(other, size)
        for field in ("name", "text", "placement"):
            shared = {m[field] for m in first} & {m[field] for m in second} - {""}
            if shared:
                problems.append(f"{what}: both seeds drew the {field}s {sorted(shared)}")
    return problems


def the_samples_archive_holds_no_answer(args, _work):
    """samples.zip holds the executables and SHA256SUMS, which lists each by its opaque name
    with its sha256; no entry names or lists a text, key, toolchain or level; answers.zip holds
    the rest, and its index lists the members in the order of their names, not of their
    trees."""
    index = json.loads((Path(args.held_out) / "index.json").read_text("utf-8"))
    problems = []
    with zipfile.ZipFile(Path(args.held_out) / "samples.zip") as archive:
        entries = {name: archive.read(name) for name in archive.namelist()}
    names = [m["name"] for m in index["members"]]
    problems += unequal("the index's order", names, sorted(names))
    executables = {f"samples/{m['name']}.exe" for m in index["members"]}
    problems += unequal("the samples' entries", sorted(entries),
                        sorted(executables | {"samples/SHA256SUMS"}))
    sums = entries.get("samples/SHA256SUMS", b"").decode()
    expected = "".join(f"{hashlib.sha256(entries[name]).hexdigest()}  {Path(name).name}\n"
                       for name in sorted(executables) if name in entries)
    problems += unequal("SHA256SUMS", sums, expected)
    words = {m[field] for m in index["members"] for field in ("toolchain", "level", "text")
             if len(m[field]) >= 2} | {f"{m['key']:#04x}" for m in index["members"]}
    for name in entries:
        if not re.fullmatch(r"samples/([0-9a-f]{16}\.exe|SHA256SUMS)", name):
            problems.append(f"{name} is not an opaque name")
    problems += [f"SHA256SUMS holds {word!r}" for word in sorted(words) if word in sums]
    with zipfile.ZipFile(Path(args.held_out) / "answers.zip") as archive:
        answers = sorted(archive.namelist())
    listed = sorted({"index.json"} | {m[field] for m in index["members"]
                                      for field in ("manifest", "map", "pdb") if field in m})
    problems += unequal("the answers' entries", answers, listed)
    return problems


def bad_seeds_and_texts_are_refused_in_one_line(_args, work):
    """A missing, empty or short seed file, a bad size and each bad line of a texts file: one
    line that says why (with the line's number), no plan written, and the seed never shown; and
    a plan that cannot be written, in one line too."""
    short = work / "short.seed"
    short.write_bytes(b"SEEDSEEDSEEDSEE")
    empty = work / "empty.seed"
    empty.write_bytes(b"")
    good = work / "good.seed"
    good.write_bytes(b"SECRETSECRETSECRETSECRET")
    bad_texts = {'"ok"\n{"text": 1}\n': (2, "one JSON string"),
                 '"ok"\n"ok"\nnot json\n': (3, "not JSON"),
                 '"a\\u0000b"\n': (1, "zero byte"),
                 f'"ok"\n"{"x" * 256}"\n': (2, "256 bytes long"),
                 '"\\ud800"\n': (1, "lone surrogate")}
    # A file that never ends is read no further than the longest seed.
    cases = [([work / "missing.seed"], "cannot be read"), ([empty], "holds 0 bytes"),
             ([short], "holds 15 bytes"), ([good, "--size", "0"], "one member at least"),
             (["/dev/zero"], f"holds more than {held_out.LONGEST_SEED} bytes")]
    for number, (text, (line, why)) in enumerate(bad_texts.items()):
        path = work / f"texts-{number}.jsonl"
        path.write_text(text, encoding="utf-8")
        cases.append(([good, "--texts", path], f"{path}:{line}: "))
        cases.append(([good, "--texts", path], why))
    problems = []
    for options, why in cases:
        output = work / "refused.json"
        status, said, error = planned(options[0], output, *options[1:])
        what = f"{[str(o) for o in options]}"
        problems += unequal(f"{what}: the status", status, 2)
        problems += lacking(f"{what}: what it says", error, why)
        problems += unequal(f"{what}: the lines it says", error.count("\n"), 1)
        if output.exists():
            problems.append(f"{what}: a plan was written")
        for seed in (b"SEEDSEEDSEEDSEE", b"SECRETSECRETSECRETSECRET"):
            if seed.decode() in said + error or seed.hex() in said + error:
                problems.append(f"{what}: the seed is shown")
    # A plan that cannot be written: where a file stands in place of its directory.
    (work / "a-file").write_text("")
    status, _, error = planned(good, work / "a-file" / "plan.json")
    problems += unequal("an unwritable plan: the status", status, 2)
    problems += lacking("an unwritable plan: what it says", error, "held_out.py: ")
    problems += unequal("an unwritable plan: the lines it says", error.count("\n"), 1)
    return problems


def the_drawn_members_cover_the_matrix_and_spread_their_texts(_args, _work):
    """A plan the size of the public corpus: every level of every row, the debug builds
    included; every kind of text, a text of each kind holding what its kind says; the keys
    0x20, 0x80 and 0xFF; lengths from 0 to 255, most of them shared; and no text twice. And a
    plan of just room enough: every kind, and those keys."""
    table = matrix.load()
    size = matrix.member_count(table)
    members = held_out.plan(b"a seed that draws the public corpus's size", size)
    problems = unequal("the members", len(members), size)
    combinations = {(row["name"], level) for row in table["toolchains"]
                    for level in [lv["name"] for lv in row["levels"]] + ["debug"]}
    missing = combinations - {(m["toolchain"], m["level"]) for m in members}
    problems += [f"no member at {row} {level}" for row, level in sorted(missing)]
    kinds = Counter(m["kind"] for m in members)
    problems += [f"no {kind} text" for kind in KINDS if not kinds[kind]]
    for m in members:
        data = m["text"].encode()
        problems += [f"{m['name']}: {why}" for why, wrong in (
            ("the program would refuse its text", matrix.text_problem(m["text"])),
            ("an empty text is not empty", m["kind"] == "empty" and data),
            ("a short text is not 1 to 3 bytes", m["kind"] == "short" and not 1 <= len(data) <= 3),
            ("a text of lines has no line break", m["kind"] == "lines" and b"\n" not in data),
            ("a text of fields has no TAB", m["kind"] == "tab" and b"\t" not in data),
            (f"a {m['kind']} text does not begin as one", m["kind"] in STARTS
             and len(data) >= 24 and not m["text"].startswith(STARTS[m["kind"]])),
            ("a user agent names no Windows", m["kind"] == "agent" and len(data) >= 48
             and "(Windows NT " not in m["text"]),
            ("a key-byte text does not hold its key",
             m["kind"] == "key-byte" and m["key"] not in data),
            ("a UTF-8 text lacks a character of a size it has room for (2, 3 and 4 bytes from "
             "9 bytes on, 2 and 3 from 5, 2 from 4)", m["kind"] == "utf8" and not all(
                 any(len(c.encode()) == n for c in m["text"])
                 for n in ((2, 3, 4) if len(data) >= 9 else (2, 3) if len(data) >= 5 else (2,)))),
            ("its key is not 1 to 255", not 1 <= m["key"] <= 255)) if wrong]
    problems += [f"no member of key {key:#x}" for key in KEYS
                 if key not in {m["key"] for m in members}]
    lengths = Counter(len(m["text"].encode()) for m in members)
    alone = [length for length, count in lengths.items() if count == 1]
    if len(alone) > size // 10:
        problems.append(f"{len(alone)} lengths are one member's alone")
    if max(lengths) < 200 or len(lengths) < 20:
        problems.append(f"the lengths are not spread: {sorted(lengths)}")
    # No text twice, at any size: a matrix with more rows draws more members.
    for number, times in enumerate((1, 2, 4) * 2):
        bigger = held_out.plan(f"seed {number}".encode(), times * size)
        drawn = Counter(m["text"] for m in bigger if len(m["text"].encode()) > 3)
        problems += [f"{times} times the corpus's size: {text!r} drawn {count} times"
                     for text, count in drawn.items() if count > 1]
    # Texts of words, as programs hide them: a word of five letters or more from the list in
    # nearly every text of 20 bytes or more.
    words = set(texts.Lists().words)
    long = [m["text"] for m in members if len(m["text"].encode()) >= 20]
    wordless = [t for t in long
                if not any(len(w) >= 5 and w.lower() in words for w in re.findall(r"[A-Za-z]+", t))]
    if len(wordless) > len(long) // 20:
        problems.append(f"{len(wordless)} of {len(long)} texts hold no word: {wordless[:3]}")
    # A corpus with just room for them holds every kind and the three keys all the same, where
    # chance alone would most often leave one out.
    small = held_out.plan(b"a seed of a small corpus", len(KINDS) + 2)
    problems += [f"a corpus of {len(small)}: no {kind} text" for kind in KINDS
                 if kind not in {m["kind"] for m in small}]
    problems += [f"a corpus of {len(small)}: no member of key {key:#x}"
                 for key in KEYS if key not in {m["key"] for m in small}]
    return problems


def every_kind_draws_a_text_of_every_length_exactly(_args, _work):
    """Each kind of text that draws a length, at every length it may draw and with keys of each
    sort (printable, the first of two bytes and of four): a text of exactly that many bytes, that
    the program takes."""
    problems = []
    lists = texts.Lists()
    for kind in KINDS[:-2]:
        for size in range(4, LONGEST_TEXT + 1):
            for key in (0x41, 0xC5, 0xF0):
                try:
                    text = texts.drawn_text(Draw(b"every length", f"{kind}/{size}/{key}"),
                                            lists, kind, key, [size])
                except Exception as error:  # noqa: BLE001: what a run of the planner would die of
                    problems.append(f"a {kind} text drawn {size} bytes long, key {key:#x}: "
                                    f"{type(error).__name__}: {error}")
                    continue
                if len(text.encode()) != size or matrix.text_problem(text):
                    problems.append(f"a {kind} text drawn {size} bytes long, key {key:#x}: "
                                    f"{len(text.encode())} bytes, {text!r}")
    return problems


def many_seeds_and_sizes_are_planned(_args, _work):
    """Plans from many seeds, and of every size from one member to a few rows' worth: each one
    made, of its size, every text and every decoy's one the program takes, each decoy under a
    key of its own."""
    problems = []
    plans = [(seed, 40) for seed in range(40)] + [(1000 + size, size) for size in range(1, 41)]
    for number, size in plans:
        seed = hashlib.sha256(f"seed {number}".encode()).digest()
        try:
            members = held_out.plan(seed, size)
        except Exception as error:  # noqa: BLE001: what a run of the planner would die of
            problems.append(f"seed {number}, size {size}: {type(error).__name__}: {error}")
            continue
        problems += unequal(f"seed {number}: the members", len(members), size)
        problems += [f"seed {number}: {m['name']}: {why}" for m in members
                     if (why := matrix.text_problem(m["text"]))]
        problems += [f"seed {number}: {m['name']}: a decoy {why}" for m in members
                     for d in m["decoys"]
                     if (why := matrix.text_problem(d["text"]) or (not d["text"] and "is empty")
                         or (d["key"] in [m["key"]] + [o["key"] for o in m["decoys"] if o is not d]
                             and "shares a key"))]
    return problems


def given_texts_are_dealt_out(_args, work):
    """Texts from a file, as an editor on Windows writes one (a byte order mark, CR LF), U+2028
    and U+0085 raw in a string, which end no line: each dealt to a member, and every member's
    text one of them."""
    texts = ["one secret", "zwei Geheimnisse", "", "line\nbreak",
             "a line separator \u2028 and a next line \u0085, raw in the file"]
    path = work / "given.jsonl"
    path.write_text("\ufeff" + "".join(json.dumps(t, ensure_ascii=False) + "\r\n"
                                       for t in texts), encoding="utf-8")
    try:
        given = held_out.read_texts(path)
    except held_out.Refused as refused:
        return [f"the texts file is refused: {refused}"]
    members = held_out.plan(b"a seed for the given texts", 2 * len(texts), given)
    problems = unequal("the kinds", {m["kind"] for m in members}, {"given"})
    problems += unequal("the texts dealt", Counter(m["text"] for m in members),
                        Counter({t: 2 for t in texts}))
    return problems


def keys_beside(key, count):
    """count decoy keys apart from key, with some byte quiet under them all, as a plan draws
    them."""
    found = []
    for step in range(7, 7 + 255):
        other = (key + 31 * step) % 255 + 1
        if len(found) < count and other not in (key, *found) and quiet_bytes(key, *found, other):
            found.append(other)
    return found


def the_placed_data_holds_no_text_for_any_key(_args, _work):
    """For every key, with none to three decoys of other keys, the tables drawn for a member hold
    no text, as they stand or under any record's key, each table alone and laid end to end with
    fill between, in either order, since each begins and ends quiet under them all; each decoy is
    its record; the record's rank among the records is drawn, each as likely, so that decoys lie
    after it as before it; a run of tables lies before the first record, between each two and
    after the last, so that what lies beside the record is drawn as beside any decoy; the
    decoys' readers are each in one side, reveal_string's rank among them drawn, each as likely;
    at computed, the member's entry stands where the fold of the table drawn picks, and each
    place is as likely, as is each table the one folded; and the data before the record is of
    many lengths, seldom one of the 16 fixed offsets, so that no fixed offset finds the record."""
    problems = []
    lengths, ranks, reader_ranks, entry_ranks = Counter(), Counter(), Counter(), Counter()
    folded_sides = Counter()
    for key in range(1, 256):
        decoys = [(k, f"decoy of {k:#x}".encode()) for k in keys_beside(key, key % 4)]
        keys = [key, *(k for k, _ in decoys)]
        before, after = placement.layout(f"seed {key}".encode(), key, decoys)
        tables = [bytes(b for v in values for b in v.to_bytes(width, "little"))
                  for kind, width, values in before + after if kind == "table"]
        for joined in (b"\0".join(tables), b"\0".join(reversed(tables))):
            if found := placement.text_runs(joined, keys):
                problems.append(f"key {key:#x}: text in the tables at {found[:3]}")
        quiet = set(quiet_bytes(*keys))
        problems += [f"key {key:#x}: a table's end is loud under a key" for data in tables
                     if data[0] not in quiet or data[-1] not in quiet]
        records = [values for kind, _, values in before + after if kind == "decoy"]
        problems += unequal(f"key {key:#x}: the decoys' records", sorted(records),
                            sorted(placement.record(text, k)[2] for k, text in decoys))
        ranks[(len(decoys), sum(1 for kind, *_ in before if kind == "decoy"))] += 1
        # The record stands between the two sides: each side begins and ends with a table.
        kinds = ["decoy" if kind == "decoy" else "table" for kind, *_ in before] + ["record"] \
            + ["decoy" if kind == "decoy" else "table" for kind, *_ in after]
        if kinds[0] != "table" or kinds[-1] != "table" or any(
                a != "table" and b != "table" for a, b in zip(kinds, kinds[1:])):
            problems.append(f"key {key:#x}: two records with no table between them: {kinds}")
        first, last = placement.reader_sides(f"seed {key}".encode(), before, after)
        problems += unequal(f"key {key:#x}: the readers' keys", sorted(first + last),
                            sorted(k for k, _ in decoys))
        reader_ranks[(len(decoys), len(first))] += 1
        (name, field), order = placement.dispatch(f"seed {key}".encode(), before, after)
        problems += unequal(f"key {key:#x}: the entries' keys", sorted(order, key=str),
                            sorted([None, *(k for k, _ in decoys)], key=str))
        if field not in before + after or field[0] != "table":
            problems.append(f"key {key:#x}: the folded {name} is no table of the sides")
        elif decoys and order.index(None) != placement.fold(
                placement.table_bytes(field)) % len(order):
            problems.append(f"key {key:#x}: the member's entry is not where the fold picks")
        entry_ranks[(len(decoys), order.index(None))] += 1
        folded_sides[name.split("_")[1]] += 1
        lengths[sum(width * len(values) if kind == "table" else len(values)
                    for kind, width, values in before)] += 1
    for count in (1, 2, 3):
        seen = [ranks[(count, rank)] for rank in range(count + 1)]
        if min(seen) < sum(seen) / (count + 1) / 3:
            problems.append(f"the record's rank among {count + 1} records, each rank's count: "
                            f"{seen}")
        seen = [reader_ranks[(count, rank)] for rank in range(count + 1)]
        if min(seen) < sum(seen) / (count + 1) / 3:
            problems.append(f"reveal_string's rank among {count + 1} readers, each rank's "
                            f"count: {seen}")
        seen = [entry_ranks[(count, rank)] for rank in range(count + 1)]
        if min(seen) < sum(seen) / (count + 1) / 3:
            problems.append(f"the member's entry among {count + 1} entries, each place's "
                            f"count: {seen}")
    if min(folded_sides["before"], folded_sides["after"]) < 255 / 2 / 3:
        problems.append(f"the folded table's side, each side's count: {dict(folded_sides)}")
    on_slots = sum(lengths[slot] for slot in FIXED_OFFSETS)
    if len(lengths) < 150 or on_slots > 255 // 20:
        problems.append(f"{len(lengths)} lengths before the record, {on_slots} of 255 on the "
                        "16 fixed offsets")
    return problems


def decoys_are_drawn_apart_from_the_members_key(_args, _work):
    """A plan's decoys: none to three a member, each key apart from its member's and from the
    other decoys', some byte quiet under them all, each text one the program takes, a rung
    drawn for those of a member with any; written into the plan as the build reads it, and read
    back by the scripts the build hands them to."""
    members = held_out.plan(b"a seed for the decoys", 120)
    problems = []
    for m in members:
        keys = [m["key"]] + [d["key"] for d in m["decoys"]]
        problems += [f"{m['name']}: {why}" for why, wrong in (
            ("more than 3 decoys", len(m["decoys"]) > 3),
            (f"the keys {keys} are not each its own", len(set(keys)) != len(keys)),
            (f"no byte is quiet under every key of {keys}", not quiet_bytes(*keys)),
            ("a decoy the program would refuse", any(
                not d["text"] or matrix.text_problem(d["text"]) for d in m["decoys"]))) if wrong]
    counts = Counter(len(m["decoys"]) for m in members)
    problems += unequal("the numbers of decoys drawn", sorted(counts), [0, 1, 2, 3])
    problems += unequal("the rungs drawn, of the members with decoys and without",
                        (sorted({m["rung"] for m in members if m["decoys"]}),
                         sorted({m["rung"] for m in members if not m["decoys"]})),
                        (sorted(corpus_layout.RUNGS), [""]))
    m, written = next((m, written) for m, written in zip(
        members, held_out.plan_document(members)["members"]) if m["decoys"])
    problems += unequal("a plan's rung as the build reads it", written["rung"], m["rung"])
    problems += unequal("a plan's decoys as the build reads them", written["decoys"],
                        [{"key": f"{d['key']:#04x}", "text_hex": d["text"].encode().hex()}
                         for d in m["decoys"]])
    problems += unequal("the decoys as the scripts read them back",
                        [placement.decoy(json.dumps(d)) for d in written["decoys"]],
                        [(d["key"], d["text"].encode()) for d in m["decoys"]])
    return problems


def the_readers_of_decoys_take_the_programs_own_code(_args, _work):
    """At the rung referenced, each decoy's reader is reveal_string's body as src/ defines it,
    with the decoy's key for kHiddenKey, and the member's main is src/main.cpp with one call
    more, behind the flag, of the readers on each decoy; a source that no longer holds what they
    take is refused, not copied wrong."""
    src = Path(__file__).resolve().parents[2] / "src"
    reveal = (src / "hidden_string.cpp").read_text("utf-8")
    program_main = (src / "main.cpp").read_text("utf-8")
    decoys = [(0x3D, b"a decoy"), (0x77, b"another decoy")]
    before, after = placement.layout(b"a seed for the readers", 0xA5, decoys)
    body = placement.reveal_body(reveal)
    first, last = placement.reader_sides(b"a seed for the readers", before, after)
    readers = placement.readers(first, body) + placement.readers(last, body)
    main = placement.reading_main(program_main, before, after)
    problems = []
    for key, _ in decoys:
        reader = placement.reader_name(key)
        problems += lacking(f"the reader of {key:#04x}", readers,
                            f"  constexpr std::uint8_t kDecoyKey = {key:#04x};\n"
                            + body.replace("kHiddenKey", "kDecoyKey"))
        problems += unequal(f"the calls of {reader} in main", len(re.findall(
            rf"^  {reader}\(out, &placed_(?:before|after)_\d+\.header\);$", main, re.MULTILINE)), 1)
    problems += lacking("main", main, "reveal_string(buffer, &g_message.header);\n"
                                      "  if (g_reveal_decoys != 0) reveal_decoys(buffer);\n")
    added = r"(?s)// The decoys.*?\n}\n\n(?=int main)|\n *if \(g_reveal_decoys.*?;"
    problems += unequal("main with what was added taken out", re.sub(added, "", main),
                        program_main)
    for what, refused in (("reveal_string renamed", lambda: placement.reveal_body(
                              reveal.replace("reveal_string(", "reveal_text("))),
                          ("reveal_string without kHiddenKey", lambda: placement.reveal_body(
                              reveal.replace("kHiddenKey", "0xA5"))),
                          ("main's call of reveal_string gone", lambda: placement.reading_main(
                              program_main.replace("&g_message.header", "nullptr"), before,
                              after))):
        try:
            refused()
            problems.append(f"{what}: taken")
        except ValueError:
            pass
    return problems


def the_dispatcher_takes_the_programs_own_main(_args, _work):
    """At the rung computed, the member's main is src/main.cpp with its call of reveal_string
    made a call of the dispatcher with the table, and nothing else changed; the table holds each
    record once with its own reader, in the order drawn, then the folded table; a source that no
    longer holds main's call is refused."""
    program_main = (Path(__file__).resolve().parents[2] / "src" / "main.cpp").read_text("utf-8")
    decoys = [(0x3D, b"a decoy"), (0x77, b"another decoy")]
    seed = b"a seed for the dispatcher"
    before, after = placement.layout(seed, 0xA5, decoys)
    folded, order = placement.dispatch(seed, before, after)
    main = placement.dispatching_main(program_main, before, after, len(order))
    table = placement.dispatch_table(before, after, folded, order)
    name = folded[0]
    problems = lacking("main", main, "  reveal_chosen(buffer, &reveal_table);\n  puts(buffer);")
    added = r"(?s)// Every record.*?\n}\n\n(?=int main)"
    problems += unequal("main with what was added taken out", re.sub(added, "", main),
                        program_main.replace("reveal_string(buffer, &g_message.header);",
                                             "reveal_chosen(buffer, &reveal_table);"))
    entries = re.findall(r"^    \{(\w+), &(\w+)\.header\},$", table, re.MULTILINE)
    names = {key: n for n, key, _ in placement.placed_decoys(before, after)}
    problems += unequal("the table's entries, in order", entries,
                        [("reveal_string", "g_message") if key is None
                         else (placement.reader_name(key), names[key]) for key in order])
    problems += lacking("the table", table, f"}}, {name}, sizeof({name})}};")
    try:
        placement.dispatching_main(program_main.replace("&g_message.header", "nullptr"), before,
                                   after, len(order))
        problems.append("main's call of reveal_string gone: taken")
    except ValueError:
        pass
    return problems


def a_word_list_of_another_version_is_refused(_args, work):
    """The word lists at the versions pinned: another list (one word more) is refused, naming
    the package and the version that a seed's texts are drawn from."""
    problems = []
    for name, reader in (("words", wordlists.words), ("suffixes", wordlists.suffixes)):
        package, version, path, _ = wordlists.LISTS[name]
        other = work / f"{name}.txt"
        other.write_bytes(Path(path).read_bytes() + b"zyzzyva\n")
        try:
            reader(other)
            problems.append(f"another {name} list was taken")
        except wordlists.Unpinned as refused:
            problems += lacking(f"why another {name} list is refused", str(refused),
                                f"is not the list of {package} {version}")
    return problems


def each_list_is_pinned_at_the_version_installed_with_its_digest(_args, _work):
    """The version each list is pinned at is the one dpkg has installed, whose file holds the
    pinned digest: a version typed wrong would name, when a list is refused, one that never
    held it."""
    problems = []
    for name, (package, version, path, digest) in wordlists.LISTS.items():
        held = hashlib.sha256(Path(path).read_bytes()).hexdigest()
        problems += unequal(f"{name}: the digest of {path}", held, digest)
        problems += unequal(f"{name}: the installed version of {package}",
                            wordlists.installed_version(package), version)
    return problems


def the_scorer_scores_it_as_any_corpus(args, work):
    """The scorer on the held-out corpus: every text found from findings of every text, and
    nothing found from none; its grid holds every member, though many share a cell."""
    index = Path(args.held_out) / "index.json"
    members = json.loads(index.read_text("utf-8"))["members"]
    findings = work / "findings.jsonl"
    findings.write_text("".join(json.dumps({"executable": m["executable"], "string": m["text"]})
                                + "\n" for m in members if m["text"]), encoding="utf-8")
    findable = sum(1 for m in members if m["text"])
    problems = []
    (work / "none.jsonl").write_text("", encoding="utf-8")
    for given, expected in ((findings, findable), (work / "none.jsonl", 0)):
        result = subprocess.run([sys.executable, TOOLS / "score.py", "--json", index, given],
                                capture_output=True, text=True)
        problems += unequal(f"the scorer's status ({result.stderr})", result.returncode, 0)
        if result.returncode == 0:
            document = json.loads(result.stdout)
            problems += unequal("found", document["found"], expected)
            problems += unequal("the members in the grid", sum(
                n for row in document["grid"] for cell in row["cells"].values()
                for n in cell.values()), len(members))
    return problems


def a_format_decoder_finds_every_record_and_a_slot_fit_does_not(args, work):
    """A decoder of the records' format alone, over the corpus: every text found, and every
    decoy reported with it; read only at 16 fixed offsets, it finds at most a
    record by chance."""
    index = Path(args.held_out) / "index.json"
    samples = sorted((Path(args.held_out) / "samples").glob("*.exe"))
    problems = []
    for options, expected in (([], lambda d: (d["found"], d["decoys_reported"]) == (
            d["findable"], d["decoys"])), (["--slots"], lambda d: d["found"] <= 1)):
        decoder = ROOT / "bench" / "baselines" / "format_decoder.py"
        decoded = subprocess.run([sys.executable, decoder,
                                  *options, *samples], capture_output=True)
        findings = work / "decoded.jsonl"
        findings.write_bytes(decoded.stdout)
        result = subprocess.run([sys.executable, TOOLS / "score.py", "--json", index, findings],
                                capture_output=True, text=True)
        problems += unequal(f"the decoder's and the scorer's status {options} "
                            f"({decoded.stderr!r}, {result.stderr})",
                            (decoded.returncode, result.returncode), (0, 0))
        if result.returncode == 0:
            document = json.loads(result.stdout)
            figures = {key: document[key] for key in ("found", "findable", "decoys_reported",
                                                      "decoys")}
            if not expected(document):
                problems.append(f"the decoder {options} scores {figures}")
    return problems


CASES = [the_same_seed_gives_the_same_plan_and_archives,
         another_seed_draws_other_names_texts_and_placements, the_samples_archive_holds_no_answer,
         bad_seeds_and_texts_are_refused_in_one_line,
         the_drawn_members_cover_the_matrix_and_spread_their_texts,
         every_kind_draws_a_text_of_every_length_exactly, many_seeds_and_sizes_are_planned,
         given_texts_are_dealt_out,
         the_placed_data_holds_no_text_for_any_key, decoys_are_drawn_apart_from_the_members_key,
         the_readers_of_decoys_take_the_programs_own_code,
         the_dispatcher_takes_the_programs_own_main,
         a_word_list_of_another_version_is_refused,
         each_list_is_pinned_at_the_version_installed_with_its_digest,
         the_scorer_scores_it_as_any_corpus,
         a_format_decoder_finds_every_record_and_a_slot_fit_does_not]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--held-out", required=True, help="the test build's held-out corpus")
    parser.add_argument("--plan", required=True, help="the plan it was built from")
    parser.add_argument("--seed-file", required=True, help="the seed it was planned from")
    parser.add_argument("--size", required=True, type=int)
    parser.add_argument("listings", nargs="+", help="each tree's held-out-members.json")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        return run_cases((name, check(args, work)) for check in CASES
                         if wanted(name := check.__name__.replace("_", " ")))


if __name__ == "__main__":
    sys.exit(main())
