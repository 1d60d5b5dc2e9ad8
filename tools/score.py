#!/usr/bin/env python3
"""Scores a string-finding tool against the corpus: reads the corpus index and what the tool
found, and says for each member whether the tool found its known answer, came near it, found it
in pieces, or missed it, and what else it reported.

FINDINGS (a file, or - for standard input) holds one finding a line, in either form, mixed as
they come: the executable, a tab, then the string as the tool printed it; or a JSON object,
{"executable": ..., "string": ...}, which can carry any text, line breaks included. It may be
UTF-8, with or without a byte order mark, or UTF-16 with one. Blank lines are skipped. A string
whose bytes are not UTF-8 is kept, shown escaped, and never equals a text. The executable may be
given as the index gives it, relative to the current directory or to samples/, as an absolute
path, with backslashes, or by its file name alone.

Each member is one of, the best that any of its findings earns:
  found            a finding for it is its text; a trailing line end is allowed, and CR LF
                   stands for LF anywhere, as the program prints a line break
  within           a finding holds its text with at most 514 characters before it (the
                   record's count and a file alignment of padding before the record) and at
                   most 1 after it (the record's terminating zero)
  split            its text is cut into pieces where a string tool stops (line breaks, bytes
                   that are not printable ASCII, a byte equal to the key), and each piece is
                   held by a finding, with no more around it than within allows
  missed           none of these
  nothing to find  its text is empty; an empty finding or a bare line end for it is no finding
Every other finding is a false one: counted for its member as reported and as distinct strings,
the first few kept as examples. Findings for executables the index does not list are reported
on standard error.

Exits 0; 1 when a gate (--min-found, --min-found-within) is not met, or a gated run has
findings for unknown executables; 2, with one line that says why, when the index or the
findings cannot be read, or the report cannot be written."""

import argparse
import hashlib
import io
import json
import math
import ntpath
import os
import re
import sys
import tempfile
import zlib
from collections import Counter
from pathlib import Path

import matrix
from program import AVX2_ISA, BASE_ISA
from schema import schema_problems

SCHEMAS = Path(__file__).resolve().parent.parent / "schemas"
MARKS = {"found": "F", "within": "w", "split": "s", "missed": ".", "nothing to find": " "}
# What a within finding may hold around the text. Before it, a decoder that reads the section
# from its start meets the record's 2-byte count and the zero padding that fills the file up to
# the section, at most one file alignment (512 bytes). After it, the record's own terminating
# zero, deciphered with the text. A whole file or a list of texts holds far more.
BEFORE = 512 + 2
AFTER = 1
# How a member's distinct false findings are marked in the grid: none, a few, or many.
FALSE_MARKS = {"none": "", "few": "+", "many": "*"}
FEW = 100  # fewer distinct false findings than this are a few: a plain strings run gives 20 to 30
EXAMPLES = 3  # false findings kept a member
SHOWN = 30  # false findings shown in the report in all, unless every one is asked for
CLIP = 40  # characters shown of a within's surplus, on each side
LONGEST_LINE = 1 << 20  # bytes; a whole executable, escaped in JSON, is far less
# The axes a result is broken down by, with what the report calls them.
AXES = {"toolchain": "toolchain", "level": "level", "message": "message",
        "isa": "instruction set"}
# The axes that tell builds of one message apart: a tool whose statuses for one message differ
# along one of them reads the build, not only the text.
BUILD_AXES = ("toolchain", "level", "isa")


class Unreadable(Exception):
    pass


def read_index(path):
    """The index's members, checked against its schema, for members that would be told apart by
    nothing a tool prints, and against each sample that stands beside it: a sample whose bytes
    are not those the index gives is another build, and its answers would not be its own."""
    try:
        with open(path, encoding="utf-8-sig") as index_file:
            index = json.load(index_file)
    except (OSError, UnicodeDecodeError, ValueError, RecursionError) as error:
        raise Unreadable(f"cannot read the index {path}: {error}") from error
    problems = schema_problems(SCHEMAS / "index.schema.json", index)
    if problems:
        raise Unreadable(f"the index {path} does not match its schema: {problems[0]}")
    members = index["members"]
    # The schema keeps each path inside the index's directory, with forward slashes.
    for what, key in (("name", lambda m: m["name"]),
                      ("executable", lambda m: os.path.normpath(m["executable"])),
                      ("executable's file name", lambda m: os.path.basename(m["executable"]))):
        seen = {}
        for member in members:
            if (other := seen.setdefault(key(member), member)) is not member:
                raise Unreadable(f"the index {path} gives members {other['name']} and "
                                 f"{member['name']} the same {what}")
    top = os.path.dirname(os.path.abspath(path))
    for member in members:
        sample = os.path.join(top, member["executable"])
        try:
            with open(sample, "rb") as sample_file:
                digest = hashlib.file_digest(sample_file, "sha256").hexdigest()
        except FileNotFoundError:
            continue  # the index without its samples, as the answers are kept apart
        except OSError as error:
            raise Unreadable(f"cannot read {member['name']}'s sample {sample}: "
                             f"{error.strerror}") from error
        if digest != member["sha256"]:
            raise Unreadable(f"the index {path} does not match its samples: {member['name']}'s "
                             f"{member['executable']} has the sha256 {digest}, not "
                             f"{member['sha256']}")
    return members


def forms(string):
    """string as it is compared with a text, CR LF read as LF: whole, and without one trailing
    line end, which a finding may carry beyond the text."""
    if "\r" in string:
        string = string.replace("\r\n", "\n")
    return string, string[:-1] if string.endswith(("\n", "\r")) else string


SURROGATE = re.compile("[\ud800-\udfff]")


def escaped(string):
    """string with each byte that was not UTF-8 as \\xNN, and each lone surrogate as \\uNNNN:
    text that can be written, and that no text of the index equals."""
    return SURROGATE.sub(lambda m: f"\\x{ord(m[0]) - 0xDC00:02x}"
                         if 0xDC80 <= ord(m[0]) <= 0xDCFF else f"\\u{ord(m[0]):04x}", string)


def printable(string):
    """string quoted for a report, escaped where it is not text."""
    return escaped(json.dumps(string, ensure_ascii=False))


def open_findings(path):
    """The findings as a binary stream, and the name errors give them."""
    if path == "-":
        if sys.stdin is None:
            raise Unreadable("cannot read the findings: standard input is closed")
        return sys.stdin.buffer, "standard input"
    try:
        return open(path, "rb"), path
    except OSError as error:
        raise Unreadable(f"cannot read the findings {path}: {error.strerror}") from error


class Capped(io.RawIOBase):
    """The bytes of a stream, refused where a line runs past LONGEST_LINE bytes, so that input
    with no line ends cannot fill the memory. It counts as the bytes pass, a read at a time."""

    def __init__(self, stream, name):
        super().__init__()
        self.stream, self.name = stream, name
        self.lines = 0  # line ends passed
        self.since = 0  # bytes since the last of them

    def readable(self):
        return True

    def readinto(self, buffer):
        count = self.stream.readinto(buffer)
        data = bytes(memoryview(buffer)[:count])
        first = data.find(b"\n")
        # The line that was running when this read began, to its end here or to the read's.
        if self.since + (count if first < 0 else first) > LONGEST_LINE:
            raise Unreadable(f"{self.name}:{self.lines + 1}: a line of more than {LONGEST_LINE} "
                             "bytes")
        if first < 0:
            self.since += count
        else:
            self.lines += data.count(b"\n")
            self.since = count - data.rfind(b"\n") - 1
        return count


def lines_of(stream, name):
    """Each line of the findings as text, its line end still on it: UTF-16 with a byte order
    mark, or UTF-8 with or without one, where bytes that are not UTF-8 stand as lone surrogates.
    Lines end at LF alone: a tab-separated string may hold any other character."""
    stream = io.BufferedReader(Capped(stream, name))
    if stream.peek(2)[:2] not in (b"\xff\xfe", b"\xfe\xff"):
        return io.TextIOWrapper(stream, encoding="utf-8-sig", errors="surrogateescape",
                                newline="\n")
    return utf16_lines(stream, name)


def utf16_lines(stream, name):
    # Lone surrogates are let through to be refused here, with the line they stand on.
    text = io.TextIOWrapper(stream, encoding="utf-16", errors="surrogatepass", newline="\n")
    number = 0
    try:
        for number, line in enumerate(text, 1):
            if SURROGATE.search(line):
                raise Unreadable(f"{name}:{number}: not UTF-16 text")
            yield line
    except UnicodeDecodeError as error:
        raise Unreadable(f"{name}:{number + 1}: not UTF-16 text ({error.reason})") from error


def read_findings(stream, name):
    """Each finding as (executable, string), in the order given."""
    try:
        for number, line in enumerate(lines_of(stream, name), 1):
            line = line.rstrip("\n").removesuffix("\r")
            if line[:1] != "{":
                executable, tab, string = line.partition("\t")
                if tab:
                    yield executable, string
                elif line.strip():
                    raise Unreadable(f"{name}:{number}: neither a JSON object nor the "
                                     f"executable, a tab and the string: {printable(line[:80])}")
                continue
            try:
                finding = json.loads(line)
                executable, string = finding["executable"], finding["string"]
            except (ValueError, KeyError, TypeError, RecursionError) as error:
                raise Unreadable(f"{name}:{number}: not a JSON object with \"executable\" "
                                 f"and \"string\": {printable(line[:80])}") from error
            if not (isinstance(executable, str) and isinstance(string, str)):
                raise Unreadable(f"{name}:{number}: \"executable\" and \"string\" must be "
                                 "text")
            yield executable, string
    except OSError as error:
        raise Unreadable(f"cannot read the findings {name}: {error.strerror}") from error


def identity(path):
    """What tells a file apart from every other, whatever path names it; None if none does."""
    try:
        status = os.stat(path)
    except (OSError, ValueError):  # no such file, or a NUL or lone surrogate no path can hold
        return None
    return status.st_dev, status.st_ino


class Resolver(dict):
    """From an executable as a tool names it to its member, or None: resolver[executable]. Each
    distinct name is looked up once."""

    def __init__(self, members, index_path):
        super().__init__()
        self.top = os.path.dirname(os.path.abspath(index_path))
        self.bases = (os.getcwd(), self.top, os.path.join(self.top, "samples"))
        self.by_file = {}
        self.by_file_name = {}
        for member in members:
            sample = os.path.join(self.top, member["executable"])
            if (key := identity(sample)) is not None:
                self.by_file[key] = member
            self.by_file_name[os.path.basename(sample)] = member

    def __missing__(self, executable):
        self[executable] = member = self.lookup(executable)
        return member

    def lookup(self, executable):
        path = executable.replace("\\", "/")
        # An absolute path is the same from every base: it is looked at once.
        for candidate in dict.fromkeys(os.path.join(base, path) for base in self.bases):
            if (member := self.by_file.get(identity(candidate))) is not None:
                return member
        # A path from another machine (C:\corpus\samples\...), or the file name alone.
        return self.by_file_name.get(ntpath.basename(executable))


class Distinct:
    """How many distinct strings were added, in memory that does not grow with them: exact up
    to 2 * KEPT - 1 of them; past that estimated from the KEPT smallest of their 64-bit hashes
    (CRC-32 and Adler-32 of the string's UTF-8), as k-minimum-values does, with a relative
    standard error of 1/sqrt(KEPT - 2), about 3%."""

    KEPT = 1024
    SPAN = 1 << 64

    def __init__(self):
        self.hashes = set()
        self.top = 1 << 32  # a CRC-32 above this is past every kept hash
        self.estimated = False

    def add(self, string):
        data = string.encode("utf-8", "surrogatepass")
        if (crc := zlib.crc32(data)) <= self.top:
            self.hashes.add(crc << 32 | zlib.adler32(data))
            if len(self.hashes) == 2 * self.KEPT:
                self.hashes = set(self.smallest())
                self.top = max(self.hashes) >> 32
                self.estimated = True

    def smallest(self):
        return sorted(self.hashes)[:self.KEPT]

    def count(self):
        if not self.estimated:
            return len(self.hashes)
        return round((self.KEPT - 1) * self.SPAN / (self.smallest()[-1] + 1))


def pieces_of(text, key):
    """The spans of text that a string tool prints apart: it is cut at line breaks and every
    other character that is not printable ASCII, and at the key's byte, which is stored as a
    zero. None where text is one piece whole."""
    spans, start = [], None
    for i, char in enumerate(text):
        if (" " <= char < "\x7f" or char == "\t") and ord(char) != key:
            if start is None:
                start = i
        elif start is not None:
            spans.append((start, i))
            start = None
    if start is not None:
        spans.append((start, len(text)))
    return None if spans == [(0, len(text))] else spans


class Tally:
    """What the findings for one member come to, kept in a size that does not grow with them."""

    def __init__(self, member, texts, spool):
        self.member = member
        self.texts = texts  # each text of the index, with its member's name
        self.spool = spool  # where each false finding is written, if anywhere
        self.text = forms(member["text"])[0]
        self.found = False
        self.pieces = pieces_of(self.text, member["key"]) if self.text else None
        # A finding that holds none of the pieces cannot be one.
        self.any_piece = self.pieces and re.compile(
            "|".join(re.escape(self.text[s:e]) for s, e in self.pieces)).search
        self.pieces_found = set()
        self.false_findings = 0
        self.distinct = Distinct()
        self.count_distinct = self.distinct.add
        self.examples = []
        self.surplus = None  # (before, after, their length) of the widest within finding

    def add(self, string):
        if "\r" in string:
            string = string.replace("\r\n", "\n")
        bare = string[:-1] if string[-1:] in ("\n", "\r") else string
        text = self.text
        if not text:
            if bare:
                self.false(string)
        elif text == bare or text == string:
            self.found = True
        elif text in string:
            if not (self.held(bare) or (bare is not string and self.held(string))):
                self.false(string)
        elif not (self.any_piece and self.any_piece(bare) and self.parts(bare)):
            self.false(string)

    def held(self, string):
        """Whether string holds the text with no more around it than within allows; the widest
        such surplus is kept."""
        text = self.text
        for after in range(AFTER + 1):
            end = len(string) - after
            if string.endswith(text, 0, end) and end - len(text) <= BEFORE:
                before = string[:end - len(text)]
                if self.surplus is None or len(before) + after > self.surplus[2]:
                    self.surplus = (before, string[end:], len(before) + after)
                return True
        return False

    def parts(self, string):
        """Whether string is a run of the text, with no more around it than within allows, that
        covers at least one piece whole; the pieces it covers are noted."""
        text = self.text
        covered = set()
        for after in range(AFTER + 1):
            end = len(string) - after
            # The longest run of the text that string ends in, the surplus before it bounded.
            for start in range(max(0, end - len(text)), min(end, BEFORE + 1)):
                run = string[start:end]
                at = text.find(run)
                if at < 0:
                    continue
                while at >= 0:
                    covered.update(i for i, (s, e) in enumerate(self.pieces)
                                   if at <= s and e <= at + len(run))
                    at = text.find(run, at + 1)
                break
        self.pieces_found |= covered
        return bool(covered)

    def false(self, string):
        self.false_findings += 1
        self.count_distinct(string)
        if self.spool or len(self.examples) < EXAMPLES:
            finding = {"member": self.member["name"], "string": string,
                       "text_of": next(filter(None, map(self.texts.get, forms(string))), None)}
            if len(self.examples) < EXAMPLES:
                self.examples.append(finding)
            if self.spool:
                self.spool.write(json.dumps(finding) + "\n")

    def status(self):
        if not self.text:
            return "nothing to find"
        if self.found:
            return "found"
        if self.surplus is not None:
            return "within"
        if self.pieces and len(self.pieces_found) == len(self.pieces):
            return "split"
        return "missed"

    def result(self):
        member = self.member
        result = {field: member[field] for field in
                  ("name", "toolchain", "level", "message", "debug", "isa", "placed", "text")}
        distinct = self.distinct.count()
        result.update(status=self.status(), false_findings=self.false_findings,
                      distinct_false_findings=distinct,
                      distinct_estimated=self.distinct.estimated,
                      false_mark=("none" if not distinct else "few" if distinct < FEW
                                  else "many"),
                      examples=[written(finding) for finding in self.examples])
        if result["status"] == "within":
            before, after, _ = self.surplus
            result["surplus"] = {"before": escaped(before[-CLIP:]), "after": escaped(after[:CLIP]),
                                 "clipped": len(before) > CLIP or len(after) > CLIP}
        if result["status"] in ("split", "missed") and self.pieces:
            result["pieces"] = [{"piece": self.text[s:e], "found": i in self.pieces_found}
                                for i, (s, e) in enumerate(self.pieces)]
        return result


def written(finding):
    """A false finding as the report gives it: its string escaped where it is not text."""
    string = finding["string"]
    return {**finding, "string": escaped(string),
            "escaped": SURROGATE.search(string) is not None}


def counts(results):
    """How many of results have each status, with the findable ones."""
    tally = Counter(r["status"] for r in results)
    return {"found": tally["found"], "within": tally["within"], "split": tally["split"],
            "missed": tally["missed"], "nothing_to_find": tally["nothing to find"],
            "findable": len(results) - tally["nothing to find"]}


def merged(sequences):
    """The values of sequences in one order that keeps the order each gives, the one seen first
    where they leave a choice."""
    first, before = {}, {}
    for sequence in sequences:
        for i, value in enumerate(sequence):
            first.setdefault(value, len(first))
            before.setdefault(value, set()).update(sequence[:i])
    order = []
    while before:
        ready = [value for value, earlier in before.items() if earlier <= set(order)]
        value = min(ready or before, key=first.get)
        order.append(value)
        del before[value]
    return order


def matrix_order():
    """For each axis, its values in the matrix's order, where this checkout has the matrix."""
    try:
        table = matrix.load()
    except (OSError, ValueError):
        return {}
    return {"toolchain": [row["name"] for row in table["toolchains"]],
            "level": merged([[level["name"] for level in row["levels"]] + ["debug"]
                             for row in table["toolchains"]]),
            "message": [message["name"] for message in table["messages"]],
            "isa": [BASE_ISA, AVX2_ISA]}


def ordered(values, known):
    """values, those known in known's order first, then the others as they came."""
    values = list(dict.fromkeys(values))
    return sorted(values, key=lambda v: (known.index(v), 0) if v in known
                  else (len(known), values.index(v)))


def varies_by(results):
    """The build axes along which the tool's statuses for one message differ."""
    axes = []
    for axis in BUILD_AXES:
        statuses = {}
        for r in results:
            statuses.setdefault(r["message"], {}).setdefault(r[axis], set()).add(r["status"])
        if any(len({frozenset(s) for s in by_value.values()}) > 1
               for by_value in statuses.values()):
            axes.append(axis)
    return axes


def grid_level(result):
    """The level that names a member's row of the grid: a placed member's is a row of its own,
    since it shares its level and message with a member whose record lies alone."""
    return f"{result['level']} placed" if result["placed"] else result["level"]


def score(members, findings, resolver, spool=None):
    """The whole result, as --json writes it. members are those scored; a finding resolved to
    any other member of the index is passed over."""
    texts = {}
    for member in members:
        if member["text"]:
            texts.setdefault(forms(member["text"])[0], member["name"])
    tallies = {member["name"]: Tally(member, texts, spool) for member in members}
    unknown = Counter()
    # Each executable as the findings name it: its member's tally, None where the index lists no
    # such member, and False for a member left out of the score.
    tally_of = {}
    for executable, string in findings:
        if (tally := tally_of.get(executable, tally_of)) is tally_of:
            member = resolver[executable]
            tally = tally_of[executable] = None if member is None else tallies.get(
                member["name"], False)
        if tally:
            tally.add(string)
        elif tally is None:
            unknown[executable] += 1
    results = [tally.result() for tally in tallies.values()]
    known = matrix_order()
    order = {axis: ordered((r[axis] for r in results), known.get(axis, [])) for axis in AXES}
    grid = {}
    for r in sorted(results, key=lambda r: (order["toolchain"].index(r["toolchain"]),
                                            r["placed"], order["level"].index(r["level"]))):
        row = grid.setdefault((r["toolchain"], grid_level(r)), ({}, {}))
        row[0][r["message"]] = r["status"]
        row[1][r["message"]] = r["false_mark"]
    distinct = sum(r["distinct_false_findings"] for r in results)
    return {**counts(results), "false_findings": sum(r["false_findings"] for r in results),
            "distinct_false_findings": distinct,
            "distinct_estimated": any(r["distinct_estimated"] for r in results),
            "members": results,
            "messages": order["message"],
            "grid": [{"toolchain": t, "level": level, "cells": cells, "false": marks}
                     for (t, level), (cells, marks) in grid.items()],
            "recall": {axis: [{"name": value, **counts([r for r in results if r[axis] == value])}
                              for value in order[axis]] for axis in AXES},
            "varies_by": varies_by(results),
            "unknown_executables": [{"executable": e, "findings": n}
                                    for e, n in sorted(unknown.items())]}


def gate(text):
    """A gate: a count, or a fraction of the findable members."""
    try:
        value = math.nan if "_" in text else float(text)  # float() reads 1_0 as ten
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value < 0 or (not value.is_integer() and value > 1):
        raise argparse.ArgumentTypeError(f"{text!r} is neither a count nor a fraction up to 1")
    return value


def met(needed, have, findable):
    return have >= (needed if needed >= 1 or needed == 0 else needed * findable)


def share(count, whole):
    return f"{100 * count / whole:.1f}%" if whole else "-"


def distinct_text(count, estimated):
    return f"{'~' if estimated else ''}{count} distinct"


def totals_lines(result):
    findable = result["findable"]
    yield ("total: " + ", ".join(f"{result[key]} {word} ({share(result[key], findable)})"
                                 for key, word in (("found", f"of {findable} findable found"),
                                                   ("within", "within"), ("split", "split"),
                                                   ("missed", "missed")))
           + f"; {result['nothing_to_find']} with nothing to find")
    members = len(result["members"]) or 1
    yield (f"false findings: {result['false_findings']} as reported, "
           f"{distinct_text(result['distinct_false_findings'], result['distinct_estimated'])}"
           f" (each member's distinct strings, added up); "
           f"{result['false_findings'] / members:.1f} a member as reported, "
           f"{result['distinct_false_findings'] / members:.1f} distinct")
    if result["distinct_estimated"]:
        yield (f"  ~ estimated: exact up to {Distinct.KEPT} distinct strings a member, "
               "beyond that within about 3%")


def member_line(r, width):
    line = (f"{r['name']:<{width}}  {r['status']:<15}  {r['false_findings']} false "
            f"({distinct_text(r['distinct_false_findings'], r['distinct_estimated'])})")
    if "surplus" in r:
        s = r["surplus"]
        line += (f"  within {printable(s['before'])} + text + {printable(s['after'])}"
                 + (" (clipped)" if s["clipped"] else ""))
    if "pieces" in r:
        found = [p for p in r["pieces"] if p["found"]]
        line += f"  pieces {len(found)} of {len(r['pieces'])}: " + " ".join(
            ("+" if p["found"] else "-") + printable(p["piece"]) for p in r["pieces"])
    return line


def text_report(result, every=None, members=False):
    """The report as lines: the totals, the grid and the recall, the members not found (or
    every one), then a few of the false findings (or every one, where given)."""
    yield from totals_lines(result)
    yield ""
    yield from grid_report(result)
    width = max(len(r["name"]) for r in result["members"])
    listed = [r for r in result["members"] if members or r["status"] != "found"]
    yield ""
    yield ("every member:" if members else
           "the members not found (--members lists every member):" if listed else
           "every member found")
    for r in listed:
        yield member_line(r, width)
    if every is None:
        every = (e for r in result["members"] for e in r["examples"])
        heading = (f"false findings, at most {EXAMPLES} a member and {SHOWN} in all "
                   "(--every-false-finding for all):")
        limit = SHOWN
    else:
        heading = "every false finding:"
        limit = None
    for number, finding in enumerate(every):
        if number == limit:
            yield "..."
            break
        if number == 0:
            yield ""
            yield heading
        yield f"{finding['member']:<{width}}  {false_finding(finding)}"


def grid_report(result):
    """The grid, a row for each toolchain and level and a column for each message, each cell the
    member's status and its false findings; with the recall on each axis under it."""
    messages = result["messages"]
    label = max(len(f"{row['toolchain']} {row['level']}") for row in result["grid"])
    label = max(label, *(len(row["name"]) for rows in result["recall"].values() for row in rows))
    yield ("grid: F found, w within, s split, . missed, blank nothing to find, - not in the "
           f"index; then + for 1 to {FEW - 1} distinct false findings, * for {FEW} or more")
    yield " " * label + "  " + " ".join(messages)
    for row in result["grid"]:
        cells = [MARKS[row["cells"][m]] + FALSE_MARKS[row["false"][m]] if m in row["cells"]
                 else "-" for m in messages]
        yield (f"{row['toolchain'] + ' ' + row['level']:<{label}}  "
               + " ".join(f"{mark:^{len(m)}}" for mark, m in zip(cells, messages)).rstrip())
    for axis, rows in result["recall"].items():
        yield ""
        yield f"recall by {AXES[axis]}:"
        for row in rows:
            yield (f"  {row['name']:<{label}}  {row['found']} of {row['findable']} found "
                   f"({share(row['found'], row['findable'])}), {row['within']} within, "
                   f"{row['split']} split")


def false_finding(finding):
    """A written false finding as a report's line shows it."""
    shown = f'"{finding["string"]}"' if finding["escaped"] else printable(finding["string"])
    return shown + (f", the text of {finding['text_of']}" if finding["text_of"] else "")


def main(arguments=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("index", help="the corpus's index.json")
    parser.add_argument("findings", help="the tool's findings, or - for standard input")
    parser.add_argument("--json", action="store_true",
                        help="write the result as one JSON document (schemas/score.schema.json)")
    parser.add_argument("--every-false-finding", action="store_true",
                        help="list every false finding, not only a few a member")
    parser.add_argument("--members", action="store_true",
                        help="list every member, not only those not found")
    parser.add_argument("--html", metavar="FILE",
                        help="also write the result as one self-contained HTML page")
    parser.add_argument("--exclude-debug", action="store_true",
                        help="leave out the members built with debug information")
    parser.add_argument("--min-found", type=gate, metavar="N",
                        help="exit 1 unless at least N members (or, below 1, that fraction of the "
                             "findable ones) are found and every finding's executable is known")
    parser.add_argument("--min-found-within", type=gate, metavar="N",
                        help="the same, counting the members found and those within together")
    args = parser.parse_args(arguments)
    if sys.stdout is None:
        print("score.py: cannot write the report: standard output is closed", file=sys.stderr)
        return 2
    try:
        members = read_index(args.index)
        stream, name = open_findings(args.findings)
        scored = [m for m in members if not (args.exclude_debug and m["debug"])]
        with stream, tempfile.TemporaryFile("w+", encoding="utf-8") as spool:
            result = score(scored, read_findings(stream, name), Resolver(members, args.index),
                           spool if args.every_false_finding else None)
            if args.every_false_finding:
                spool.seek(0)
                every = (written(json.loads(line)) for line in spool)
            write_report(result, args, every if args.every_false_finding else None)
        if args.html:
            import report_page  # which reads this module's marks: only where a page is asked for
            try:
                report_page.write(args.html, {name: result})
            except report_page.Unwritable as error:
                print(f"score.py: {error}", file=sys.stderr)
                return 2
    except Unreadable as error:
        print(f"score.py: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        return cannot_write_the_report("score.py", error)
    for unknown in result["unknown_executables"]:
        print(f"score.py: {unknown['findings']} finding(s) for {printable(unknown['executable'])}"
              ", which the index does not list", file=sys.stderr)
    gates = [(args.min_found, result["found"]),
             (args.min_found_within, result["found"] + result["within"])]
    gated = [(needed, have) for needed, have in gates if needed is not None]
    if gated and (result["unknown_executables"] or
                  not all(met(needed, have, result["findable"]) for needed, have in gated)):
        return 1
    return 0


def cannot_write_the_report(program, error):
    """Says in one line that standard output cannot take the report (it is closed, full or a
    broken pipe, and nothing more can go there); the exit status."""
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    print(f"{program}: cannot write the report: {error.strerror or error}", file=sys.stderr)
    return 2


def write_report(result, args, every):
    """Writes the report to standard output; every holds each false finding where asked for."""
    out = sys.stdout
    if args.json:
        if every is not None:
            result = {**result, "every_false_finding": list(every)}
        json.dump(result, out, ensure_ascii=False, indent=1)
        out.write("\n")
    else:
        for line in text_report(result, every, args.members):
            out.write(line + "\n")
    out.flush()


if __name__ == "__main__":
    sys.exit(main())
