#!/usr/bin/env python3
"""tools/write_corpus.py and scripts/build-corpus.sh as users meet them: two runs at once, a run
stopped at any moment, a directory it cannot write. Whatever happens, the corpus that stands is a
whole one, the last that was written complete, or there is none. The members are made up here:
their files, not their builds, are what the writer handles."""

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
import unittest
import zipfile
from pathlib import Path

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


class CorpusWriterTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.top = Path(self.work.name)
        self.build = self.top / "build"
        self.listings = {v: make_members(self.top, v) for v in ("v1", "v2")}

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+w", self.top], check=False)
        self.work.cleanup()

    def writer(self, version, command=(sys.executable, WRITER), schemas=ROOT / "schemas", **kw):
        return subprocess.Popen([*command, "--output", self.build / "corpus",
                                 "--zip", self.build / "corpus.zip", "--schemas", schemas,
                                 self.listings[version]],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)

    def write(self, version):
        run = self.writer(version)
        out, err = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 0, err)
        return out.decode()

    def test_one_run_writes_a_whole_corpus(self):
        self.assertIn("8 members in", self.write("v1"))
        self.assertEqual(whole(self.build), ("v1", []))
        self.write("v2")
        self.assertEqual(whole(self.build), ("v2", []))

    def test_overlapping_runs_each_publish_a_whole_corpus(self):
        for delay in (0, 0.02, 0.05, 0.1, 0.2, 0.4):
            with self.subTest(delay=delay):
                first = self.writer("v1")
                time.sleep(delay)
                second = self.writer("v2")
                for run in (first, second):
                    _, err = run.communicate(timeout=120)
                    self.assertEqual(run.returncode, 0, err)
                # Whichever took the lock last, its corpus stands whole.
                version, problems = whole(self.build)
                self.assertEqual(problems, [])
                self.assertIn(version, ("v1", "v2"))

    def test_a_run_stopped_at_any_moment_leaves_the_last_whole_corpus_or_none(self):
        self.write("v1")
        start = time.monotonic()
        self.write("v2")
        duration = time.monotonic() - start
        self.write("v1")
        seen = set()
        for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            for moment in range(12):
                with self.subTest(signal=stop.name, moment=moment):
                    before, _ = whole(self.build)
                    attempt = "v2" if before == "v1" else "v1"
                    run = self.writer(attempt)
                    time.sleep(duration * moment / 10)
                    run.send_signal(stop)
                    run.communicate(timeout=120)
                    if stop == signal.SIGKILL:
                        # Nothing of a killed run's own clears up: what stands is whole, with
                        # what it staged beside it, which the next run clears.
                        version, problems = whole(self.build)
                        self.assertEqual([p for p in problems if "left beside" not in p], [])
                        self.assertIn(version, (before, attempt, None))
                        self.write(attempt)
                        before = attempt
                    version, problems = whole(self.build)
                    self.assertEqual(problems, [])
                    self.assertIn(version, (before, attempt, None))
                    seen.add(version)
                    if version is None:
                        self.write("v1")
        # The moments fell before, during and after the writing.
        self.assertTrue({"v1", "v2"} <= seen, seen)

    def test_a_second_run_waits_and_says_so(self):
        self.build.mkdir()
        with open(self.build / ".corpus.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            run = self.writer("v1")
            first = run.stdout.readline().decode()
            self.assertIn("another run is writing", first)
            time.sleep(0.5)
            self.assertIsNone(run.poll())
            self.assertFalse((self.build / "corpus").exists())
        _, err = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 0, err)
        self.assertEqual(whole(self.build), ("v1", []))

    def test_a_second_corpus_build_in_one_checkout_waits_and_says_so(self):
        checkout = self.top / "checkout"
        (checkout / "scripts").mkdir(parents=True)
        shutil.copy(ROOT / "scripts" / "build-corpus.sh", checkout / "scripts")
        (checkout / "build").mkdir()
        with open(checkout / "build" / ".build-corpus.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            run = subprocess.Popen(["bash", checkout / "scripts" / "build-corpus.sh"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(run.stderr.readline().decode(),
                             "a corpus build is running in this checkout; waiting for it to end\n")
            time.sleep(0.5)
            self.assertIsNone(run.poll())
        # Let go, it goes on: to a package step this bare checkout lacks.
        _, err = run.communicate(timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(b"install-packages.sh", err)

    def test_a_directory_it_cannot_write_gives_one_line_and_a_failure(self):
        # Root writes anywhere: the writer runs as nobody, from copies it can read.
        tools = self.top / "tools"
        (tools / "schemas").mkdir(parents=True)
        for name in ("write_corpus.py", "schema.py"):
            shutil.copy(ROOT / "tools" / name, tools)
        shutil.copy(ROOT / "schemas" / "index.schema.json", tools / "schemas")
        command = ["/usr/bin/python3", tools / "write_corpus.py"]
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                       *command]
            subprocess.run(["chown", "-R", "nobody:nogroup", self.top], check=True)
            os.chmod(self.top, 0o755)
        for name, read_only in [("the corpus's directory", self.build),
                                ("the corpus itself", self.build / "corpus")]:
            with self.subTest(name):
                subprocess.run(["chmod", "-R", "u+w", self.top], check=True)
                shutil.rmtree(self.build, ignore_errors=True)
                run = self.writer("v1", command, tools / "schemas")
                _, err = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 0, err)
                subprocess.run(["chmod", "-R", "a-w", read_only], check=True)
                run = self.writer("v2", command, tools / "schemas")
                _, err = run.communicate(timeout=120)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(b"Permission denied", err)
                self.assertIn(str(self.build).encode(), err)


if __name__ == "__main__":
    unittest.main()
