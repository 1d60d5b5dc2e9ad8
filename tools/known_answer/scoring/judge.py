"""One member's findings judged, one by one as they come, in a size that does not grow with them:
whether a finding is the member's text, holds it, or holds pieces of it, or is a false one.

The statuses, and what a false finding is, are as rules says them."""

import json
import re

from known_answer.program import SHORTEST_STRING, STRING_CHARACTERS
from known_answer.scoring.distinct import Distinct
from known_answer.scoring.findings import SURROGATE, escaped
from known_answer.scoring.index import rung

# How much a within finding may hold before the text, and after it: a decoder that reads the
# section from its start meets the zero fill that pads the file up to the section, at most one
# file alignment (512 bytes), and the record's 2-byte count; after the text, the record's own
# terminating zero, deciphered with it. What those characters may be is Tally.allowed's.
BEFORE = 512 + 2
AFTER = 1
FEW = 100  # fewer distinct false findings than this are a few: a plain strings run gives 20 to 30
EXAMPLES = 3  # false findings kept a member
CLIP = 40  # characters shown of a within's surplus, on each side
# What a finding is of a member's, as judged.
TEXT, PIECE, NOTHING = "text", "piece", "nothing"


def without_line_end(string):
    """string without one trailing line end, which a finding may carry beyond the text."""
    return string[:-1] if string.endswith(("\n", "\r")) else string


def readings(string):
    """The ways a finding may hold a text, each as (it, it without one trailing line end, which
    a finding may carry beyond the text): as it stands, as a decoder of the record prints it;
    and, where it holds a CR LF, with each CR LF read as LF, as the program's own output writes
    each line break of its text in text mode. A text's own CR stands in both."""
    found = [string]
    if "\r\n" in string:
        found.append(string.replace("\r\n", "\n"))
    return [(it, without_line_end(it)) for it in found]


def surplus_parts(text, key):
    """What a decoder of the whole file meets around a record of text, as characters (a byte
    that is not UTF-8 as the findings read it, a lone surrogate): the record's 2-byte count,
    which counts the text's bytes and its zero, as it stands and XORed with the key; and the
    fill of zero bytes before the record, XORed with the key."""
    def character(byte):
        return chr(byte) if byte < 0x80 else chr(0xDC00 + byte)
    count = (len(text.encode("utf-8")) + 1).to_bytes(2, "little")
    return ({"".join(character(b) for b in count), "".join(character(b ^ key) for b in count)},
            character(key))


def pieces_of(text, key):
    """The spans of text that a string tool prints apart, each of SHORTEST_STRING characters at
    least: it is cut at line breaks and every other character that is not printable ASCII, and
    at the key's byte, which is stored as a zero; and it prints no run shorter than that (GNU
    strings' default), which any file holds by chance, so that a flood of short strings would
    otherwise piece together any text. None where text is one piece whole, or has no piece that
    long: such a text cannot be split."""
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
    if spans == [(0, len(text))]:
        return None
    return [(s, e) for s, e in spans if e - s >= SHORTEST_STRING] or None


class Surround:
    """What a decoder of the whole file may print around one record's text: its count and the
    fill before it, its zero after it."""

    def __init__(self, text, key):
        self.count_forms, self.fill = surplus_parts(text, key)

    def allowed(self, before, after):
        """Whether a decoder of the whole file prints before and after around the text (or a
        piece of it): before, what stands in front of the record, the count as it stands or
        XORed with the key, whole or its end alone; in front of a whole count, the fill before
        the record (the key's character, repeated) ending a run of what strings prints, or fewer
        characters of it than strings prints alone, as placed data leaves; after, the record's
        own terminating zero, deciphered, or nothing."""
        if after not in ("", "\0") or len(before) > BEFORE:
            return False
        for count in self.count_forms:
            if count.endswith(before):
                return True
            if before.endswith(count):
                rest = before[:-len(count)]
                if all(ord(char) in STRING_CHARACTERS for char in rest) and (
                        rest.endswith(self.fill) or len(rest) < SHORTEST_STRING):
                    return True
        return False


class Tally:
    """What the findings for one member come to, kept in a size that does not grow with them."""

    def __init__(self, member, texts, spool, counter=Distinct):
        self.member = member
        self.texts = texts  # each text of the index, with its member's name
        self.spool = spool  # where each false finding is written, if anywhere
        self.text = member["text"]
        self.found = False
        self.allowed = Surround(self.text, member["key"]).allowed
        # The member's decoys: records of other texts that its code never reads, which a tool
        # that reads the records' format alone reports.
        self.decoys = [(decoy["text"], Surround(decoy["text"], decoy["key"]).allowed)
                       for decoy in member["decoys"]]
        self.decoys_reported = set()
        self.pieces = pieces_of(self.text, member["key"]) if self.text else None
        # A finding that holds none of the pieces cannot be one.
        self.any_piece = self.pieces and re.compile(
            "|".join(re.escape(self.text[s:e]) for s, e in self.pieces)).search
        self.pieces_found = set()
        self.false_findings = 0
        self.distinct = counter()
        self.count_distinct = self.distinct.add
        # The distinct findings that are the text (found or within), those that hold pieces of
        # it and those that are a decoy's text: beside the false ones, all the member was given.
        self.text_findings, self.piece_findings = counter(), counter()
        self.decoy_findings = counter()
        self.examples = []
        self.surplus = None  # (before, after, their length) of the widest within finding

    def add(self, string):
        if "\r\n" not in string:  # most findings: read one way alone
            kind = self.judge(string, without_line_end(string))
        else:
            kinds = {self.judge(reading, without) for reading, without in readings(string)}
            kind = next((k for k in (TEXT, PIECE, NOTHING) if k in kinds), None)
        if kind == TEXT:
            self.text_findings.add(string)
        elif kind == PIECE:
            self.piece_findings.add(string)
        elif kind is None:
            if self.decoys and self.decoy(string):
                self.decoy_findings.add(string)
            else:
                self.false(string)

    def decoy(self, string):
        """Whether string is a decoy's text, or holds it with what within allows around it; the
        decoy is noted as reported."""
        forms = {form for pair in readings(string) for form in pair}
        for i, (text, allowed) in enumerate(self.decoys):
            if any(form == text or text in form and any(
                    form.endswith(text, 0, len(form) - after)
                    and allowed(form[:len(form) - after - len(text)], form[len(form) - after:])
                    for after in range(AFTER + 1)) for form in forms):
                self.decoys_reported.add(i)
                return True
        return False

    def judge(self, string, bare):
        """What string (bare, without its trailing line end) is of the member's: its text, or
        the text held with what within allows (TEXT), pieces of it (PIECE), no finding at all
        (NOTHING: an empty one, for an empty text), or None, a false finding; what it earns is
        noted."""
        text = self.text
        if not text:
            return None if bare else NOTHING
        if text == bare or text == string:
            self.found = True
            return TEXT
        if text in string:
            return TEXT if self.held(bare) or (bare is not string and self.held(string)) else None
        return PIECE if self.any_piece and self.any_piece(bare) and self.parts(bare) else None

    def held(self, string):
        """Whether string holds the text with no more around it than within allows; the widest
        such surplus is kept."""
        text = self.text
        for after in range(AFTER + 1):
            end = len(string) - after
            if string.endswith(text, 0, end) and self.allowed(string[:end - len(text)],
                                                               string[end:]):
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
            # The longest run of the text that string ends in, the surplus around it allowed.
            for start in range(max(0, end - len(text)), min(end, BEFORE + 1)):
                run = string[start:end]
                at = text.find(run)
                if at < 0:
                    continue
                if not self.allowed(string[:start], string[end:]):
                    break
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
                       "text_of": next((self.texts[form] for pair in readings(string)
                                        for form in pair if form in self.texts), None)}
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
                      distinct_text_findings=self.text_findings.count(),
                      distinct_piece_findings=self.piece_findings.count(),
                      decoys=len(self.decoys), rung=rung(member["decoys"]),
                      decoys_reported=len(self.decoys_reported),
                      distinct_decoy_findings=self.decoy_findings.count(),
                      distinct_estimated=any(counted.estimated for counted in (
                          self.distinct, self.text_findings, self.piece_findings,
                          self.decoy_findings)),
                      false_mark=("none" if not distinct else "few" if distinct < FEW
                                  else "many"),
                      examples=[as_reported(finding) for finding in self.examples])
        if result["status"] == "within":
            before, after, _ = self.surplus
            result["surplus"] = {"before": escaped(before[-CLIP:]), "after": escaped(after[:CLIP]),
                                 "clipped": len(before) > CLIP or len(after) > CLIP}
        if result["status"] in ("split", "missed") and self.pieces:
            result["pieces"] = [{"piece": self.text[s:e], "found": i in self.pieces_found}
                                for i, (s, e) in enumerate(self.pieces)]
        return result


def as_reported(finding):
    """A false finding as the report gives it: its string escaped where it is not text."""
    string = finding["string"]
    return {**finding, "string": escaped(string),
            "escaped": SURROGATE.search(string) is not None}
