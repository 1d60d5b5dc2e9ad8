#!/usr/bin/env python3
"""Builds the Windows executable again, from other checkouts and with other settings, and checks
what comes out:

  reproducible  two checkouts at different paths, built in different trees, give the same bytes,
                and the same corpus
  messages      each message of a table is built, checked in the file and printed back exactly
  rejects       each bad setting of a table stops the configure step and says why
  refused       after a refused setting, nothing of the tree goes on until a good one is given
  flags         any compiler options build, and a bad one stops the build with the compiler's word
  incremental   a change to the manifest's writer writes the manifest again
  package       cmake --install and cpack deliver the executable, its manifest and the README
  corpus        the corpus holds every member, as its index, its schemas and its zip say
  levels        each level gives code of its own, compiled with the options its manifest lists
  row-version   a toolchain file that runs another version than its row's is refused
  ninja         each ABI's tree builds with Ninja, as with make
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pefile


import wine_runs
from outcome import printed, report, summary

# The build matrix, and the schema check the build's own tools use.
import matrix
from linker_map import end_of, read_map
from schema import schema_problems

CHECKS = Path(__file__).resolve().parent
CONFIGS = ("release", "debug")
# The reference toolchain of the matrix builds the table of messages.
TOOLCHAIN = matrix.reference()
DEFAULT_KEY = int(matrix.default_message()["key"], 0)


def cmake(args, *arguments, cwd=None):
    """Runs CMake outside any make job server; arguments may be bytes, to pass a message as is."""
    env = dict(os.environ)
    env.pop("MAKEFLAGS", None)
    return subprocess.run([args.cmake, *arguments], env=env, capture_output=True, timeout=1500,
                          cwd=cwd)


def configure_and_build(args, source, tree, preset, settings=()):
    """Configures and builds a fresh tree; returns the failure's output, or None."""
    shutil.rmtree(tree, ignore_errors=True)
    for step in ([b"-S", source, f"--preset={preset}", b"-B", tree, *settings],
                 # Once more, as a rebuild would, from the settings the cache kept.
                 [tree],
                 [b"--build", tree, b"--parallel", b"2"]):
        result = cmake(args, *step)
        if result.returncode != 0:
            return (result.stdout + result.stderr).decode(errors="replace")
    return None


def copy_checkout(source, target):
    """The project's files, without its build trees or its history."""
    shutil.rmtree(target, ignore_errors=True)
    top = os.path.abspath(source)
    shutil.copytree(source, target,
                    ignore=lambda d, _: {"build", ".git"} if os.path.abspath(d) == top else set())


OUTPUTS = ("hidden_message.exe", "hidden_message.map", "hidden_message.json")
# The debug build in the MSVC ABI has its debug information beside the file.
PDB = "hidden_message.pdb"


def reproducible(args):
    """The test build's own trees and corpus, from this checkout, against a corpus built as the
    README builds it in a copy of the checkout at a path of another depth: every preset's tree and
    the corpus hold the same bytes, and no file names the path of its checkout or its tree."""
    source = Path(args.source)
    copy = Path(args.work) / "another" / "place" / "second-checkout"
    copy_checkout(source, copy)
    error = build_corpus(args, copy)
    if error:
        return summary(report("the corpus builds in a copy of the checkout", [error]), 1)
    failed = 0
    trees = {Path(tree).name: Path(tree) for tree in args.trees}
    for preset, tree in trees.items():
        other = copy / "build" / "corpus-trees" / preset
        names = [*OUTPUTS, *([PDB] if (tree / PDB).exists() else [])]
        problems = [f"{name} differs between {tree} and {other}" for name in names
                    if (tree / name).read_bytes() != (other / name).read_bytes()]
        problems += paths_held(tree, names, (source, tree))
        problems += paths_held(other, names, (copy, other))
        failed += report(f"{preset}: the same bytes from two checkouts and build trees", problems)
    failed += report("corpus: the same bytes from two checkouts",
                     corpus_differences(Path(args.corpus), copy / "build" / "corpus"))
    return summary(failed, len(trees) + 1)


def paths_held(tree, names, places):
    """Where the executable or its PDB in tree names one of places (in UTF-8 or UTF-16LE)."""
    problems = []
    for name in ("hidden_message.exe", PDB):
        if name in names:
            data = (tree / name).read_bytes()
            problems += [f"{name} holds the path {place}" for place in places
                         if str(place).encode() in data
                         or str(place).encode("utf-16-le") in data]
    return problems


def build_corpus(args, checkout):
    """Builds the whole corpus in checkout, as the README does; the failure, or None."""
    shutil.rmtree(checkout / "build", ignore_errors=True)
    for step in ([b"--preset", b"corpus"],
                 [b"--build", b"--preset", b"corpus", b"--parallel", str(os.cpu_count())]):
        result = cmake(args, *step, cwd=checkout)
        if result.returncode != 0:
            return (f"corpus build in {checkout} failed:\n"
                    + (result.stdout + result.stderr).decode(errors="replace")[-3000:])
    return None


def corpus_differences(*corpora):
    """What differs between two corpus directories and their zips."""
    outputs = [{path.relative_to(corpus.parent): path.read_bytes()
                for path in [*corpus.rglob("*"), corpus.with_name(f"{corpus.name}.zip")]
                if path.is_file()}
               for corpus in corpora]
    if not outputs[1]:
        return ["the corpus build wrote nothing"]
    names = sorted(outputs[0].keys() | outputs[1].keys())
    return [f"{name} differs or is missing" for name in names
            if outputs[0].get(name) != outputs[1].get(name)]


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


def parse_key(text):
    return DEFAULT_KEY if text is None else int(text, 0)


def build_message(args, name, message, key, config, through_file):
    tree = Path(args.work) / name / config
    if through_file:
        message_file = Path(args.work) / name / "message.txt"
        message_file.parent.mkdir(parents=True, exist_ok=True)
        message_file.write_bytes(message.encode())
        settings = [f"-DHIDDEN_MESSAGE_FILE={message_file}".encode()]
    else:
        settings = [b"-DHIDDEN_MESSAGE=" + message.encode()]
    if key is not None:
        settings.append(b"-DHIDDEN_KEY=" + key.encode())
    return tree, configure_and_build(args, args.source, tree, TOOLCHAIN[config]["preset"], settings)


def check_message(args, name, message, key, config, tree):
    problems = []
    text = message.encode()
    check = subprocess.run(
        [sys.executable, CHECKS / "check_executable.py", "--objdump", args.objdump,
         *(["--stripped"] if config == "release" else []),
         "--key", str(parse_key(key)), f"--message-hex={text.hex()}",
         f"--toolchain={TOOLCHAIN['name']}",
         *(f"--flag={flag}"
           for flag in matrix.level_flags(TOOLCHAIN, TOOLCHAIN[config]["level"])),
         "--schemas", Path(args.source) / "schemas",
         *(tree / name for name in OUTPUTS)], capture_output=True, text=True, timeout=120)
    if check.returncode != 0:
        problems.append("file checks failed:\n" + "\n".join(
            line for line in check.stdout.splitlines() if not line.startswith("ok")))
    status, output, errors = wine_runs.launch_again_if_wine_failed(args,
                                                                   tree / "hidden_message.exe")
    if status != 0:
        problems.append(f"exit status {status}: {errors.decode(errors='replace').strip()}")
    if output != printed(text):
        problems.append(f"printed {output!r}, expected {printed(text)!r}")
    return problems


def messages(args):
    cases = [(name, message, key, config, False)
             for name, message, key in MESSAGES for config in CONFIGS]
    cases += [(name, message, None, "release", True) for name, message in FILE_MESSAGES]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        builds = list(pool.map(lambda case: build_message(args, *case), cases))
    failed = 0
    for (name, message, key, config, _), (tree, error) in zip(cases, builds):
        problems = [f"build failed:\n{error}"] if error else check_message(
            args, name, message, key, config, tree)
        failed += report(f"{name}, {config}", problems)
    return summary(failed, len(cases))


LIMIT = r"must be a number from 1 to 255, in decimal or 0x hexadecimal"

LINE_BREAK = r"HIDDEN_MESSAGE holds a line break, .* give that file's path as HIDDEN_MESSAGE_FILE"

# name, the setting ("{file}" in it stands for a file of the case's own), what that file holds,
# what the configure step must say (whitespace between words is free)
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
     r'HIDDEN_MESSAGE_FILE ".*message_file_missing.txt.missing" is not a file'),
    ("message_file_256_bytes", b"-DHIDDEN_MESSAGE_FILE={file}", b"x" * 255 + b"\n",
     r'HIDDEN_MESSAGE_FILE ".*" is 256 bytes long, too long .* at most 255 bytes'),
    ("message_file_not_utf8", b"-DHIDDEN_MESSAGE_FILE={file}", b"Latin-1 \xe9t\xe9",
     r'HIDDEN_MESSAGE_FILE ".*" is not valid UTF-8 text'),
]


def rejects(args):
    failed = 0
    for name, setting, content, expected in REJECTS:
        tree = Path(args.work) / name
        shutil.rmtree(tree, ignore_errors=True)
        case_file = Path(args.work) / f"{name}.txt"
        if content is not None:
            case_file.write_bytes(content)
        setting = setting.replace(b"{file}", bytes(case_file))
        result = cmake(args, b"-S", args.source, f"--preset={TOOLCHAIN['release']['preset']}",
                       b"-B", tree, setting)
        said = " ".join((result.stdout + result.stderr).decode(errors="replace").split())
        problems = []
        if result.returncode == 0:
            problems.append("the configure step went on")
        if not re.search(expected, said):
            problems.append(f"did not say /{expected}/; said: {said[-600:]}")
        failed += report(name, problems)
    return summary(failed, len(REJECTS))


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
            manifest = json.loads((tree / "hidden_message.json").read_text("utf-8"))
            if manifest["flags"] != options:
                problems.append(f"the manifest lists {manifest['flags']}, expected {options}")
            commands = [c for c in json.loads((tree / "compile_commands.json").read_text("utf-8"))
                        if "/hidden_message.dir/" in c["command"]]
            problems += [f"{Path(c['file']).name} compiled without {option}" for c in commands
                         for option in options if option not in c["command"].split()]
            if not commands:
                problems.append("no compile command of the program")
        failed += report(f"{row['name']}, {' '.join(options)}: the program compiled with them, "
                         "the manifest lists them", problems)

        error = configure_and_build(args, args.source, work / row["name"] / "bad", preset,
                                    [f"-DHIDDEN_MESSAGE_FLAGS={bad}"])
        problems = []
        if error is None:
            problems.append("the build went on")
        elif not re.search(says, error):
            problems.append(f"did not pass on the compiler's message; said: {error[-800:]}")
        failed += report(f"{row['name']}, {bad}: the compiler says why the build stops", problems)
    return summary(failed, 2 * len(matrix.toolchains()))


def incremental(args):
    """A change to the tool that writes the manifest writes it again on the next build."""
    checkout = Path(args.work) / "checkout"
    copy_checkout(args.source, checkout)
    tree = checkout / "build" / "tree"
    error = configure_and_build(args, checkout, tree, TOOLCHAIN["release"]["preset"])
    problems = [f"build failed:\n{error}"] if error else []
    if not error:
        manifest = tree / "hidden_message.json"
        before = manifest.stat().st_mtime_ns
        with open(checkout / "tools" / "write_manifest.py", "a", encoding="utf-8") as script:
            script.write("# changed\n")
        result = cmake(args, "--build", tree)
        if result.returncode != 0:
            problems.append("rebuild failed:\n" + (result.stdout + result.stderr).decode())
        elif manifest.stat().st_mtime_ns == before:
            problems.append("the manifest was not written again")
    failed = report("the manifest is written again when its writer changes", problems)
    return summary(failed, 1)


def package(args):
    tree, work = Path(args.tree), Path(args.work)
    expected = {name: (tree / name).read_bytes() for name in ("hidden_message.exe",
                                                               "hidden_message.json")}
    expected["README.md"] = (Path(args.source) / "README.md").read_bytes()
    failed = 0

    prefix = work / "prefix"
    shutil.rmtree(prefix, ignore_errors=True)
    result = cmake(args, b"--install", tree, b"--prefix", prefix)
    problems = [result.stderr.decode(errors="replace")] if result.returncode else []
    installed = {p.name: p.read_bytes() for p in prefix.rglob("*") if p.is_file()}
    if installed != expected:
        problems.append(f"installed {sorted(installed)}, expected {sorted(expected)} as built")
    failed += report(
        "cmake --install puts the executable, manifest and README in the prefix", problems)

    out = work / "package"
    shutil.rmtree(out, ignore_errors=True)
    result = subprocess.run([args.cpack, "--config", tree / "CPackConfig.cmake", "-B", out],
                            capture_output=True, timeout=120)
    problems = [result.stderr.decode(errors="replace")] if result.returncode else []
    zips = list(out.glob("*.zip"))
    if len(zips) != 1:
        problems.append(f"made {[z.name for z in zips]}, expected one zip")
    else:
        with zipfile.ZipFile(zips[0]) as archive:
            packed = {Path(i.filename).name: archive.read(i) for i in archive.infolist()
                      if not i.is_dir()}
        if packed != expected:
            problems.append(f"zipped {sorted(packed)}, expected {sorted(expected)} as built")
    failed += report("cpack zips the same", problems)
    return summary(failed, 2)


def corpus(args):
    """The corpus as the test build assembled it: the index lists every member, in the table's
    order, each file is there and is what the index and the member's manifest say, both match
    their schemas, and the zip holds exactly the same files."""
    root = Path(args.corpus)
    schemas = Path(args.schemas)
    index = json.loads((root / "index.json").read_text("utf-8"))
    problems = [f"index.json: {p}" for p in schema_problems(schemas / "index.schema.json", index)]
    members = index.get("members", [])
    names = [member.get("name") for member in members]
    if names != args.members:
        problems.append(f"the index lists {names}, expected {args.members}")
    failed = report("index.json lists every member and matches its schema", problems)

    for member in members:
        problems = []
        executable = (root / member["executable"]).read_bytes()
        manifest = json.loads((root / member["manifest"]).read_text("utf-8"))
        problems += [f"{member['manifest']}: {p}"
                     for p in schema_problems(schemas / "manifest.schema.json", manifest)]
        if hashlib.sha256(executable).hexdigest() != member["sha256"]:
            problems.append("the executable's sha256 is not the index's")
        problems += [f"index {field} {member[field]!r}, manifest {manifest.get(field)!r}"
                     for field in ("text", "key", "toolchain", "compiler", "flags", "sha256")
                     if manifest.get(field) != member[field]]
        if not (root / member["map"]).is_file():
            problems.append("no map")
        if manifest["executable"] != f"{member['name']}.exe":
            problems.append(f"the manifest names the executable {manifest['executable']!r}")
        failed += report(f"{member['name']}: files, index and manifest agree", problems)

    # samples/ holds the executables alone, answers/ what the index says of each, and no more.
    listed = {member[field] for member in members
              for field in ("executable", "manifest", "map", "pdb") if field in member}
    present = {str(path.relative_to(root)) for path in root.rglob("*") if path.is_file()}
    problems = [f"{path}: in the corpus, not in the index" for path in
                sorted(present - listed - {"index.json"})]
    problems += [f"{member['executable']} is not samples/{member['name']}.exe" for member in members
                 if member["executable"] != f"samples/{member['name']}.exe"]
    problems += [f"{member[field]} is not under answers/" for member in members
                 for field in ("manifest", "map", "pdb")
                 if field in member and not member[field].startswith(f"answers/{member['name']}.")]
    failed += report("samples/ holds the executables alone, answers/ the rest", problems)

    in_directory = {str(Path(root.name) / path.relative_to(root)): path.read_bytes()
                    for path in root.rglob("*") if path.is_file()}
    with zipfile.ZipFile(f"{root}.zip") as archive:
        entries = archive.infolist()
        zipped = {entry.filename: archive.read(entry) for entry in entries}
    problems = [f"{name} differs or is missing" for name in sorted(in_directory.keys()
                                                                   | zipped.keys())
                if in_directory.get(name) != zipped.get(name)]
    names = [entry.filename for entry in entries]
    if names != sorted(names):
        problems.append("the entries are not in name order")
    # Each entry is a regular file, rw-r--r--, made on Unix at the earliest time a zip can hold.
    problems += [f"{entry.filename}: time {entry.date_time}, mode {entry.external_attr >> 16:o}, "
                 f"made on system {entry.create_system}" for entry in entries
                 if (entry.date_time, entry.external_attr, entry.create_system)
                 != ((1980, 1, 1, 0, 0, 0), 0o100644 << 16, 3)]
    failed += report(f"{root.name}.zip holds the corpus as it is", problems)
    return summary(failed, len(members) + 3)


def code_of(path):
    """The bytes of every code section of the executable at path."""
    with open(path, "rb") as executable:
        data = executable.read()
    pe = pefile.PE(data=data, fast_load=True)
    code = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_CNT_CODE"]
    return b"".join(section.get_data() for section in pe.sections
                    if section.Characteristics & code)


def uses_ymm(args, root, member):
    """Whether the member's reveal_string uses 256-bit (ymm) registers, as its disassembly
    shows."""
    manifest = json.loads((root / member["manifest"]).read_text("utf-8"))
    start = manifest["reveal_string"]["va"]
    end = end_of(read_map(root / member["map"], manifest["image_base"]), start)
    listing = subprocess.run([args.objdump, "-d", f"--start-address={start:#x}",
                              f"--stop-address={end:#x}", root / member["executable"]],
                             check=True, capture_output=True, text=True).stdout
    return "%ymm" in listing


def levels(args):
    """Each level takes effect: the default message's members of one toolchain differ in their
    code from level to level; each member was compiled with the options its manifest lists, and
    with no other level's; and reveal_string uses 256-bit registers at the levels for AVX2, and
    at no other."""
    root = Path(args.corpus)
    index = json.loads((root / "index.json").read_text("utf-8"))
    default = matrix.default_message()["name"]
    failed = 0
    for row in matrix.toolchains():
        names = [level["name"] for level in row["levels"]]
        # Levels the matrix says the compiler makes one, at this size.
        alike = {frozenset((level["name"], level["same_code_as"])) for level in row["levels"]
                 if "same_code_as" in level}
        code = {level: code_of(root / "samples" / f"{row['name']}-{level}-{default}.exe")
                for level in names}
        problems = [f"{a} and {b} give the same code" for i, a in enumerate(names)
                    for b in names[i + 1:]
                    if code[a] == code[b] and frozenset((a, b)) not in alike]
        failed += report(f"{row['name']}: each level gives code of its own", problems)

    commands = []
    for tree in args.trees:
        commands += json.loads((Path(tree) / "compile_commands.json").read_text("utf-8"))
    for member in index["members"]:
        row = next(row for row in matrix.toolchains() if row["name"] == member["toolchain"])
        other = {flag for level in row["levels"] for flag in level["flags"]} - set(member["flags"])
        # The member's program: its own target's objects, or the tree's own program's.
        own = [c for c in commands if f"/{member['name']}.dir/" in c["command"]]
        if not own:
            preset = row["release" if "-debug-" not in member["name"] else "debug"]["preset"]
            own = [c for c in commands if f"/{preset}/" in c["directory"] + "/"
                   and "/hidden_message.dir/" in c["command"]]
        problems = [] if own else ["no compile command found"]
        for command in own:
            words = command["command"].split()
            problems += [f"{Path(command['file']).name}: {flag} missing" for flag in member["flags"]
                         if flag not in words]
            problems += [f"{Path(command['file']).name}: {flag} too" for flag in other
                         if flag in words]
        vector = member["isa"] == "x86-64-v3"
        if uses_ymm(args, root, member) != vector:
            problems.append(f"reveal_string uses {'no ymm' if vector else 'ymm'} registers, at "
                            f"{member['isa']}")
        failed += report(f"{member['name']}: compiled with {' '.join(member['flags'])}, "
                         f"reveal_string {'with' if vector else 'without'} ymm registers",
                         problems)
    return summary(failed, len(matrix.toolchains()) + len(index["members"]))


def row_version(args):
    """A toolchain file that runs another compiler than its row's version stops the configure
    step and says so: here, in a copy of the checkout, the Clang row says one version more than
    its toolchain file is made to run."""
    checkout = Path(args.work) / "checkout"
    copy_checkout(args.source, checkout)
    row = next(row for row in matrix.toolchains() if row["family"] == "clang")
    table_path = checkout / "corpus" / "matrix.json"
    table = json.loads(table_path.read_text("utf-8"))
    next(r for r in table["toolchains"] if r["name"] == row["name"])["version"] += 1
    table_path.write_text(json.dumps(table), "utf-8")
    toolchain_file = checkout / "cmake" / "toolchains" / "clang.cmake"
    toolchain_file.write_text(toolchain_file.read_text().replace(
        "llvm-${HIDDEN_MESSAGE_VERSION}", f"llvm-{row['version']}"))
    result = cmake(args, "-S", checkout, f"--preset={row['release']['preset']}",
                   "-B", Path(args.work) / "tree")
    said = " ".join((result.stdout + result.stderr).decode(errors="replace").split())
    expected = (rf"the toolchain {row['name']} is version {row['version'] + 1} in "
                rf"corpus/matrix.json, but its compiler, .* is version {row['version']}\.")
    problems = ["the configure step went on"] if result.returncode == 0 else []
    if not re.search(expected, said):
        problems.append(f"did not say /{expected}/; said: {said[-600:]}")
    failed = report(f"{row['name']}: a row that names one version and runs another is refused",
                    problems)
    return summary(failed, 1)


def ninja(args):
    """Each ABI's tree builds with Ninja as with make, and its file checks pass: the reference
    toolchain's release preset, the same executable as its make tree's, and the MSVC ABI's debug
    preset."""
    reference = matrix.reference()
    msvc = next(row for row in matrix.toolchains() if row["family"] == "clang-cl")
    failed = 0
    for row, config in ((reference, "release"), (msvc, "debug")):
        preset = row[config]["preset"]
        tree = Path(args.work) / preset
        error = configure_and_build(args, args.source, tree, preset,
                                    ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={args.ninja}"])
        problems = [f"build failed:\n{error}"] if error else []
        if not error:
            make_tree = Path(args.trees) / preset
            # The map names the objects as the generator does; the rest is the same.
            if config == "release":
                problems += [f"{name} differs from the make tree's"
                             for name in ("hidden_message.exe", "hidden_message.json")
                             if (tree / name).read_bytes() != (make_tree / name).read_bytes()]
            check = subprocess.run(
                [sys.executable, CHECKS / "check_executable.py", "--objdump", args.objdump,
                 *(["--stripped"] if config == "release" else []),
                 "--key", str(DEFAULT_KEY),
                 f"--message-hex={matrix.default_message()['text'].encode().hex()}",
                 f"--toolchain={row['name']}",
                 *(f"--flag={flag}" for flag in matrix.level_flags(row, row[config]["level"])),
                 "--schemas", Path(args.source) / "schemas", "--pdb", tree / PDB,
                 *(tree / name for name in OUTPUTS)], capture_output=True, text=True, timeout=120)
            if check.returncode != 0:
                problems.append("file checks failed:\n" + "\n".join(
                    line for line in check.stdout.splitlines() if not line.startswith("ok")))
        failed += report(f"{preset}: built with Ninja", problems)
    return summary(failed, 2)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True, help="the project's checkout")
    parser.add_argument("--work", required=True, help="a directory of this test's own")
    commands = parser.add_subparsers(dest="command", required=True)
    reproducible_parser = commands.add_parser("reproducible")
    reproducible_parser.add_argument("--corpus", required=True, help="the test build's corpus")
    reproducible_parser.add_argument("trees", nargs="+", help="the test build's preset trees")
    reproducible_parser.set_defaults(action=reproducible)
    commands.add_parser("rejects").set_defaults(action=rejects)
    refused_parser = commands.add_parser("refused")
    refused_parser.add_argument("--cpack", required=True)
    refused_parser.set_defaults(action=refused)
    commands.add_parser("flags").set_defaults(action=flags)
    commands.add_parser("incremental").set_defaults(action=incremental)
    commands.add_parser("row-version").set_defaults(action=row_version)
    ninja_parser = commands.add_parser("ninja")
    ninja_parser.add_argument("--ninja", required=True)
    ninja_parser.add_argument("--objdump", required=True)
    ninja_parser.add_argument("--trees", required=True, help="where the presets' make trees lie")
    ninja_parser.set_defaults(action=ninja)
    run_parser = commands.add_parser("messages")
    for option in ("--objdump", "--wine", "--prefix"):
        run_parser.add_argument(option, required=True)
    run_parser.set_defaults(action=messages)
    package_parser = commands.add_parser("package")
    package_parser.add_argument("--cpack", required=True)
    package_parser.add_argument("--tree", required=True, help="the optimised build's tree")
    package_parser.set_defaults(action=package)
    corpus_parser = commands.add_parser("corpus")
    corpus_parser.add_argument("--corpus", required=True, help="the assembled corpus directory")
    corpus_parser.add_argument("--schemas", required=True)
    corpus_parser.add_argument("members", nargs="+", help="the members expected, in order")
    corpus_parser.set_defaults(action=corpus)
    levels_parser = commands.add_parser("levels")
    levels_parser.add_argument("--corpus", required=True, help="the assembled corpus directory")
    levels_parser.add_argument("--objdump", required=True)
    levels_parser.add_argument("trees", nargs="+", help="the build trees of the corpus")
    levels_parser.set_defaults(action=levels)
    args = parser.parse_args()
    return args.action(args)


if __name__ == "__main__":
    sys.exit(main())
