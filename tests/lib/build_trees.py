"""What the further builds share: CMake run outside any make job server with the jobs the test is
given, fresh trees configured and built from a preset, copies of the checkout, the file check of
a built tree, and the command line each script of them takes."""

import argparse
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

from known_answer import corpus_layout, matrix

CHECKS = Path(__file__).resolve().parents[1] / "checks"
CONFIGS = ("release", "debug")
# The reference toolchain of the matrix builds the table of messages.
TOOLCHAIN = matrix.reference()
DEFAULT_KEY = int(matrix.default_message()["key"], 0)


def environment(args):
    """The environment of the test's CMake: outside any make job server, and its builds, and
    those of the trees it drives, with the jobs the test is given."""
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=str(args.jobs))
    env.pop("MAKEFLAGS", None)
    return env


def cmake(args, *arguments, cwd=None):
    """Runs CMake in environment(args); arguments may be bytes, to pass a message as is."""
    return subprocess.run([args.cmake, *arguments], env=environment(args), capture_output=True,
                          timeout=1500, cwd=cwd)


def configure_and_build(args, source, tree, preset, settings=()):
    """Configures and builds a fresh tree; returns the failure's output, or None."""
    shutil.rmtree(tree, ignore_errors=True)
    return steps(args, [b"-S", source, f"--preset={preset}", b"-B", tree, *settings], tree)


def reconfigure_and_build(args, tree, settings):
    """Configures a built tree again with other settings, as a user changes them, and builds it;
    returns the failure's output, or None."""
    return steps(args, [tree, *settings], tree)


def build(args, tree):
    """Builds a configured tree as it stands, as a user does after changing a file it reads;
    returns the failure's output, or None."""
    result = cmake(args, b"--build", tree)
    return None if result.returncode == 0 else (result.stdout + result.stderr).decode(
        errors="replace")


def steps(args, configure, tree):
    for step in (configure,
                 # Once more, as a rebuild would, from the settings the cache kept.
                 [tree],
                 [b"--build", tree, b"--parallel", str(args.jobs)]):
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


def write_table(checkout, table):
    """Writes the table into a copy of the checkout, and what the build reads of it, as a
    contributor does: through the copy's own tools/matrix.py sync."""
    (checkout / "matrix" / "matrix.json").write_text(
        json.dumps(table, ensure_ascii=False, indent=2) + "\n", "utf-8")
    synced = subprocess.run([sys.executable, checkout / "tools" / "matrix.py", "sync"],
                            capture_output=True, text=True)
    if synced.returncode != 0:
        raise SystemExit(f"tools/matrix.py sync in {checkout}: {synced.stderr}")


# What a tree builds of the program: its executable, map and manifest, as the file check takes
# them.
EXE = corpus_layout.built("executable")
MANIFEST = corpus_layout.built("manifest")
OUTPUTS = (EXE, corpus_layout.built("map"), MANIFEST)
# The debug build in the MSVC ABI has its debug information beside the file.
PDB = corpus_layout.built("pdb")


def file_check(args, row, config, tree, key, text):
    """The file check of the program a tree built, with the row's level for its configuration;
    its failures, or none."""
    check = subprocess.run(
        [sys.executable, CHECKS / "check_executable.py",
         *(["--stripped"] if config == "release" else []),
         "--key", str(key), f"--message-hex={text.hex()}", f"--toolchain={row['name']}",
         *(f"--flag={flag}" for flag in matrix.level_flags(row, row[config]["level"])),
         "--schemas", Path(args.source) / "schemas", "--pdb", tree / PDB,
         *(tree / name for name in OUTPUTS)], capture_output=True, text=True, timeout=120)
    if check.returncode == 0:
        return []
    return ["file checks failed:\n" + "\n".join(
        line for line in check.stdout.splitlines() if not line.startswith("ok"))]


def run(doc, commands):
    """Parses the command line, --cmake, --source and --work, then one of commands: each name
    with its action and the options it takes (a name and argparse's keywords), and runs it."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True, help="the project's checkout")
    parser.add_argument("--work", required=True, help="a directory of this test's own")
    parser.add_argument("--jobs", type=int, default=1,
                        help="the jobs each build takes: the processors the test declares")
    subcommands = parser.add_subparsers(dest="command", required=True)
    for name, (action, options) in commands.items():
        subcommand = subcommands.add_parser(name)
        for option, keywords in options:
            subcommand.add_argument(option, **keywords)
        subcommand.set_defaults(action=action)
    args = parser.parse_args()
    return args.action(args)

