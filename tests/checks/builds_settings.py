#!/usr/bin/python3
"""Builds the program with other settings and checks what comes out:

  messages      each message of a table is built, checked in the file and printed back exactly,
                one after another in one tree of each configuration, as a user changes them,
                and a message file edited in place and built again
  rejects       each bad setting of a table stops the configure step and says why
  refused       after a refused setting, nothing of the tree goes on until a good one is given
  flags         on every row, any compiler options build, and a bad one stops the build with the
                compiler's word
  answer        a message chosen and only the run target built: the install ships the
                executable with its own answer, and refuses a manifest that is not
"""

import hashlib
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

from known_answer import corpus_layout, matrix
import wine
from build_trees import (CONFIGS, DEFAULT_KEY, EXE, MANIFEST, TOOLCHAIN, build, cmake,
                         configure_and_build, file_check, reconfigure_and_build, run)
from outcome import differs, report, summary
from known_answer.program import printed


LARGEST = ("The largest message the buffer takes, 255 bytes: "
           + "0123456789" * 25)[:255]

# name, message, HIDDEN_KEY as given (None: the default)
MESSAGES = [
    ("quotes", "She said \"hi\", then 'bye' and `ok`", None),
    ("backslashes", r"C:\temp\new \\server\share \x41 \0 \" end\\", None),
    ("raw_string_ends", 'a raw string ends )" or )x" or ]==] here', None),
    ("hash_and_semicolons", "# no comment; a;b;;c\\;d", None),
    ("dollars", "costs $5: ${CMAKE_SOURCE_DIR} $ENV{HOME} $<1:genex> $(shell) stay", None),
    ("at_signs", "@HIDDEN_KEY_BYTE@ and @HIDDEN_MESSAGE_LITERAL@ stay as they are", None),
    ("utf8", "Grüße, Straße, 世界, مرحبا, emoji 🙂", None),
    ("key_byte_inside", "a yen sign \u00a5 holds the key byte 0xA5", None),
    ("key_byte_decimal", "AAAA, each A is the key byte", "65"),
    ("lowest_key", "enciphered with the lowest key", "1"),
    ("highest_key_hex", "enciphered with the highest key", "0xFF"),
    ("empty", "", None),
    ("largest", LARGEST, None),
]
# name, message: each given through HIDDEN_MESSAGE_FILE, whose bytes are the message exactly
FILE_MESSAGES = [
    ("file_line_breaks", "first line\nsecond line\n"),
    ("file_trailing_spaces", "ends in two spaces  "),
    ("file_trailing_cr", "ends in a carriage return\r"),
    ("file_crlf_inside", "a line that ends in CR LF\r\nand the next"),
    ("file_leading_bom", "\ufeffa byte order mark first"),
    ("file_tab", "a\ttab, and one at the end\t"),
]
# name, message: the file of the last case above, written again in place with the message, and
# the tree built with no configure, as a user edits the file and builds
FILE_EDITED = ("file_edited_in_place", "the same file, edited: another message")


def parse_key(text):
    return DEFAULT_KEY if text is None else int(text, 0)


def message_file(args, name):
    return Path(args.work) / "files" / f"{name}.txt"


def message_settings(args, name, message, key, how):
    """The three settings of a case given as a setting or through a file, each given, so that
    nothing of the case before it stays."""
    if how == "file":
        path = message_file(args, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(message.encode())
        settings = [f"-DHIDDEN_MESSAGE_FILE={path}".encode()]
    else:
        settings = [b"-DHIDDEN_MESSAGE=" + message.encode(), b"-DHIDDEN_MESSAGE_FILE="]
    return settings + [b"-DHIDDEN_KEY=" + (key or str(DEFAULT_KEY)).encode()]


def check_message(args, name, message, key, config, tree):
    text = message.encode()
    problems = file_check(args, TOOLCHAIN, config, tree, parse_key(key), text)
    status, output, errors = wine.launch_again_if_wine_failed(args, tree / EXE)
    if status != 0:
        problems.append(f"exit status {status}: {errors.decode(errors='replace').strip()}")
    problems += differs("printed", output, printed(text))
    return problems


def messages_in_one_tree(args, config, cases):
    """Each case of config in turn in one tree: configured afresh for the first, and again with
    the next case's settings for each after it, as a user changes them, or, for an edit, the
    file of the case before it written again and the tree built; each checked once built, before
    the next. The problems of each case, by its name."""
    tree = Path(args.work) / config
    problems = {}
    for number, (name, message, key, _, how) in enumerate(cases):
        if how == "edit":
            message_file(args, cases[number - 1][0]).write_bytes(message.encode())
            error = build(args, tree)
        else:
            settings = message_settings(args, name, message, key, how)
            error = (configure_and_build(args, args.source, tree, TOOLCHAIN[config]["preset"],
                                         settings) if number == 0
                     else reconfigure_and_build(args, tree, settings))
        problems[name] = [f"build failed:\n{error}"] if error else check_message(
            args, name, message, key, config, tree)
    return problems


def messages(args):
    cases = [(name, message, key, config, "setting")
             for name, message, key in MESSAGES for config in CONFIGS]
    cases += [(name, message, None, "release", "file") for name, message in FILE_MESSAGES]
    cases.append((*FILE_EDITED, None, "release", "edit"))
    # A tree of each configuration, one after the other: the test takes the processors it
    # declares, no more.
    results = {config: messages_in_one_tree(args, config, [c for c in cases if c[3] == config])
               for config in CONFIGS}
    failed = 0
    for name, _, _, config, _ in cases:
        failed += report(f"{name}, {config}", results[config][name])
    return summary(failed, len(cases))


LIMIT = r"must be a number from 1 to 255, in decimal or 0x hexadecimal"

LINE_BREAK = r"HIDDEN_MESSAGE holds a line break, .* give that file's path as HIDDEN_MESSAGE_FILE"

# name, the setting ("{file}" in it stands for a file of the case's own), what that file holds,
# what the configure step must say (whitespace between words is free). Each is checked by the
# configure step's own checks in script mode; those in CONFIGURED by a whole configure too.
def members_document(text_hex, decoys_hex):
    """A members document of one gcc member, m0, of that text and those decoys, in hex."""
    return json.dumps({"members": [{"toolchain": "gcc", "name": "m0", "text_hex": text_hex,
                                    "decoys": [{"key": "0x21", "text_hex": decoy}
                                               for decoy in decoys_hex]}]}).encode()


REJECTS = [
    ("key_zero", b"-DHIDDEN_KEY=0", None,
     r'HIDDEN_KEY "0" is 0, which would leave the message plain'),
    ("key_zero_hex", b"-DHIDDEN_KEY=0x00", None, r'HIDDEN_KEY "0x00" is 0, .*' + LIMIT),
    ("key_256", b"-DHIDDEN_KEY=256", None, r'HIDDEN_KEY "256" is outside 1 to 255.*' + LIMIT),
    ("key_hex_too_big", b"-DHIDDEN_KEY=0x100", None, r'HIDDEN_KEY "0x100" is outside 1 to 255'),
    ("key_many_digits", b"-DHIDDEN_KEY=99999999999999999999", None, r"is outside 1 to 255"),
    ("key_negative", b"-DHIDDEN_KEY=-1", None, r'HIDDEN_KEY "-1" is outside 1 to 255'),
    ("key_word", b"-DHIDDEN_KEY=abc", None,
     r'HIDDEN_KEY "abc" is not a number\. HIDDEN_KEY ' + LIMIT),
    ("key_empty", b"-DHIDDEN_KEY=", None, r'HIDDEN_KEY "" is not a number'),
    ("key_bare_hex_prefix", b"-DHIDDEN_KEY=0x", None, r'HIDDEN_KEY "0x" is not a number'),
    ("key_bad_hex_digit", b"-DHIDDEN_KEY=0x1g", None, r'HIDDEN_KEY "0x1g" is not a number'),
    ("key_fraction", b"-DHIDDEN_KEY=1.5", None, r'HIDDEN_KEY "1.5" is not a number'),
    ("key_padded", b"-DHIDDEN_KEY= 5", None, r'HIDDEN_KEY " 5" is not a number'),
    ("message_256_bytes", b"-DHIDDEN_MESSAGE=" + b"x" * 256, None,
     r"HIDDEN_MESSAGE is 256 bytes long, too long .* at most 255 bytes"),
    ("message_256_bytes_utf8", b"-DHIDDEN_MESSAGE=" + "é".encode() * 128, None,
     r"HIDDEN_MESSAGE is 256 bytes long.* at most 255 bytes"),
    ("message_not_utf8", b"-DHIDDEN_MESSAGE=Latin-1 \xe9t\xe9", None,
     r"HIDDEN_MESSAGE is not valid UTF-8 text"),
    ("message_utf16_surrogate", b"-DHIDDEN_MESSAGE=a \xed\xa0\x80 lone surrogate", None,
     r"HIDDEN_MESSAGE is not valid UTF-8 text"),
    ("message_overlong_slash", b"-DHIDDEN_MESSAGE=an overlong \xc0\xaf slash", None,
     r"HIDDEN_MESSAGE is not valid UTF-8 text"),
    ("message_overlong_three_bytes", b"-DHIDDEN_MESSAGE=\xe0\x80\xaf", None,
     r"HIDDEN_MESSAGE is not valid UTF-8 text"),
    ("message_beyond_unicode", b"-DHIDDEN_MESSAGE=\xf4\x90\x80\x80", None,
     r"HIDDEN_MESSAGE is not valid UTF-8 text"),
    ("message_line_break", b"-DHIDDEN_MESSAGE=new first\nsecond", None, LINE_BREAK),
    ("message_carriage_return", b"-DHIDDEN_MESSAGE=a\rb", None, LINE_BREAK),
    ("message_trailing_blank_from_a_cache_script", b"-C{file}",
     b'set(HIDDEN_MESSAGE "ends in a tab\t" CACHE STRING "")\n',
     r"HIDDEN_MESSAGE ends in a space or a tab, which a CMake cache entry drops"),
    ("message_file_missing", b"-DHIDDEN_MESSAGE_FILE={file}.missing", None,
     r'HIDDEN_MESSAGE_FILE ".*message_file_missing.txt.missing" cannot be read: No such file'),
    ("message_file_a_directory", b"-DHIDDEN_MESSAGE_FILE=/tmp", None,
     r'HIDDEN_MESSAGE_FILE "/tmp" cannot be read: Is a directory'),
    ("message_file_a_device", b"-DHIDDEN_MESSAGE_FILE=/dev/null", None,
     r'HIDDEN_MESSAGE_FILE "/dev/null" is not a regular file: a pipe or a device'),
    ("message_file_256_bytes", b"-DHIDDEN_MESSAGE_FILE={file}", b"x" * 255 + b"\n",
     r'HIDDEN_MESSAGE_FILE ".*" is 256 bytes long, too long .* at most 255 bytes'),
    ("message_file_not_utf8", b"-DHIDDEN_MESSAGE_FILE={file}", b"Latin-1 \xe9t\xe9",
     r'HIDDEN_MESSAGE_FILE ".*" is not valid UTF-8 text'),
    ("message_file_zero_byte", b"-DHIDDEN_MESSAGE_FILE={file}", b"printed up to\0 and no further",
     r'HIDDEN_MESSAGE_FILE ".*" holds a zero byte, where the printed text would end'),
    # A members document, as a held-out plan is: each member's text and each decoy's held to the
    # same rule, the member named.
    ("members_text_zero_byte", b"-DMEMBERS_DOCUMENT={file}",
     members_document("610062", []), r"\.txt: the text of m0 holds a zero byte"),
    ("members_decoy_too_long", b"-DMEMBERS_DOCUMENT={file}",
     members_document("61", ["78" * 256]), r"\.txt: a decoy of m0 is 256 bytes long, too long"),
    ("members_text_not_utf8", b"-DMEMBERS_DOCUMENT={file}",
     members_document("c0af", []), r"\.txt: the text of m0 is not valid UTF-8 text"),
]


# The cases also refused end to end, by a cross toolchain's configure: a cache script (which only
# a configure reads), and one bad value given as users give it.
CONFIGURED = {"message_trailing_blank_from_a_cache_script", "key_zero"}
CHECK_SETTINGS = Path(__file__).resolve().parents[1] / "settings" / "check_settings.cmake"
# name, the setting, what its file holds, and what the checks take from it: so that the checks
# in script mode are seen to take a good value, as well as to refuse a bad one.
ACCEPTED = [
    ("key_highest", b"-DHIDDEN_KEY=0xFF", None, "key 0xff, message "),
    ("message_given", b"-DHIDDEN_MESSAGE=Hi there", None, "key 0xa5, message 4869207468657265"),
    ("message_file_line_breaks", b"-DHIDDEN_MESSAGE_FILE={file}", b"a\r\nb\n",
     "message 610d0a620a"),
]


def rejects(args):
    failed = total = 0
    for name, setting, content, expected in REJECTS + ACCEPTED:
        accepted = (name, setting, content, expected) in ACCEPTED
        work = Path(args.work) / name
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        case_file = Path(args.work) / f"{name}.txt"
        if content is not None:
            case_file.write_bytes(content)
        setting = setting.replace(b"{file}", bytes(case_file))
        ways = {}
        if not setting.startswith(b"-C"):  # a cache script is read by a configure alone
            ways["the configure step's checks"] = ([setting, "-P", CHECK_SETTINGS], work)
        if name in CONFIGURED:
            ways["a configure"] = ([b"-S", args.source,
                                    f"--preset={TOOLCHAIN['release']['preset']}",
                                    b"-B", work / "tree", setting], None)
        for way, (arguments, cwd) in ways.items():
            result = cmake(args, *arguments, cwd=cwd)
            said = " ".join((result.stdout + result.stderr).decode(errors="replace").split())
            problems = []
            if (result.returncode == 0) != accepted:
                problems.append("it went on" if not accepted else f"it stopped: {said[-600:]}")
            if accepted and expected not in said:
                problems.append(f"did not take {expected!r}; said: {said[-600:]}")
            if not accepted and not re.search(expected, said):
                problems.append(f"did not say /{expected}/; said: {said[-600:]}")
            failed += report(f"{name}: {way}", problems)
            total += 1
    return summary(failed, total)


# name, a setting the tree refuses
REFUSED = [
    ("multi-line", b"-DHIDDEN_MESSAGE=new first\n" + b"x" * 300),
    ("over-long", b"-DHIDDEN_MESSAGE=" + b"x" * 256),
    ("not UTF-8", b"-DHIDDEN_MESSAGE=Latin-1 \xe9t\xe9"),
    ("a file not UTF-8", b"-DHIDDEN_MESSAGE_FILE={file}"),
]


def refused(args):
    """After a refused setting, no configure, build, run, install or package of the tree goes on
    with what stood before, or a part of what was refused, until a good one is given."""
    work = Path(args.work)
    tree = work / "tree"
    error = configure_and_build(args, args.source, tree, TOOLCHAIN["release"]["preset"])
    if error:
        return summary(report("the tree builds", [f"build failed:\n{error}"]), 1)
    bad_file = work / "latin-1.txt"
    bad_file.write_bytes(b"Latin-1 \xe9t\xe9")
    failed = 0
    for number, (name, setting) in enumerate(REFUSED):
        problems = []
        steps = {"the refused configure": [tree, setting.replace(b"{file}", bytes(bad_file))],
                 "a configure without it": [tree],
                 "a configure with HIDDEN_MESSAGE_FILE empty": [tree, b"-DHIDDEN_MESSAGE_FILE="],
                 "the run target": ["--build", tree, "--target", "run"],
                 "a build": ["--build", tree],
                 "install": ["--install", tree, "--prefix", work / "prefix"]}
        for step, arguments in steps.items():
            result = cmake(args, *arguments)
            if result.returncode == 0:
                problems.append(f"{step} went on: {result.stdout.decode(errors='replace')[-300:]}")
        shutil.rmtree(work / "package", ignore_errors=True)
        package = subprocess.run([args.cpack, "--config", tree / "CPackConfig.cmake",
                                  "-B", work / "package"], capture_output=True, timeout=120)
        if package.returncode == 0:
            problems.append("cpack went on")
        good = f"a good message, number {number}"
        for arguments in ([tree, f"-DHIDDEN_MESSAGE={good}", "-DHIDDEN_MESSAGE_FILE="],
                          ["--build", tree], ["--build", tree, "--target", "run"]):
            result = cmake(args, *arguments)
        if result.returncode != 0 or good.encode() not in result.stdout:
            problems.append("a good message given again did not build and run: "
                            + (result.stdout + result.stderr).decode(errors="replace")[-600:])
        failed += report(f"{name}: refused, and nothing goes on until a good one is given",
                         problems)
    return summary(failed, len(REFUSED))


# The README's commands that choose a message and a key.
README_MESSAGE, README_KEY = "Any text you like", 0x3C


def answer(args):
    """After the README's commands that choose a message (configure, then the run target alone),
    an install ships the executable with its own answer; and an install beside a manifest that
    is not the executable's is refused, before anything is installed."""
    work = Path(args.work)
    tree, prefix, elsewhere = work / "tree", work / "prefix", work / "elsewhere"
    for installed in (prefix, elsewhere):
        shutil.rmtree(installed, ignore_errors=True)
    error = configure_and_build(args, args.source, tree, TOOLCHAIN["release"]["preset"])
    if error:
        return summary(report("the tree builds", [f"build failed:\n{error}"]), 1)
    problems = []
    for step in ([tree, f"-DHIDDEN_MESSAGE={README_MESSAGE}", f"-DHIDDEN_KEY={README_KEY:#x}"],
                 ["--build", tree, "--target", "run"], ["--install", tree, "--prefix", prefix]):
        result = cmake(args, *step)
        if result.returncode != 0:
            problems.append(f"{step[0]} failed: {result.stderr.decode(errors='replace')[-600:]}")
    shipped = json.loads((prefix / MANIFEST).read_text("utf-8")) if not problems else {}
    if shipped:
        found = (shipped["text"], shipped["key"], shipped["sha256"])
        wanted = (README_MESSAGE, README_KEY,
                  hashlib.sha256((prefix / EXE).read_bytes()).hexdigest())
        if found != wanted:
            problems.append(f"the installed manifest says {found}, its executable {wanted}")
    failed = report("a message chosen, the run target built and installed: the installed "
                    "manifest is the executable's", problems)

    shipped["sha256"] = "0" * 64
    (tree / MANIFEST).write_text(json.dumps(shipped), encoding="utf-8")
    result = cmake(args, "--install", tree, "--prefix", elsewhere)
    said = " ".join(result.stderr.decode(errors="replace").split())
    problems = ["the install went on"] if result.returncode == 0 else []
    if "is not the answer of" not in said:
        problems.append(f"did not say why; said {said[-400:]!r}")
    if elsewhere.exists():
        problems.append(f"installed {sorted(p.name for p in elsewhere.rglob('*'))}")
    failed += report("an install beside a manifest that is not the executable's: refused, "
                     "nothing installed", problems)
    return summary(failed, 2)


# Each family's options that build, and one it does not know with what its compiler says of it.
FLAG_CASES = {
    "gcc": (["-O2", "-march=x86-64-v2"], "-fno-such-option",
            r"unrecognized command-line option \W*-fno-such-option"),
    "clang": (["-O2", "-march=x86-64-v2"], "-fno-such-option",
              r"unknown argument: '-fno-such-option'"),
    "clang-cl": (["/O2", "/clang:-march=x86-64-v2"], "-fno-such-option",
                 r"unknown argument ignored in clang-cl: '-fno-such-option' \[-Werror"),
}


def flags(args):
    """On every row, HIDDEN_MESSAGE_FLAGS takes any options the compiler takes, and a bad one
    fails the build with the compiler's own message."""
    work = Path(args.work)
    failed = 0
    for row in matrix.toolchains():
        preset = row["release"]["preset"]
        options, bad, says = FLAG_CASES[row["family"]]
        tree = work / row["name"] / "options"
        error = configure_and_build(args, args.source, tree, preset,
                                    [f"-DHIDDEN_MESSAGE_FLAGS={';'.join(options)}",
                                     "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"])
        problems = [f"build failed:\n{error}"] if error else []
        if not error:
            manifest = json.loads((tree / MANIFEST).read_text("utf-8"))
            if manifest["flags"] != options:
                problems.append(f"the manifest lists {manifest['flags']}, expected {options}")
            commands = [c for c in json.loads((tree / "compile_commands.json").read_text("utf-8"))
                        if f"/{corpus_layout.PROGRAM}.dir/" in c["command"]]
            problems += [f"{Path(c['file']).name} compiled without {option}" for c in commands
                         for option in options if option not in c["command"].split()]
            if not commands:
                problems.append("no compile command of the program")
        failed += report(f"{row['name']}, {' '.join(options)}: the program compiled with them, "
                         "the manifest lists them", problems)

        # The same tree, given the bad option as a user changes a setting.
        error = reconfigure_and_build(args, tree, [f"-DHIDDEN_MESSAGE_FLAGS={bad}"])
        problems = []
        if error is None:
            problems.append("the build went on")
        elif not re.search(says, error):
            problems.append(f"did not pass on the compiler's message; said: {error[-800:]}")
        failed += report(f"{row['name']}, {bad}: the compiler says why the build stops", problems)
    return summary(failed, 2 * len(matrix.toolchains()))


REQUIRED = {"required": True}

if __name__ == "__main__":
    sys.exit(run(__doc__, {
        "messages": (messages, [(option, REQUIRED) for option in ("--wine", "--prefix")]),
        "rejects": (rejects, []),
        "refused": (refused, [("--cpack", REQUIRED)]),
        "flags": (flags, []),
        "answer": (answer, []),
    }))
