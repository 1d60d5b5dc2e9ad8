"""An evaluation cut into shards, each run wherever an engine puts it: which samples the K-th of N
takes, what a shard writes beside its findings (shard.json), and the checks that the shards
given to a merge are the whole of one evaluation, each of them once and whole."""

import fcntl
import hashlib
import json
from pathlib import Path

from known_answer.files import Refused, write_whole

DOCUMENT = "shard.json"
# The options that bear on what a tool's runs come to: shards merged must agree on each.
OPTIONS = ("timeout", "memory", "max_output", "ok_status", "no_isolation", "allow", "overlay",
           "env", "batch")


def shard_of(text):
    """K and N of "K/N", 1 <= K <= N; ValueError, saying why, where text is none."""
    k, slash, n = text.partition("/")
    if not (slash and k.isdigit() and n.isdigit() and 1 <= int(k) <= int(n)):
        raise ValueError(f"{text!r} is no shard: K/N, as 2/7, with 1 <= K <= N")
    return int(k), int(n)


def takes(name, shard):
    """Whether shard (K, N) takes the sample of file name name: by its name's sha256, so that a
    sample falls in the same slice on any machine, in whatever order its files are listed."""
    k, n = shard
    return int.from_bytes(hashlib.sha256(name.encode()).digest()[:8], "big") % n == k - 1


def samples_identity(samples):
    """What names a corpus by its samples alone, which every shard has and no answer: their
    count, and the sha256 of their names with their bytes' sha256s."""
    listing = "".join(f"{sha256_of(path)}  {path.name}\n" for path in sorted(samples))
    return {"samples": len(samples), "sha256": hashlib.sha256(listing.encode()).hexdigest()}


def sha256_of(path):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def document(args, samples):
    """What a shard says of itself before its runs: which of which corpus it is, of which
    command and options, and the samples it takes."""
    return {"shard": list(args.shard), "corpus": samples_identity(samples),
            "command": args.command, "name": args.name,
            "options": {option: getattr(args, option) for option in OPTIONS},
            "samples": sorted(p.name for p in samples if takes(p.name, args.shard))}


def write(output, shard, results, refused, refused_count, facts):
    """shard.json, written last and whole: a shard without it is not yet whole. It names its
    findings by their sha256, so that a findings.jsonl cut or changed since is told."""
    write_whole(output / DOCUMENT, json.dumps({
        **shard, "findings_sha256": sha256_of(output / "findings.jsonl"), "facts": facts,
        "by_run": results, "refused": refused, "lines_refused": refused_count},
        ensure_ascii=False, indent=1) + "\n")


def read(directories):
    """The shards of directories, checked to be one evaluation's, each once, all of them and
    each whole; Refused, in one line that names what is wrong, where they are not."""
    shards, seen = [], {}
    for directory in directories:
        directory = Path(directory).resolve()
        if directory in seen:
            raise Refused(f"{directory}: given twice")
        seen[directory] = True
        shards.append((directory, read_one(directory)))
    first, ours = shards[0]
    for directory, shard in shards[1:]:
        for key, what in (("corpus", "another corpus"), ("command", "another command"),
                          ("options", "other options")):
            if shard[key] != ours[key]:
                raise Refused(f"{directory}: a shard of {what} than {first}'s "
                              f"({differences(shard[key], ours[key])})")
        if shard["shard"][1] != ours["shard"][1]:
            raise Refused(f"{directory}: one of {shard['shard'][1]} shards, {first} one of "
                          f"{ours['shard'][1]}")
    by_k = {}
    for directory, shard in shards:
        k, n = shard["shard"]
        if k in by_k:
            raise Refused(f"shard {k}/{n} given twice: {by_k[k]} and {directory}")
        by_k[k] = directory
    n = ours["shard"][1]
    if missing := [f"{k}/{n}" for k in range(1, n + 1) if k not in by_k]:
        raise Refused(f"shard{'s' if len(missing) > 1 else ''} {', '.join(missing)} missing: "
                      f"a merge takes all {n}")
    if sum(len(shard["samples"]) for _, shard in shards) != ours["corpus"]["samples"]:
        raise Refused(f"the shards' samples are not the corpus's {ours['corpus']['samples']}")
    return shards


def read_one(directory):
    """One shard's document, where it is whole."""
    path, lock = directory / DOCUMENT, directory / ".evaluating"
    if lock.is_file():
        with open(lock) as held:
            try:
                fcntl.flock(held, fcntl.LOCK_SH | fcntl.LOCK_NB)
            except BlockingIOError:
                raise Refused(f"{directory}: a shard still being written") from None
    if not path.is_file():
        raise Refused(f"{directory}: no {DOCUMENT}, so no shard, or one not written whole "
                      "(stopped halfway)")
    try:
        shard = json.loads(path.read_text("utf-8"))
        k, n = shard["shard"]
        whole = all(takes(name, (k, n)) for name in shard["samples"])
    except (ValueError, KeyError, TypeError):
        raise Refused(f"{path}: no shard's document") from None
    if not whole:
        raise Refused(f"{directory}: holds samples that shard {k}/{n} does not take")
    findings = directory / "findings.jsonl"
    if not findings.is_file() or sha256_of(findings) != shard["findings_sha256"]:
        raise Refused(f"{findings}: not the findings its {DOCUMENT} names: written halfway or "
                      "changed since")
    return shard


def differences(theirs, ours):
    """Where two documents differ, in short."""
    if isinstance(theirs, dict) and isinstance(ours, dict):
        return "; ".join(f"{key}: {theirs.get(key)!r} against {ours.get(key)!r}"
                         for key in sorted(set(theirs) | set(ours))
                         if theirs.get(key) != ours.get(key))
    return f"{theirs!r} against {ours!r}"
