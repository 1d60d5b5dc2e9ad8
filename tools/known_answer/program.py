"""The program's own facts, each written once, here. The build reads them from
matrix/matrix.cmake, which tools/matrix.py sync writes from this file, and gives them to the
compiler (src/hidden_message_config.h.in) and the linker (cmake/FixedImage.cmake); the tools and
the checks import them, and hold every built file to them."""

# The one address the executable is linked for: it carries no relocations.
IMAGE_BASE = 0x140000000
# main's buffer, which reveal_string writes: no record counts more, its terminating zero included.
BUFFER_SIZE = 256
LONGEST_TEXT = BUFFER_SIZE - 1


def text_problem(data):
    """Why the program could not carry data, a text's bytes, or None: the rule that the
    configure step (cmake/scripts/check_texts.py) and the matrix's checks both hold texts to."""
    if len(data) > LONGEST_TEXT:
        return (f"is {len(data)} bytes long, too long for the program's {BUFFER_SIZE}-byte buffer, "
                f"which must hold the text and its terminating zero: it may be at most "
                f"{LONGEST_TEXT} bytes.")
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        # The answer the build writes down is UTF-8 text.
        return (f"is not valid UTF-8 text; it must be, and may be at most {LONGEST_TEXT} bytes "
                "long.")
    if b"\0" in data:
        return ("holds a zero byte, where the printed text would end: the program could never "
                "print the rest of it.")
    return None
# The instruction set of every level's code, and the one of the levels whose code may use AVX2.
BASE_ISA = "x86-64"
AVX2_ISA = "x86-64-v3"
# No file of the program, nor what a string tool prints of it, holds this many bytes of its text
# in a row as they stand.
PLAIN_RUN = 8
# What GNU strings reports: a run of at least SHORTEST_STRING characters (its default, -n 4), each
# printable ASCII or, with -w, the other whitespace too. The data placed around a record holds no
# such run; a text shorter than that turns up by chance in any file.
SHORTEST_STRING = 4
STRING_CHARACTERS = frozenset(range(0x20, 0x7F)) | frozenset(range(0x09, 0x0E))


def quiet_bytes(*keys):
    """The bytes that are no character as they stand nor XORed with any of keys: what the data
    around a member's records is made of where a run of it would be text under one of them."""
    return [b for b in range(256) if all(b ^ k not in STRING_CHARACTERS for k in (0, *keys))]


def printed(message):
    """What the program writes for message: the text and a newline, each newline as CR LF."""
    return message.replace(b"\n", b"\r\n") + b"\r\n"
