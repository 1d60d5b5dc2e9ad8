"""A tool's result for the comparison, from any of its forms: its findings, scored here, the
score.py --json document scored before, or the directory that tools/evaluate.py wrote, with what
running the tool cost."""

import json
import os

from known_answer.scoring import Unreadable, read_document
from known_answer.scoring.findings import open_findings, read_findings
from known_answer.scoring.result import score


def is_document(path):
    """Whether path holds a score.py --json document rather than findings: a JSON object with
    members, which no finding's line is."""
    if path == "-":
        return False
    try:
        with open(path, "rb") as file:
            first = file.readline(1 << 20).strip().removeprefix(b"\xef\xbb\xbf")
    except OSError as error:
        raise Unreadable(f"cannot read {path}: {error.strerror}") from error
    if first == b"{":
        return True
    try:
        return "members" in json.loads(first)
    except (ValueError, TypeError, RecursionError):
        return False


def result_of(path, members, resolver, corpus):
    """The result at path, a document or findings scored over members of the corpus whose
    identity is corpus. A document scored over other members (of another corpus, or with the
    debug members left out where they are not, or the other way round) would stand beside the
    others for what it is not: it is refused."""
    if is_document(path):
        document = read_document(path, "score.schema.json", "the score")
        if document.get("corpus", corpus) != corpus:
            raise Unreadable(f"the score {path} is of the corpus whose index has the sha256 "
                             f"{document['corpus'][:12]}…, not of this one's, {corpus[:12]}…")
        scored = [member["name"] for member in document["members"]]
        if scored != [member["name"] for member in members]:
            raise Unreadable(f"the score {path} is of {len(scored)} members, not of the "
                             f"{len(members)} scored here: of another corpus, or with the debug "
                             "members left out in one and not in the other (--exclude-debug)")
        return document
    stream, name = open_findings(path)
    with stream:
        return {**score(members, read_findings(stream, name), resolver), "corpus": corpus}


def evaluation_of(path, members, resolver, corpus):
    """The result at path and what running the tool cost (None where path is no evaluation's
    directory, whose score.json and cost.json tools/evaluate.py wrote)."""
    if path != "-" and os.path.isdir(path):
        cost = read_document(os.path.join(path, "cost.json"), "cost.schema.json",
                             "the evaluation's cost")
        return result_of(os.path.join(path, "score.json"), members, resolver, corpus), cost
    return result_of(path, members, resolver, corpus), None
