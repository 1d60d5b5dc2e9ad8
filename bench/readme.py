"""Where the bench writes its figures into the guides: between a line that says "written by
bench/<script>: <name>" and one that says "end of <name>" (tools/blocks.py), so that no figure
there is typed."""

from pathlib import Path

import blocks

DOCS = Path(__file__).resolve().parent.parent / "docs"


def write_block(guide, script, name, lines):
    """lines into docs/<guide>, between its markers for script and name."""
    path = DOCS / guide
    text = path.read_text(encoding="utf-8")
    path.write_text(blocks.replaced(text, f"bench/{script}", name, lines, path),
                    encoding="utf-8")
