"""Texts drawn as programs hide them: messages of words, URLs, Windows paths, registry keys,
printf formats, user agents, command lines and the names of mutexes and pipes; and among them
the edge cases a decoder must take: UTF-8 of two, three and four bytes, line breaks, TABs, a byte
equal to the key, texts of one to three bytes and empty ones.

Every kind but the short and the empty one draws a text of exactly the length it is given, so
that lengths can be shared among members: its structure first (a scheme and a host, a drive and
folders), then words and parts of its kind while they fit, then a word of just the length left.
"""

from known_answer.draw import Draw
from known_answer.wordlists import LONGEST_WORD, suffixes, words

# Each kind's weight in a corpus: the realistic kinds, then the edge kinds that the scorer's
# rules meet. Every kind is drawn once at least in a corpus of as many members (held_out.plan).
KINDS = {"message": 4, "url": 2, "path": 2, "registry": 2, "format": 2, "agent": 1,
         "command": 2, "identifier": 2,
         "utf8": 4, "lines": 2, "tab": 1, "key-byte": 2, "short": 1, "empty": 1}
# Characters of two, three and four bytes in UTF-8, from scripts that programs print.
MULTIBYTE = {2: [(0xC0, 0xFF), (0x3B1, 0x3C9), (0x430, 0x44F)],
             3: [(0x4E00, 0x9FA5), (0x3041, 0x3096), (0x20AC, 0x20AC)],
             4: [(0x1F600, 0x1F64F), (0x1F300, 0x1F5FF)]}
FOLDERS = ["C:\\Users\\{Word}\\AppData\\Roaming\\{Word}\\",
           "C:\\Users\\{Word}\\AppData\\Local\\{Word}\\", "C:\\ProgramData\\{Word}\\",
           "C:\\Program Files\\{Word} {Word}\\", "C:\\Windows\\System32\\", "%TEMP%\\{word}\\"]
FILE_TYPES = [".dll", ".exe", ".dat", ".log", ".tmp", ".ini"]
HIVES = ["HKEY_LOCAL_MACHINE\\SOFTWARE\\{Word}", "HKEY_CURRENT_USER\\Software\\{Word}",
         "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\{Word}",
         "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"]
CONVERSIONS = ["%s", "%d", "%u", "%08x", "%lu", "%.2f", "%p", "%ls", "%c"]
AGENTS = ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
          "Chrome/{major}.0.{build}.{patch} Safari/537.36",
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:{major}.0) Gecko/20100101 "
          "Firefox/{major}.0",
          "Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko",
          "{Word}/{major}.{patch} (Windows NT 10.0; Win64; x64)"]
COMMANDS = ["cmd.exe /c {word}.exe", "powershell.exe -NoProfile -ExecutionPolicy Bypass -File "
            "{word}.ps1", "rundll32.exe {word}.dll,{Word}", "schtasks /create /tn {Word} /tr "
            "{word}.exe", "{word}.exe"]
NAMES = ["Global\\{Word}{Word}", "Local\\{Word}_{hex}", "\\\\.\\pipe\\{word}_{hex}",
         "Global\\{guid}"]


class Lists:
    """The words and public suffixes that texts are made of, read once."""

    def __init__(self, word_list=None, suffix_list=None):
        self.words = words(word_list)
        self.suffixes = suffixes(suffix_list)
        self.by_length = {}
        for word in self.words:
            self.by_length.setdefault(len(word), []).append(word)


def character(draw, size):
    """A character of size bytes in UTF-8."""
    low, high = draw.choice(MULTIBYTE[size])
    return chr(draw.between(low, high))


def guid(draw):
    hexes = draw.bytes(16).hex().upper()
    return "{%s-%s-%s-%s-%s}" % (hexes[:8], hexes[8:12], hexes[12:16], hexes[16:20], hexes[20:])


def filled(draw, lists, pattern):
    """pattern with each {word} a word, {Word} a capitalised one, {hex} eight hex digits,
    {guid} a GUID and {major}, {build}, {patch} version numbers."""
    out = ""
    for i, part in enumerate(pattern.replace("}", "{").split("{")):
        if i % 2 == 0:
            out += part
        elif part in ("word", "Word"):
            word = draw.choice(lists.words)
            out += word.capitalize() if part == "Word" else word
        elif part == "hex":
            out += draw.bytes(4).hex()
        elif part == "guid":
            out += guid(draw)
        else:
            out += str(draw.between(*{"major": (60, 130), "build": (1000, 6999),
                                      "patch": (0, 199)}[part]))
    return out


def exact_word(draw, lists, size):
    """size bytes of words, each of the length that fills it."""
    out = ""
    while len(out) < size:
        out += draw.choice(lists.by_length[min(size - len(out), LONGEST_WORD)])
    return out


def fit(draw, lists, start, part, size, end="", joint=" "):
    """start, then parts of part() while they fit, then joint and a word of the length left,
    then end: exactly size bytes in UTF-8. A start longer than size is cut (its characters are
    ASCII)."""
    if len(end) >= size:
        end = ""
    size -= len(end)
    if len(start) >= size:
        return start[:size] + end
    out = start
    while True:
        nxt = part()
        if len((out + nxt).encode()) > size:
            break
        out += nxt
    left = size - len(out.encode())
    if left > len(joint):
        out += joint
        left -= len(joint)
    return out + exact_word(draw, lists, left) + end


def words_of(draw, lists, size, multibyte=False):
    """A message of words, size bytes long, with words of other scripts among them where
    multibyte."""
    def part():
        if multibyte and draw.below(3) == 0:
            width = draw.between(2, 4)
            return " " + "".join(character(draw, width) for _ in range(draw.between(1, 3)))
        separator = draw.choice([" ", " ", " ", " ", ", ", ": ", ". ", " - "])
        return separator + draw.choice(lists.words)
    return fit(draw, lists, draw.choice(lists.words).capitalize(), part, size)


def url(draw, lists, size):
    host = draw.choice(["", "www.", "api.", "cdn.", "update."]) + "-".join(
        draw.choice(lists.words) for _ in range(draw.between(1, 2)))
    start = f"{draw.choice(['https', 'https', 'http', 'ftp'])}://{host}." \
            f"{draw.choice(lists.suffixes)}/{draw.choice(lists.words)}"
    query = []

    def part():
        if not query and draw.below(3) == 0:
            query.append("?")
            return f"?{draw.choice(lists.words)}={draw.choice(lists.words)}"
        if query:
            return f"&{draw.choice(lists.words)}={draw.bytes(3).hex()}"
        return "/" + draw.choice(lists.words)
    return fit(draw, lists, start, part, size, joint="/")


def path(draw, lists, size):
    return fit(draw, lists, filled(draw, lists, draw.choice(FOLDERS)),
               lambda: draw.choice(lists.words) + "\\", size, draw.choice(FILE_TYPES), "")


def registry(draw, lists, size):
    return fit(draw, lists, filled(draw, lists, draw.choice(HIVES)),
               lambda: "\\" + filled(draw, lists, "{Word}{Word}"), size, joint="\\")


def printf_format(draw, lists, size):
    def part():
        if draw.below(3) == 0:
            return draw.choice([" ", ": ", "=", " (", " ["]) + draw.choice(CONVERSIONS)
        return " " + draw.choice(lists.words)
    return fit(draw, lists, draw.choice(lists.words).capitalize(), part, size)


def agent(draw, lists, size):
    return fit(draw, lists, filled(draw, lists, draw.choice(AGENTS)),
               lambda: filled(draw, lists, " {Word}/{major}.{patch}"), size)


def command(draw, lists, size):
    def part():
        return filled(draw, lists, draw.choice(
            [" -{word}", " /{word}", " --{word}={word}", " \"C:\\{Word}\\{word}.dat\""]))
    return fit(draw, lists, filled(draw, lists, draw.choice(COMMANDS)), part, size)


def identifier(draw, lists, size):
    return fit(draw, lists, filled(draw, lists, draw.choice(NAMES)),
               lambda: filled(draw, lists, draw.choice(["_{hex}", "-{word}", "{Word}"])), size,
               joint="_")


STRUCTURED = {"message": words_of, "url": url, "path": path, "registry": registry,
              "format": printf_format, "agent": agent, "command": command,
              "identifier": identifier}


def holding(key):
    """A character whose UTF-8 holds the byte key, or None where none can."""
    if key in (0x09, 0x0A) or 0x20 <= key < 0x7F:
        return chr(key)
    if 0x80 <= key < 0xC0:  # a following byte: À to ÿ
        return chr(0xC0 + key - 0x80)
    if 0xC2 <= key < 0xE0:  # the first of two
        return chr((key - 0xC0) << 6 | 0x29)
    if 0xE0 <= key < 0xF0:  # the first of three, clear of the surrogates after 0xED
        return chr((key - 0xE0) << 12 | (0x029 if key == 0xED else 0xA29))
    if 0xF0 <= key <= 0xF4:  # the first of four, up to U+10FFFF
        return chr((key - 0xF0) << 18 | (0x1F600 if key == 0xF0 else 0x600))
    return None


def joined(draw, lists, size, between, multibyte):
    """One to three breaks of between among messages, size bytes in all."""
    breaks = draw.between(1, 3)
    cuts = sorted(draw.between(0, size - breaks) for _ in range(breaks))
    return between.join(words_of(draw, lists, b - a, multibyte and draw.below(2) == 1)
                        for a, b in zip([0, *cuts], [*cuts, size - breaks]))


def drawn_text(draw, lists, kind, key, lengths):
    """A text of the kind, for a record enciphered with key."""
    if kind == "empty":
        return ""
    if kind == "short":
        size = draw.between(1, 3)
        if size >= 2 and draw.below(2):
            return character(draw, size)
        return draw.choice(lists.by_length[size])
    size = draw.choice(lengths)
    if kind in STRUCTURED:
        return STRUCTURED[kind](draw, lists, size)
    if kind == "utf8":
        # One character of each size at least, as many of the sizes as the length has room for
        # (all three from 9 bytes on), then words and characters around them.
        sizes = [n for n in (2, 3, 4) if n <= size - sum(range(2, n))]
        parts = [character(draw, n) for n in sizes]
        rest = size - sum(sizes)
        cuts = sorted(draw.between(0, rest) for _ in parts)
        pieces = [words_of(draw, lists, b - a, True) for a, b in zip([0, *cuts], [*cuts, rest])]
        return "".join(p + c for p, c in zip(pieces, parts)) + pieces[-1]
    if kind == "lines":
        return joined(draw, lists, size, "\n", True)
    if kind == "tab":
        return joined(draw, lists, size, "\t", False)
    held = holding(key)
    rest = size - len(held.encode())
    before = draw.between(0, rest)
    return (words_of(draw, lists, before, True) + held
            + words_of(draw, lists, rest - before, True))


def guide_lines(lists=None):
    """What the corpus guide shows of the texts: each kind's share of a corpus, then ten texts
    drawn from a seed that is no secret, each of its own kind, as a table of Markdown."""
    lists = lists or Lists()
    whole = sum(KINDS.values())
    lines = ["| kind | share | a text drawn |", "|---|---|---|"]
    draw = Draw(b"the guide's own seed, which is no secret", "guide")
    shown = [kind for kind in KINDS if kind not in ("short", "empty")][:10]
    for kind, weight in KINDS.items():
        example = ""
        if kind in shown:
            text = drawn_text(draw.under(kind), lists, kind, 0x5A, [draw.between(24, 72)])
            example = "`" + text.replace("\n", "\\n").replace(
                "\t", "\\t").replace("|", "\\|").replace("`", "'") + "`"
        lines.append(f"| `{kind}` | {100 * weight / whole:.0f}% | {example} |")
    return lines
