#!/usr/bin/env python3
"""tools/write_corpus.py and scripts/build-corpus.sh as users meet them: two runs at once, a run
stopped at any moment, a directory it cannot write. Whatever happens, the corpus that stands is a
whole one, the last that was written complete, or there is none. The members are made up here:
their files, not their builds, are what the writer handles."""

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

from outcome import lacking, run_cases, unequal

ROOT = Path(__file__).resolve().parents[2]
WRITER = ROOT / "tools" / "write_corpus.py"
MESSAGES = {"default": "Hello from the hidden data!", "two-lines": "first line\nsecond line"}
LEVELS = ("O0", "O1", "O2", "O3")
SIZE = 192 * 1024  # incompressible bytes a sample: enough that a run takes a while to zip


def make_members(top, version):
    """One toolchain's members of every level and message, their bytes told apart by version;
    returns the listing that names them."""
    lines = []
    for level in LEVELS:
        for message, text in MESSAGES.items():
            name = f"gcc-{level}-{message}"
            directory = top / version / name
            directory.mkdir(parents=True)
            executable = version.encode() + os.urandom(SIZE)
            (directory / "hidden_message.exe").write_bytes(executable)
            (directory / "hidden_message.map").write_text(f"map of {name}\n")
            manifest = {"executable": "hidden_message.exe", "toolchain": "gcc",
                        "compiler": "gcc 12", "flags": [f"-{level}"], "text": text, "key": 165,
                        "sha256": hashlib.sha256(executable).hexdigest()}
            (directory / "hidden_message.json").write_text(json.dumps(manifest))
            lines.append(f"{name}\t{directory}\t{level}\t{message}\tx86-64\n")
    listing = top / version / "corpus-members.tsv"
    listing.write_text("".join(lines))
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
    if archive.exists():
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


def a_run_stopped_at_any_moment_leaves_the_last_whole_corpus_or_none(f):
    f.write("v1")
    start = time.monotonic()
    f.write("v2")
    duration = time.monotonic() - start
    f.write("v1")
    seen = set()
    for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
        for moment in range(12):
            before, _ = whole(f.build)
            attempt = "v2" if before == "v1" else "v1"
            run = f.writer(attempt)
            time.sleep(duration * moment / 10)
            run.send_signal(stop)
            run.communicate(timeout=120)
            if stop == signal.SIGKILL:
                # Nothing of a killed run's own clears up: what stands is whole, with what it
                # staged beside it, which the next run clears.
                version, problems = whole(f.build)
                f.problems += [f"{stop.name} at moment {moment}: {p}" for p in problems
                               if "left beside" not in p]
                if version not in (before, attempt, None):
                    f.problems.append(f"{stop.name} at moment {moment}: {version} stands")
                f.write(attempt)
                before = attempt
            version, problems = whole(f.build)
            f.problems += [f"{stop.name} at moment {moment}: {p}" for p in problems]
            if version not in (before, attempt, None):
                f.problems.append(f"{stop.name} at moment {moment}: {version} stands")
            seen.add(version)
            if version is None:
                f.write("v1")
    # The moments fell before, during and after the writing.
    if not {"v1", "v2"} <= seen:
        f.problems.append(f"the corpora seen after the stops were only {seen}")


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


def a_second_corpus_build_in_one_checkout_waits_and_says_so(f):
    checkout = f.top / "checkout"
    (checkout / "scripts").mkdir(parents=True)
    shutil.copy(ROOT / "scripts" / "build-corpus.sh", checkout / "scripts")
    (checkout / "build").mkdir()
    with open(checkout / "build" / ".build-corpus.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        run = subprocess.Popen(["bash", checkout / "scripts" / "build-corpus.sh"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        f.problems += unequal("its first line", run.stderr.readline().decode(),
                              "a corpus build is running in this checkout; waiting for it to end\n")
        time.sleep(0.5)
        f.problems += unequal("while the lock is held, its exit status", run.poll(), None)
    # Let go, it goes on: to a package step this bare checkout lacks.
    _, err = run.communicate(timeout=60)
    if run.returncode == 0:
        f.problems.append("the bare checkout's build succeeded")
    f.problems += lacking("what it said", err, b"install-packages.sh")


def a_directory_it_cannot_write_gives_one_line_and_a_failure(f):
    # Root writes anywhere: the writer runs as nobody, from copies it can read.
    tools = f.top / "tools"
    (tools / "schemas").mkdir(parents=True)
    for name in ("write_corpus.py", "schema.py"):
        shutil.copy(ROOT / "tools" / name, tools)
    shutil.copy(ROOT / "schemas" / "index.schema.json", tools / "schemas")
    command = ["/usr/bin/python3", tools / "write_corpus.py"]
    if os.geteuid() == 0:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
        subprocess.run(["chown", "-R", "nobody:nogroup", f.top], check=True)
        os.chmod(f.top, 0o755)
    for name, read_only in [("the corpus's directory", f.build),
                            ("the corpus itself", f.build / "corpus")]:
        subprocess.run(["chmod", "-R", "u+w", f.top], check=True)
        shutil.rmtree(f.build, ignore_errors=True)
        f.finished(f.writer("v1", command, tools / "schemas"), "the first run")
        subprocess.run(["chmod", "-R", "a-w", read_only], check=True)
        run = f.writer("v2", command, tools / "schemas")
        _, err = run.communicate(timeout=120)
        if run.returncode == 0:
            f.problems.append(f"{name} read-only: the run succeeded")
        f.problems += unequal(f"{name} read-only: the lines it said ({err!r})",
                              len(err.splitlines()), 1)
        f.problems += lacking(f"{name} read-only: what it said", err, b"Permission denied")
        f.problems += lacking(f"{name} read-only: what it said", err, str(f.build).encode())


CASES = [one_run_writes_a_whole_corpus, overlapping_runs_each_publish_a_whole_corpus,
         a_run_stopped_at_any_moment_leaves_the_last_whole_corpus_or_none,
         a_second_run_waits_and_says_so, a_second_corpus_build_in_one_checkout_waits_and_says_so,
         a_directory_it_cannot_write_gives_one_line_and_a_failure]


def cases():
    for case in CASES:
        with fixture() as f:
            case(f)
            yield case.__name__.replace("_", " "), f.problems


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
