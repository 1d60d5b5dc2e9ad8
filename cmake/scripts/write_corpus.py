#!/usr/bin/python3
"""Assembles the corpus from the build trees' members: the executables alone in samples/, each
named after its member, so that a tool pointed there meets nothing but them; their known answers
(manifest, map, and PDB where there is one) under the same names in answers/; index.json at the
top, listing them all; and a zip of the whole. Each manifest, and then the index, is checked
against its JSON Schema first. The zip's entries are in a fixed order with fixed times and modes,
so the same members give the same bytes.

A held-out corpus (--held-out) is laid out the same, with two zips inside it in place of one
beside it: samples.zip, the executables with SHA256SUMS, their names and sha256, and nothing
else, to hand out; and answers.zip, the index and the answers, to keep.

The corpus is published whole or not at all: it is written and checked beside its place, then
renamed into it, so that whatever stops a run, the corpus and the zip that stand are the last
complete ones, or nothing. One writer at a time works on a corpus; a second waits for the first,
then clears away what any stopped run left beside it."""

import argparse
import fcntl
import hashlib
import json
import os
import shutil
import signal
import sys
import tempfile
import zipfile
from pathlib import Path

from known_answer import corpus_layout
from known_answer.files import Refused
from known_answer.schema import schema_problems

# Each file of a member's build: the executable, and its answers by kind.
SAMPLE = corpus_layout.built("executable")
ANSWERS = {kind: corpus_layout.built(kind) for kind in corpus_layout.ANSWER_SUFFIXES}
# What stops a run: each one cleans up what the run had staged.
STOPS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
# The directories this run has made beside the corpus: what it stages, and the corpus it
# replaces. However the run ends, they go.
MADE = []
# The earliest time a zip can hold.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)
# For the tests: the step, of those step() names, at which the writer stops itself, and the signal
# it stops with ("written:SIGINT", say; SIGTERM where none is named).
STOP_AT = "HIDDEN_MESSAGE_WRITER_STOP_AT"


def step(name):
    """Marks where the run has come to; stops it here where STOP_AT names this step, as a signal
    from outside would at that moment."""
    at, _, stop = os.environ.get(STOP_AT, "").partition(":")
    if at == name:
        os.kill(os.getpid(), getattr(signal, stop or "SIGTERM"))


def read_listing(path):
    """The members a tree built, as it lists them (corpus-members.json): each one's name,
    directory, level, message, instruction set and whether its record lies among other data
    (its decoys are in its manifest)."""
    with open(path, encoding="utf-8") as listing:
        return json.load(listing)["members"]


def write_zip(entries, target):
    """entries, each a name in the zip and its bytes, in name order."""
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, data in sorted(entries.items()):
            entry = zipfile.ZipInfo(name, ZIP_TIME)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, whatever system writes it
            entry.external_attr = 0o100644 << 16  # a regular file, rw-r--r--
            archive.writestr(entry, data, compresslevel=9)


def files_of(corpus, top=None):
    """Each file under corpus, named from it (under top, where given), with its bytes."""
    return {str(Path(top or "") / path.relative_to(corpus)): path.read_bytes()
            for path in corpus.rglob("*") if path.is_file()}


def held_out_zips(corpus):
    """The held-out corpus's two zips: what each holds, by the zip's name."""
    files = files_of(corpus)
    samples = {name: data for name, data in files.items()
               if name.startswith(f"{corpus_layout.SAMPLES}/")}
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {Path(name).name}\n"
                   for name, data in sorted(samples.items()))
    answers = {name: data for name, data in files.items()
               if name == corpus_layout.INDEX or name.startswith(f"{corpus_layout.ANSWERS}/")}
    return {corpus_layout.SAMPLES_ZIP: {**samples,
                                        f"{corpus_layout.SAMPLES}/{corpus_layout.SUMS}":
                                        sums.encode()},
            corpus_layout.ANSWERS_ZIP: answers}


def write_members(corpus, listings, schemas, by_name=False):
    """Writes the members' files and index.json into corpus, listed as the trees list them or,
    by_name, in the order of their names; returns how many members."""
    for part in (corpus_layout.SAMPLES, corpus_layout.ANSWERS):
        (corpus / part).mkdir()
    members = []
    for listing in listings:
        for listed in read_listing(listing):
            name, directory = listed["name"], listed["directory"]
            executable = (Path(directory) / SAMPLE).read_bytes()
            paths = {"executable": corpus_layout.sample_path(name)}
            (corpus / paths["executable"]).write_bytes(executable)
            for field, built in ANSWERS.items():
                if (Path(directory) / built).exists():
                    paths[field] = corpus_layout.answer(name, field)
                    shutil.copyfile(Path(directory) / built, corpus / paths[field])
            manifest = json.loads((corpus / paths["manifest"]).read_text("utf-8"))
            if hashlib.sha256(executable).hexdigest() != manifest["sha256"]:
                raise Refused(f"{name}: the executable is not the one its manifest describes")
            # The manifest names the executable it describes as the corpus names it.
            manifest["executable"] = Path(paths["executable"]).name
            problems = schema_problems(Path(schemas) / "manifest.schema.json", manifest)
            if problems:
                raise Refused(f"{name}: the manifest does not match its schema: "
                              + "; ".join(problems))
            with open(corpus / paths["manifest"], "w", encoding="utf-8") as output:
                json.dump(manifest, output, ensure_ascii=False, indent=2)
                output.write("\n")
            members.append({"name": name, **paths, "toolchain": manifest["toolchain"],
                            "level": listed["level"], "message": listed["message"],
                            "debug": listed["level"] == "debug", "isa": listed["isa"],
                            "placed": listed["placed"],
                            **{field: manifest[field] for field in
                               ("compiler", "flags", "text", "key", "sha256")},
                            "decoys": [{"text": decoy["text"], "key": decoy["key"],
                                        "va": decoy["record"]["va"],
                                        "file_offset": decoy["record"]["file_offset"],
                                        "rung": decoy["rung"]}
                                       for decoy in manifest["decoys"]]})
    if by_name:
        members.sort(key=lambda member: member["name"])
    index = {"members": members}
    problems = schema_problems(Path(schemas) / "index.schema.json", index)
    if problems:
        raise Refused("the index does not match its schema: " + "; ".join(problems))
    with open(corpus / corpus_layout.INDEX, "w", encoding="utf-8") as output:
        json.dump(index, output, ensure_ascii=False, indent=2)
        output.write("\n")
    return len(members)


def check(corpus, zips):
    """That what was written reads back whole: every member of the index with its sha256, and
    every zip holding what it should, intact."""
    index = json.loads((corpus / corpus_layout.INDEX).read_text("utf-8"))
    for member in index["members"]:
        data = (corpus / member["executable"]).read_bytes()
        if hashlib.sha256(data).hexdigest() != member["sha256"]:
            raise Refused(f"{member['executable']} reads back other than it was written")
    for archive, entries in zips.items():
        with zipfile.ZipFile(archive) as written:
            if ({name: written.read(name) for name in written.namelist()} != entries
                    or written.testzip() is not None):
                raise Refused(f"{archive} does not hold what it should")


def beside(target, kind):
    """A new directory beside target, noted in MADE: no stop comes between its making and its
    noting, which would leave it behind."""
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    try:
        made = Path(tempfile.mkdtemp(prefix=f".{target.name}-{kind}-", dir=target.parent))
        step(f"made {kind} beside {target.name}")
        MADE.append(made)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    return MADE[-1]


def remove_made():
    """Removes what this run made beside the corpus; a stop that comes meanwhile waits."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    for path in MADE:
        shutil.rmtree(path, ignore_errors=True)
    MADE.clear()


def stopped(number, _frame):
    """A stop, wherever it comes, even as the run was ending: what the run made goes, and the
    run ends with the signal's status."""
    remove_made()
    os._exit(128 + number)


def move_aside(target):
    """Moves whatever stands at target into a new directory beside it, which it returns, or
    None where nothing stands there."""
    if not (target.exists() or target.is_symlink()):
        return None
    aside = beside(target, "old")
    os.rename(target, aside / target.name)
    return aside


def stale(directory, name):
    """What earlier runs that were stopped left beside the corpus."""
    return [*directory.glob(f".{name}-new-*"), *directory.glob(f".{name}-old-*")]


def publish(corpus, archive, staged, staged_zip):
    """Puts the staged corpus and zip (where there is one beside it) in place of those that
    stand, and returns where the old corpus went, if there was one. A stop waits until both new
    ones stand: once the old ones start to go, going back would leave as much undone as going
    on. The zip goes first and comes back last, so that no zip stands beside a corpus it does
    not hold."""
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    try:
        if archive:
            archive.unlink(missing_ok=True)
            step("removed the old zip")
        aside = move_aside(corpus)
        step("moved the old corpus aside")
        os.rename(staged, corpus)
        step("renamed the corpus in")
        if archive:
            os.rename(staged_zip, archive)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    return aside


def write_corpus(args):
    corpus = Path(args.output).absolute()
    archive = None if args.held_out else Path(args.zip).absolute()
    corpus.parent.mkdir(parents=True, exist_ok=True)
    lock = open(corpus.parent / f".{corpus.name}.lock", "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print(f"another run is writing {corpus}; waiting for it to end", flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
    step("locked")
    # The lock is held: nothing beside the corpus is another run's.
    for path in stale(corpus.parent, corpus.name) + (
            stale(archive.parent, archive.name) if archive else []):
        shutil.rmtree(path)
    try:
        work = beside(corpus, "new")
        staged, staged_zip = work / corpus.name, None
        staged.mkdir()
        # A held-out corpus's names are drawn, and so is its order; the trees' would tell each
        # member's toolchain.
        count = write_members(staged, args.listings, args.schemas, by_name=args.held_out)
        step("wrote the members")
        if archive:
            staged_zip = beside(archive, "new") / archive.name
            zips = {staged_zip: files_of(staged, corpus.name)}
            done = f"{count} members in {corpus}, zipped in {archive}"
        else:
            zips = {staged / name: entries for name, entries in held_out_zips(staged).items()}
            done = f"{count} members in {corpus}, with samples.zip to hand out and answers.zip"
        for target, entries in zips.items():
            write_zip(entries, target)
        check(staged, zips)
        step("checked the zip")
        aside = publish(corpus, archive, staged, staged_zip)
        step("published")
        if aside:
            try:
                shutil.rmtree(aside)
            except OSError as error:
                raise Refused(f"{done}, but the corpus it replaced stays in {aside}: "
                              f"{error.filename}: {error.strerror}") from error
    finally:
        remove_made()
    print(done)


def main():
    step("started")
    for stop in STOPS:
        signal.signal(stop, stopped)
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--output", required=True, help="the corpus directory to write")
    written = parser.add_mutually_exclusive_group(required=True)
    written.add_argument("--zip", help="the zip of the whole corpus to write")
    written.add_argument("--held-out", action="store_true",
                         help="a held-out corpus: its samples and its answers zipped apart, "
                              "inside it")
    parser.add_argument("--schemas", required=True, help="the directory of the JSON Schemas")
    parser.add_argument("listings", nargs="+", help="each tree's corpus-members.json")
    args = parser.parse_args()
    try:
        write_corpus(args)
    except Refused as error:
        sys.exit(f"write_corpus.py: {error}")
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        sys.exit(f"write_corpus.py: {where}{error.strerror or error}")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:  # a Ctrl-C before the run could take its stops in hand
        sys.exit("write_corpus.py: stopped as it started, before it wrote anything; run it "
                 "again")
