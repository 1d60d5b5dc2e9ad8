"""The figures that the bench measures and writes into the guides, each block of them stamped on
its first line with the matrix and the commit it was measured on, so that a change to the matrix
leaves them standing for what they are: figures of an older matrix, until the bench measures
them again. tools/matrix.py check says which are; docs.figures checks those of the matrix as it
stands against the corpus."""

import hashlib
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


def commit():
    """The checkout's commit, with "+" after it where the work tree differs from it outside the
    guides (which the bench itself writes as it goes); "unknown" outside a git checkout."""
    def git(*arguments):
        return subprocess.run(["git", "-C", ROOT, *arguments], capture_output=True, text=True)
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
