"""What a tool found, read in every form it may come in: one finding a line, mixed as they come,
either the executable, a tab, then the string as the tool printed it; or a JSON object,
{"executable": ..., "string": ...}, which can carry any text, line breaks included. The file may
be UTF-8, with or without a byte order mark, or UTF-16 with one. Blank lines are skipped. A
string whose bytes are not UTF-8 is kept, shown escaped, and never equals a text."""

import io
import json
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
