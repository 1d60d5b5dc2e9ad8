"""Where the bench writes its figures into the guides: between a line that says "written by
bench/<script>: <name>" and one that says "end of <name>", so that no figure there is typed."""

import re
from pathlib import Path

DOCS = Path(__file__).resolve().parent.parent / "docs"


def write_block(guide, script, name, lines):
    """lines into docs/<guide>, between its markers for script and name."""
    path = DOCS / guide
    text = path.read_text(encoding="utf-8")
    # The name ends the marker: one name is never taken for another that begins with it.
    found = re.search(rf"(^.*written by bench/{re.escape(script)}: {re.escape(name)}(?: -->)?\n)"
                      rf"(?:.*\n)*?(^.*end of {re.escape(name)}(?: -->)?$)", text, re.MULTILINE)
    if not found:
        raise SystemExit(f"{path}: no block marked for bench/{script}: {name}")
    block = "".join(f"{line}\n" for line in lines)
    path.write_text(text[:found.start()] + found.group(1) + block + found.group(2)
                      + text[found.end():], encoding="utf-8")
