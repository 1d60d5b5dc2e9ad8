"""The figures that the bench measures and writes into the guides, each block of them stamped on
its first line with the matrix and the commit it was measured on, so that a change to the matrix
leaves them standing for what they are: figures of an older matrix, until the bench measures
them again. tools/matrix.py check says which are; docs.figures checks those of the matrix as it
stands against the corpus."""

import hashlib
import json
import re
import subprocess
from pathlib import Path

from known_answer import ROOT, blocks

DOCS = ROOT / "docs"
MATRIX = ROOT / "matrix" / "matrix.json"
STAMP = "Measured on the matrix {matrix}, at commit {commit}."
STAMPED = re.compile(r"^Measured on the matrix ([0-9a-f]+), at commit (\S+)\.$")
# Each block the bench writes begins its marker with this writer's name.
BENCH = re.compile(r"written by (bench/\S+): (.+?)(?: -->)?$", re.MULTILINE)


def matrix_digest(path=MATRIX):
    """What names the matrix as it stands: the first 12 hex digits of its bytes' sha256."""
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()[:12]


def commit(root=ROOT):
    """The checkout's commit, with "+" after it where the work tree differs from it outside the
    guides (which the bench itself writes as it goes); "unknown" outside a git checkout."""
    def git(*arguments):
        return subprocess.run(["git", "-C", root, *arguments], capture_output=True, text=True)
    head = git("rev-parse", "--short=12", "HEAD")
    if head.returncode:
        return "unknown"
    changed = git("status", "--porcelain", "--untracked-files=no", "--", ".", ":!docs").stdout
    return head.stdout.strip() + ("+" if changed.strip() else "")


def stamp():
    """The first line of every block the bench writes."""
    return STAMP.format(matrix=matrix_digest(), commit=commit())


def measured(docs=DOCS):
    """Each block the bench wrote into the guides: (guide, writer, name, the matrix it names, or
    None where it names none), in the guides' order."""
    for guide in sorted(docs.glob("*.md")):
        text = guide.read_text("utf-8")
        for writer, name in BENCH.findall(text):
            lines = blocks.lines_of(text, writer, name, guide)
            stamped = STAMPED.match(lines[0]) if lines else None
            yield guide.name, writer, name, stamped and stamped.group(1)


def of_older_matrix(docs=DOCS, matrix=MATRIX):
    """The measured blocks of the guides in docs that name another matrix than the one at
    matrix."""
    current = matrix_digest(matrix)
    return [(guide, writer, name) for guide, writer, name, digest in measured(docs)
            if digest != current]


def table_rows(lines):
    """The cells of each row of the first Markdown table in lines, past its header."""
    rows = [[cell.strip() for cell in line.strip().strip("|").split("|")]
            for line in lines if line.startswith("|")]
    return rows[2:]


def unequal(what, got, expected):
    return [] if got == expected else [f"{what} is {got!r}, expected {expected!r}"]


def members_block(lines, names, findable):
    return unequal("the members", [row[0] for row in table_rows(lines)], names)


def tools_block(lines, names, findable):
    counted = {row[0]: sum(int(cell) for cell in row[1:5]) for row in table_rows(lines)}
    return [problem for tool, count in counted.items()
            for problem in unequal(f"{tool}'s found, within, split and missed", count, findable)]


def strings_report_block(lines, names, findable):
    totals = re.search(r"of (\d+) findable .*; (\d+) with nothing to find", "\n".join(lines))
    return unequal("its findable and nothing to find",
                   totals and (int(totals.group(1)), int(totals.group(2))),
                   (findable, len(names) - findable))


# Each block that lists or counts the corpus's members, with the check of what it says.
COUNTED = {
    ("bench.md", "corpus.py", "members"):
        ("the members' figures are of every member, in the index's order", members_block),
    ("scoring.md", "tools.py", "tools"):
        ("each tool's statuses count every findable member", tools_block),
    ("scoring.md", "tools.py", "strings report"):
        ("the strings report counts the members with and without a text", strings_report_block),
}


def counted_blocks(index, docs=DOCS, matrix=MATRIX):
    """Each block that lists or counts the members of the corpus of that index, as (guide,
    name, what it must hold, the matrix its stamp names, and what is wrong with it, or None
    where it was measured on another matrix than the one at matrix, and so is not checked)."""
    members = json.loads(Path(index).read_text("utf-8"))["members"]
    names = [member["name"] for member in members]
    findable = sum(1 for member in members if member["text"])
    current = matrix_digest(matrix)
    for (guide, script, name), (what, check) in COUNTED.items():
        lines = blocks.lines_of((docs / guide).read_text("utf-8"), f"bench/{script}", name,
                                f"docs/{guide}")
        stamped = STAMPED.match(lines[0]) if lines else None
        digest = stamped and stamped.group(1)
        yield guide, name, what, digest, (check(lines, names, findable) if digest == current
                                          else None)
