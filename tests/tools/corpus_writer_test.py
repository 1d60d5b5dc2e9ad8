#!/usr/bin/python3
"""cmake/scripts/write_corpus.py and scripts/build-corpus.sh as users meet them: two runs at
once, a run stopped at each of its steps (through the writer's own hook,
HIDDEN_MESSAGE_WRITER_STOP_AT), a directory it cannot write. Whatever happens, the corpus that
stands is a whole one, the last that was written complete, or there is none. The members are made
up here: their files, not their builds, are what the writer handles."""

import contextlib
import fcntl
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

from outcome import lacking, run_cases, unequal, wanted
from known_answer.corpus_layout import built, member_name
from known_answer.program import BASE_ISA, IMAGE_BASE

ROOT = Path(__file__).resolve().parents[2]
WRITER = ROOT / "cmake" / "scripts" / "write_corpus.py"
MESSAGES = {"default": "Hello from the hidden data!", "two-lines": "first line\nsecond line"}
LEVELS = ("O0", "O1", "O2", "O3")
SIZE = 192 * 1024  # incompressible bytes a sample: enough that a run takes a while to zip


def make_members(top, version):
    """One toolchain's members of every level and message, their bytes told apart by version;
    returns the listing that names them."""
    listed = []
    for level in LEVELS:
        for message, text in MESSAGES.items():
            name = member_name("gcc", level, message)
            directory = top / version / name
            directory.mkdir(parents=True)
            executable = version.encode() + os.urandom(SIZE)
            (directory / built("executable")).write_bytes(executable)
            (directory / built("map")).write_text(f"map of {name}\n")
            # Whole, as the writer holds each manifest to its schema.
            base = IMAGE_BASE
            manifest = {"executable": built("executable"), "toolchain": "gcc",
                        "compiler": "gcc 12", "flags": [f"-{level}"], "text": text,
                        "text_hex": text.encode().hex(), "key": 165,
                        "length": len(text.encode()) + 1,
                        "record": {"va": base + 0x3000, "rva": 0x3000, "file_offset": 0x1400,
                                   "section": ".data"},
                        "decoys": [],
                        "main": {"va": base + 0x1010}, "reveal_string": {"va": base + 0x1040},
                        "image_base": base,
                        "imports": [{"dll": "KERNEL32.dll", "functions": ["ExitProcess"]}],
                        "sha256": hashlib.sha256(executable).hexdigest()}
            (directory / built("manifest")).write_text(json.dumps(manifest))
            listed.append({"name": name, "directory": str(directory), "level": level,
                           "message": message, "isa": BASE_ISA, "placed": False})
    listing = top / version / "corpus-members.json"
    listing.write_text(json.dumps({"members": listed}))
    return listing


def whole(build):
    """What is wrong with the corpus that stands in build, and which version it is: every
    member of its index there with its sha256, every file in the zip and nothing else, and
    nothing left beside them. (None, []) where there is no corpus at all."""
    corpus, archive = build / "corpus", build / "corpus.zip"
    left = sorted(p.name for p in build.iterdir() if p.name.startswith(".corpus")
                  and p.name != ".corpus.lock")
    problems = [f"left beside the corpus: {left}"] if left else []
    if not corpus.exists():
        return None, problems + ([] if not archive.exists() else ["a zip with no corpus"])
    try:
        members = json.loads((corpus / "index.json").read_text())["members"]
    except (OSError, ValueError) as error:
        return None, problems + [f"index.json: {error}"]
    versions = set()
    for member in members:
        sample = corpus / member["executable"]
        data = sample.read_bytes() if sample.exists() else b""
        if hashlib.sha256(data).hexdigest() != member["sha256"]:
            problems.append(f"{member['executable']} is missing or not the one indexed")
        versions.add(data[:2])
    if len(members) != len(LEVELS) * len(MESSAGES) or len(versions) != 1:
        problems.append(f"{len(members)} members of versions {sorted(versions)}")
    if not archive.exists():
        problems.append("a corpus with no zip")
    else:
        files = {str(p.relative_to(build)): p.read_bytes() for p in corpus.rglob("*")
                 if p.is_file()}
        with zipfile.ZipFile(archive) as written:
            zipped = {name: written.read(name) for name in written.namelist()}
        if zipped != files:
            problems.append("the zip does not hold the corpus as it stands")
    return versions.pop().decode() if versions else None, problems


class Fixture:
    """Two versions of the members in a directory of the case's own, the build directory the
    corpus goes to, and the problems the case has met."""

    def __init__(self, top):
        self.top = top
        self.build = top / "build"
        self.listings = {v: make_members(top, v) for v in ("v1", "v2")}
        self.problems = []

    def writer(self, version, command=(sys.executable, WRITER), schemas=ROOT / "schemas", **kw):
        return subprocess.Popen([*command, "--output", self.build / "corpus",
                                 "--zip", self.build / "corpus.zip", "--schemas", schemas,
                                 self.listings[version]],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)

    def finished(self, run, what):
        """Waits for run; notes a problem unless it succeeded."""
        _, err = run.communicate(timeout=120)
        self.problems += unequal(f"{what}'s exit status ({err!r})", run.returncode, 0)

    def write(self, version):
        run = self.writer(version)
        out, err = run.communicate(timeout=120)
        self.problems += unequal(f"writing {version}: the exit status ({err!r})",
                                 run.returncode, 0)
        return out.decode()

    def stands(self, *versions):
        """Notes a problem unless the corpus that stands is whole and one of versions."""
        version, problems = whole(self.build)
        self.problems += problems
        if version not in versions:
            self.problems.append(f"the corpus that stands is {version}, not one of {versions}")
        return version


@contextlib.contextmanager
def fixture():
    with tempfile.TemporaryDirectory() as name:
        top = Path(name)
        try:
            yield Fixture(top)
        finally:
            subprocess.run(["chmod", "-R", "u+w", top], check=False)


def one_run_writes_a_whole_corpus(f):
    f.problems += lacking("what the writer said", f.write("v1"), "8 members in")
    f.stands("v1")
    f.write("v2")
    f.stands("v2")


def overlapping_runs_each_publish_a_whole_corpus(f):
    for delay in (0, 0.02, 0.05, 0.1, 0.2, 0.4):
        first = f.writer("v1")
        time.sleep(delay)
        second = f.writer("v2")
        for run in (first, second):
            f.finished(run, f"a run {delay} s after another")
        # Whichever took the lock last, its corpus stands whole.
        f.stands("v1", "v2")


# The writer's steps, in the order it takes them, as it names them to STOP_AT; and from which
# of them on a stop finishes the publication, so that the new corpus stands.
STEPS = ["started", "locked", "made new beside corpus", "made new beside corpus.zip",
         "wrote the members", "checked the zip", "removed the old zip", "made old beside corpus",
         "moved the old corpus aside", "renamed the corpus in", "published"]
PUBLISHING = STEPS.index("removed the old zip")


def a_manifest_that_breaks_its_schema_is_refused_and_the_old_corpus_stands(f):
    f.write("v1")
    listing = f.listings["v2"]
    first = json.loads(listing.read_text())["members"][0]
    name, directory = first["name"], first["directory"]
    path = Path(directory) / built("manifest")
    manifest = json.loads(path.read_text())
    manifest["key"] = 0
    path.write_text(json.dumps(manifest))
    run = f.writer("v2")
    _, err = run.communicate(timeout=120)
    if run.returncode == 0:
        f.problems.append("the run succeeded")
    f.problems += unequal(f"the lines it said ({err!r})", len(err.splitlines()), 1)
    f.problems += lacking("what it said", err, f"{name}: the manifest does not match its "
                          "schema: key: 0 is less than the minimum of 1".encode())
    f.stands("v1")


def a_run_stopped_at_each_step_leaves_the_old_corpus_or_the_new_whole(f):
    """A stop at each step: before the publication the old corpus stands, from its first move on
    the new one, each with its zip and nothing beside them. A killed run clears nothing, and
    the next run clears what it left."""
    f.write("v1")
    for number, at in enumerate(STEPS):
        for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            if stop == signal.SIGKILL and at in STEPS[PUBLISHING:-1]:
                killed_while_publishing(f, at)
                continue
            before, _ = whole(f.build)
            attempt = "v2" if before == "v1" else "v1"
            env = dict(os.environ, HIDDEN_MESSAGE_WRITER_STOP_AT=f"{at}:{stop.name}")
            run = f.writer(attempt, env=env)
            _, err = run.communicate(timeout=120)
            what = f"{stop.name} at {at!r}"
            expected = attempt if number >= PUBLISHING else before
            version, problems = whole(f.build)
            if stop == signal.SIGKILL:
                problems = [p for p in problems if "left beside" not in p]
            f.problems += [f"{what}: {p}" for p in problems]
            f.problems += unequal(f"{what}: the corpus that stands", version, expected)
            if at == "started" and stop == signal.SIGINT:
                f.problems += unequal(f"{what}: the lines it said ({err!r})",
                                      len(err.splitlines()), 1)
                f.problems += lacking(f"{what}: what it said", err, b"run it again")
            elif run.returncode not in (-stop, 128 + stop):
                f.problems.append(f"{what}: exit status {run.returncode} ({err!r})")
            if stop == signal.SIGKILL:
                f.write(attempt)
                f.stands(attempt)


def killed_while_publishing(f, at):
    """A kill in the midst of the renames, which nothing holds back: the corpus may be gone, or
    stand without its zip, but no zip stands beside a corpus it does not hold. The next run
    clears what it left."""
    before, _ = whole(f.build)
    attempt = "v2" if before == "v1" else "v1"
    run = f.writer(attempt, env=dict(os.environ, HIDDEN_MESSAGE_WRITER_STOP_AT=f"{at}:SIGKILL"))
    run.communicate(timeout=120)
    _, problems = whole(f.build)
    f.problems += [f"SIGKILL at {at!r}: {p}" for p in problems
                   if "left beside" not in p and p != "a corpus with no zip"]
    f.write(attempt)
    f.stands(attempt)


def a_run_stages_beside_the_corpus_and_nowhere_else(f):
    """What a run writes before it publishes lies beside the corpus, on its file system, where
    the next run clears it: not in the system's temporary directory."""
    f.write("v1")
    temporary = f.top / "tmp"
    temporary.mkdir()
    env = dict(os.environ, TMPDIR=str(temporary),
               HIDDEN_MESSAGE_WRITER_STOP_AT="wrote the members:SIGKILL")
    f.writer("v2", env=env).communicate(timeout=120)
    staged = [p.name for p in f.build.iterdir() if p.name.startswith(".corpus-new-")]
    f.problems += unequal("the staging directories beside the corpus", len(staged), 1)
    f.problems += unequal("what the system's temporary directory holds",
                          sorted(p.name for p in temporary.iterdir()), [])
    f.write("v2")
    f.stands("v2")


def a_second_run_waits_and_says_so(f):
    f.build.mkdir()
    with open(f.build / ".corpus.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        run = f.writer("v1")
        f.problems += lacking("its first line", run.stdout.readline().decode(),
                              "another run is writing")
        time.sleep(0.5)
        f.problems += unequal("while the lock is held, its exit status", run.poll(), None)
        f.problems += unequal("while the lock is held, a corpus",
                              (f.build / "corpus").exists(), False)
    f.finished(run, "the waiting run")
    f.stands("v1")


# Each script that one run at a time may use a checkout, its lock, and what a second run says.
ONE_AT_A_TIME = [
    ("build-corpus.sh", ".build-corpus.lock",
     "a corpus build is running in this checkout; waiting for it to end\n"),
    ("test.sh", ".test.lock", "a test run is running in this checkout; waiting for it to end\n"),
]


def a_second_corpus_build_or_test_run_in_one_checkout_waits_and_says_so(f):
    for script, lock_name, said in ONE_AT_A_TIME:
        checkout = f.top / script
        (checkout / "scripts").mkdir(parents=True)
        for name in (script, "writable.sh", "usage.sh"):
            shutil.copy(ROOT / "scripts" / name, checkout / "scripts")
        (checkout / "build").mkdir()
        with open(checkout / "build" / lock_name, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            run = subprocess.Popen(["bash", checkout / "scripts" / script],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            f.problems += unequal(f"{script}: its first line", run.stderr.readline().decode(),
                                  said)
            time.sleep(0.5)
            f.problems += unequal(f"{script}: while the lock is held, its exit status",
                                  run.poll(), None)
        # Let go, it goes on: to a package step this bare checkout lacks.
        _, err = run.communicate(timeout=60)
        if run.returncode == 0:
            f.problems.append(f"{script}: the bare checkout's run succeeded")
        f.problems += lacking(f"{script}: what it said", err, b"install-packages.sh")


def a_held_out_seed_and_texts_are_read_from_where_the_command_is_run(f):
    """scripts/build-corpus.sh --held-out, run from a directory under the checkout, hands the
    planner the seed and texts that lie there, and not those of the checkout's root of the same
    names: in a bare checkout whose planner's Python only notes where it ran and with what."""
    checkout = f.top / "checkout"
    (checkout / "scripts").mkdir(parents=True)
    for name in ("build-corpus.sh", "writable.sh", "usage.sh"):
        shutil.copy(ROOT / "scripts" / name, checkout / "scripts")
    noted = f.top / "noted.txt"
    for name, body in (("install-packages.sh", "exit 0\n"),
                       ("python", f'pwd > {noted}\nprintf "%s\\n" "$@" >> {noted}\nexit 3\n')):
        (checkout / "scripts" / name).write_text(f"#!/bin/sh\n{body}")
        (checkout / "scripts" / name).chmod(0o755)
    here = checkout / "build"
    here.mkdir()
    for directory in (checkout, here):
        (directory / "my.seed").write_text(f"the seed of {directory.name}, long enough\n")
        (directory / "texts.jsonl").write_text('"a text"\n')
    run = subprocess.run(["../scripts/build-corpus.sh", "--held-out", "my.seed", "--texts",
                          "texts.jsonl"], cwd=here, capture_output=True)
    f.problems += unequal(f"the status, as the planner's ({run.stderr!r})", run.returncode, 3)
    if not noted.exists():
        f.problems.append("the planner was not run")
        return
    cwd, *arguments = noted.read_text().splitlines()
    given = dict(zip(arguments, arguments[1:]))
    for option, name in (("--seed-file", "my.seed"), ("--texts", "texts.jsonl")):
        f.problems += unequal(f"the planner's {option}", Path(cwd, given.get(option, "")),
                              here / name)


def a_tree_another_user_built_is_refused_in_one_line(f):
    """The README's commands in a checkout whose build directory another user made (as root
    does, and the test then runs them as nobody): each says so in one line, with status 2,
    before it builds anything."""
    checkout = f.top / "checkout"
    (checkout / "scripts").mkdir(parents=True)
    for script in ("build-and-run.sh", "test.sh", "build-corpus.sh", "writable.sh", "usage.sh"):
        shutil.copy(ROOT / "scripts" / script, checkout / "scripts")
    (checkout / "build").mkdir()
    as_other = []
    if os.geteuid() == 0:
        as_other = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        os.chmod(f.top, 0o755)
    else:
        os.chmod(checkout / "build", 0o555)
    try:
        for script in ("build-and-run.sh", "test.sh", "build-corpus.sh"):
            run = subprocess.run([*as_other, checkout / "scripts" / script], cwd=checkout,
                                 capture_output=True, timeout=60)
            err = run.stderr.decode(errors="replace")
            f.problems += unequal(f"{script}: its status ({err!r})", run.returncode, 2)
            f.problems += unequal(f"{script}: the lines it says ({err!r})", len(err.splitlines()),
                                  1)
            f.problems += lacking(f"{script}: what it says", err, "cannot write it")
    finally:
        os.chmod(checkout / "build", 0o755)


def a_directory_it_cannot_write_gives_one_line_and_a_failure(f):
    # Root writes anywhere: the writer runs as nobody, from copies it can read.
    tools = f.top / "tools"
    package = tools / "known_answer"
    package.mkdir(parents=True)
    (f.top / "schemas").mkdir()
    shutil.copy(WRITER, tools)
    for name in ("__init__.py", "schema.py", "corpus_layout.py", "files.py"):
        shutil.copy(ROOT / "tools" / "known_answer" / name, package)
    for name in ("index.schema.json", "manifest.schema.json"):
        shutil.copy(ROOT / "schemas" / name, f.top / "schemas")
    command = ["/usr/bin/python3", tools / "write_corpus.py"]
    if os.geteuid() == 0:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
        subprocess.run(["chown", "-R", "nobody:nogroup", f.top], check=True)
        os.chmod(f.top, 0o755)
    for name, read_only in [("the corpus's directory", f.build),
                            ("the corpus itself", f.build / "corpus")]:
        subprocess.run(["chmod", "-R", "u+w", f.top], check=True)
        shutil.rmtree(f.build, ignore_errors=True)
        f.finished(f.writer("v1", command, f.top / "schemas"), "the first run")
        subprocess.run(["chmod", "-R", "a-w", read_only], check=True)
        run = f.writer("v2", command, f.top / "schemas")
        _, err = run.communicate(timeout=120)
        if run.returncode == 0:
            f.problems.append(f"{name} read-only: the run succeeded")
        f.problems += unequal(f"{name} read-only: the lines it said ({err!r})",
                              len(err.splitlines()), 1)
        f.problems += lacking(f"{name} read-only: what it said", err, b"Permission denied")
        f.problems += lacking(f"{name} read-only: what it said", err, str(f.build).encode())


CASES = [one_run_writes_a_whole_corpus,
         a_manifest_that_breaks_its_schema_is_refused_and_the_old_corpus_stands,
         overlapping_runs_each_publish_a_whole_corpus,
         a_run_stopped_at_each_step_leaves_the_old_corpus_or_the_new_whole,
         a_run_stages_beside_the_corpus_and_nowhere_else,
         a_second_run_waits_and_says_so,
         a_second_corpus_build_or_test_run_in_one_checkout_waits_and_says_so,
         a_held_out_seed_and_texts_are_read_from_where_the_command_is_run,
         a_tree_another_user_built_is_refused_in_one_line,
         a_directory_it_cannot_write_gives_one_line_and_a_failure]


def cases():
    for case in CASES:
        if not wanted(name := case.__name__.replace("_", " ")):
            continue
        with fixture() as f:
            case(f)
            yield name, f.problems


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
