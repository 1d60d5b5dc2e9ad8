"""What a tool found, read in every form it may come in: one finding a line, mixed as they come,
either the executable, a tab, then the string as the tool printed it; or a JSON object,
{"executable": ..., "string": ...}, which can carry any text, line breaks included. The file may
be UTF-8, with or without a byte order mark, or UTF-16 with one. Blank lines are skipped (in a
tool's output on one sample, empty ones alone). A string whose bytes are not UTF-8 is kept,
shown escaped, and never equals a text."""

import io
import json
import ntpath
import re
import sys

from known_answer.scoring import Unreadable

LONGEST_LINE = 1 << 20  # bytes; a whole executable, escaped in JSON, is far less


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
    """The bytes of a stream, no line of them let through past LONGEST_LINE bytes, so that input
    with no line ends cannot fill the memory. It counts as the bytes pass, a read at a time.
    Strict, it refuses the stream at the first such line; else it drops the rest of that line,
    names the line in cut, by its number, and goes on to the next."""

    def __init__(self, stream, name, strict=True):
        super().__init__()
        self.stream, self.name, self.strict = stream, name, strict
        self.lines = 0  # line ends passed
        self.since = 0  # bytes since the last of them
        self.cut = set()

    def readable(self):
        return True

    def readinto(self, buffer):
        while count := self.stream.readinto(buffer):
            kept = self.passed(bytes(memoryview(buffer)[:count]))
            if kept:
                buffer[:len(kept)] = kept
                return len(kept)
        return 0

    def passed(self, data):
        """What of data goes on: all of it but what a line holds past LONGEST_LINE bytes."""
        if self.since + len(data) <= LONGEST_LINE:
            # No line of data can run past the bound: the common case, counted in one pass.
            if (last := data.rfind(b"\n")) < 0:
                self.since += len(data)
            else:
                self.lines += data.count(b"\n")
                self.since = len(data) - last - 1
            return data
        kept = bytearray()
        for part in re.split(b"(\n)", data):
            if part == b"\n":
                kept += part
                self.lines, self.since = self.lines + 1, 0
                continue
            if self.since + len(part) > LONGEST_LINE:
                if self.strict:
                    raise Unreadable(f"{self.name}:{self.lines + 1}: a line of more than "
                                     f"{LONGEST_LINE} bytes")
                self.cut.add(self.lines + 1)
            kept += part[:max(0, LONGEST_LINE - self.since)]
            self.since += len(part)
        return bytes(kept)


def lines_of(capped):
    """Each line of the findings that capped (a Capped stream) lets through, as text, its line
    end still on it: UTF-16 with a byte order mark, or UTF-8 with or without one, where bytes
    that are not UTF-8 stand as lone surrogates. Lines end at LF alone: a tab-separated string
    may hold any other character."""
    stream = io.BufferedReader(capped)
    if stream.peek(2)[:2] not in (b"\xff\xfe", b"\xfe\xff"):
        return io.TextIOWrapper(stream, encoding="utf-8-sig", errors="surrogateescape",
                                newline="\n")
    return utf16_lines(stream, capped.name)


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


def read_findings(stream, name, sample=None, refused=None):
    """Each finding as (executable, string), in the order given.

    Where sample is given, the findings are a tool's output on that one sample, and each is the
    sample's, whatever sample it names (of_a_sample). Where refused is a list, a line that is no
    finding is added to it, as the line that says why, and the reading goes on, rather than
    ending it as Unreadable."""
    capped = Capped(stream, name, strict=refused is None)
    try:
        for number, line in enumerate(lines_of(capped), 1):
            line = line.rstrip("\n").removesuffix("\r")
            if number in capped.cut:
                refused.append(f"{name}:{number}: a line of more than {LONGEST_LINE} bytes")
                continue
            try:
                found = finding(line, sample)
            except Unreadable as error:
                if refused is None:
                    raise Unreadable(f"{name}:{number}: {error}") from error
                refused.append(f"{name}:{number}: {error}")
                continue
            if found is not None:
                yield found
    except Unreadable as error:
        if refused is None:
            raise
        refused.append(str(error))
    except OSError as error:
        raise Unreadable(f"cannot read the findings {name}: {error.strerror}") from error


def finding(line, sample):
    """The finding of one line, None where it holds none; Unreadable where it is none."""
    if sample is not None:
        return (sample, of_a_sample(line, sample)) if line else None
    if not line.strip():
        return None
    if line[:1] != "{":
        executable, tab, string = line.partition("\t")
        if tab:
            return executable, string
        raise Unreadable("neither a JSON object nor the executable, a tab and the string: "
                         f"{printable(line[:80])}")
    try:
        value = json.loads(line)
        string, executable = value["string"], value["executable"]
    except (ValueError, KeyError, TypeError, AttributeError, RecursionError) as error:
        raise Unreadable('not a JSON object with "executable" and "string": '
                         f"{printable(line[:80])}") from error
    if not (isinstance(executable, str) and isinstance(string, str)):
        raise Unreadable('"executable" and "string" must be text')
    return executable, string


def parsed(line):
    """The JSON value of line, or None where it is none."""
    try:
        return json.loads(line)
    except (ValueError, RecursionError):
        return None


def of_a_sample(line, sample):
    """The string of a line, not empty, that a tool printed of the one sample it ran on: a JSON
    object's "string" (its "executable", if any, goes for nothing: a run's findings are its own
    sample's), a JSON string, what follows a path of the sample and a TAB, or else the line as
    it stands, blanks, braces and all. Unreadable where the line is a finding object whose
    "string" or "executable" is no text."""
    value = parsed(line) if line[:1] in '{"' else None
    if isinstance(value, dict) and "string" in value:
        if not (isinstance(value["string"], str)
                and isinstance(value.get("executable", ""), str)):
            raise Unreadable('"executable" and "string" must be text')
        return value["string"]
    if isinstance(value, str):
        return value
    executable, tab, string = line.partition("\t")
    return string if tab and ntpath.basename(executable) == sample else line
