#!/usr/bin/python3
"""Each command a user runs, run as a user runs it: by its path, from a directory of its own
elsewhere, with none of the project's modules on the path. Every Python file of tools/ and
harness/ that runs as a program is such a command: it has its run bit and says its usage. And
the README's scripts and the bench's say their usage for --help, and refuse an option they do
not take, before they install, build or run anything."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from outcome import run_cases, unequal

ROOT = Path(__file__).resolve().parents[2]
PLACES = ("tools", "harness")


def commands(root):
    """Each file under root's PLACES that runs as a program, by its path from root."""
    return [path.relative_to(root) for place in PLACES
            for path in sorted((root / place).glob("*.py"))
            if 'if __name__ == "__main__":' in path.read_text("utf-8")]


def problems_of(path, where):
    """What keeps the command at path from running as a user runs it, from where."""
    if not os.access(path, os.X_OK):
        return [f"{path} has no run bit"]
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("PYTHON")}
    result = subprocess.run([path, "--help"], cwd=where, env=environment, capture_output=True)
    said = result.stdout.decode(errors="replace")
    return (unequal(f"{path} --help's exit status ({result.stderr.decode(errors='replace')!r})",
                    result.returncode, 0)
            or ([] if said.startswith("usage: ") else [f"{path} --help printed {said[:80]!r}"]))


def scripts(root):
    """The shell commands that the README names, by their paths from root."""
    return sorted(set(re.findall(r"\b((?:scripts|bench)/[\w-]+\.sh)\b",
                                 (root / "README.md").read_text("utf-8"))))


def usage_problems(path, where):
    """What is wrong with what the script says of --help (its usage, status 0) and of an
    option it does not take (its usage on standard error, status 2), before it does anything."""
    problems = []
    for argument, status, stream in (("--help", 0, "stdout"), ("--no-such-option", 2, "stderr")):
        if argument == "--no-such-option" and path.parent.name == "bench":
            continue  # the bench hands the options it does not know to bench/footprint.py
        result = subprocess.run([path, argument], cwd=where, capture_output=True, timeout=60)
        said = getattr(result, stream).decode(errors="replace")
        problems += unequal(f"{path.name} {argument}: its status ({said[:200]!r})",
                            result.returncode, status)
        if not said.startswith("usage: "):
            problems.append(f"{path.name} {argument}: said {said[:80]!r} on its {stream}")
    return problems


# The project's commands that the guides' command lines may run, by where they lie.
PROJECT_COMMAND = re.compile(r"^(?:tools|harness)/[\w-]+\.py$|^(?:scripts|bench)/[\w-]+\.sh$")


def command_lines(root):
    """Each command of the project that the README and the guides show in their sh blocks: the
    guide, the command's path and its arguments, continued lines joined; each command of a line
    that runs several (|, &&, ||, ;) by itself."""
    found = []
    for guide in [root / "README.md", *sorted((root / "docs").glob("*.md"))]:
        for block in re.findall(r"^```sh\n(.*?)^```", guide.read_text("utf-8"), re.S | re.M):
            for line in block.replace("\\\n", " ").splitlines():
                words = shlex.split(line, comments=True)
                command = []
                for word in [*words, ";"]:
                    if word in ("|", "&&", "||", ";"):
                        if command and PROJECT_COMMAND.match(command[0]):
                            found.append((guide.name, command[0], command[1:]))
                        command = []
                    else:
                        command.append(word)
    return found


def options_problems(root, guide, command, arguments, helps):
    """The options of a guide's command line that the command's own --help does not name."""
    if command not in helps:
        helps[command] = subprocess.run([root / command, "--help"], capture_output=True,
                                        text=True, timeout=60).stdout
    options = []
    for argument in (argument.strip("[]") for argument in arguments):  # [--option] is optional
        if argument == "--":
            break  # what follows is the command that it runs, with options of its own
        if argument.startswith("-") and argument not in ("-", "--"):
            options.append(argument.split("=")[0])
    return [f"{guide}: {command} {option}: its --help names no such option"
            for option in options if not re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])",
                                                    helps[command])]


def byte_code(root):
    """The byte code that Python wrote into the checkout, outside its build trees. They are
    left out as the walk goes, not after it: a test run beside this one may be removing what
    lies in them (a Wine prefix) while this one walks."""
    found = []
    for directory, subdirectories, _ in os.walk(root):
        if Path(directory) == root and "build" in subdirectories:
            subdirectories.remove("build")
        if "__pycache__" in subdirectories:
            subdirectories.remove("__pycache__")
            found.append(str((Path(directory) / "__pycache__").relative_to(root)))
    return sorted(found)


def without_byte_code(root):
    """The checkout with any byte code that a run before this one left removed, so that what
    the commands write is seen: Python writes none where it is there already."""
    for found in byte_code(root):
        shutil.rmtree(root / found)


# The places that scripts/python puts on the module path, and a module of each to import.
PROJECT_MODULES = {"tools": "known_answer.evaluation", "harness": "wine",
                   "tests/checks": "check_executable", "tests/lib": "outcome"}


def project_python_byte_code(root, where):
    """The byte code that the project's Python writes into a copy of the places it puts on the
    module path, importing a module of each, with no PYTHON variable of the caller's: a caller
    whose environment keeps byte code out already would hide a wrapper that does not."""
    copy = Path(where) / "checkout"
    for place in ["scripts", *PROJECT_MODULES]:
        shutil.copytree(root / place, copy / place,
                        ignore=shutil.ignore_patterns("__pycache__"))
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("PYTHON")}
    result = subprocess.run([copy / "scripts" / "python", "-c",
                             f"import {', '.join(PROJECT_MODULES.values())}"],
                            env=environment, capture_output=True, text=True, timeout=60)
    return (unequal(f"the imports' status ({result.stderr[-300:]!r})", result.returncode, 0)
            + unequal("the byte code written", byte_code(copy), []))


def cases(root):
    found = commands(root)
    yield "the commands are found", [] if found else [f"no command under {PLACES} of {root}"]
    with tempfile.TemporaryDirectory() as where:
        without_byte_code(root)
        for command in found:
            yield f"{command} runs by its path from another directory", problems_of(
                root / command, where)
        yield "the commands, run as a user runs them, leave no byte code in the checkout", (
            unequal("the byte code written", byte_code(root), []))
        yield "the project's Python writes no byte code beside the modules it runs", (
            project_python_byte_code(root, where))
        lines, helps = command_lines(root), {}
        yield "every option of the guides' command lines is one the command takes", (
            ([] if len(lines) > 10 else [f"only {len(lines)} command lines found"])
            + [problem for guide, command, arguments in lines
               for problem in options_problems(root, guide, command, arguments, helps)])
        found = scripts(root)
        yield "the README's shell commands are found", [] if found else ["none in the README"]
        for script in found:
            yield f"{script} says its usage, and runs nothing, for --help and a bad option", (
                usage_problems(root / script, where))


if __name__ == "__main__":
    sys.exit(run_cases(cases(ROOT)))
