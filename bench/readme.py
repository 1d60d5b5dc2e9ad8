"""Where the bench writes its figures into the README: between a line that says "written by
bench/<script>: <name>" and one that says "end of <name>", so that no figure there is typed."""

import re
from pathlib import Path

README = Path(__file__).resolve().parent.parent / "README.md"


def write_block(script, name, lines):
    text = README.read_text(encoding="utf-8")
    found = re.search(rf"(^.*written by bench/{re.escape(script)}: {re.escape(name)}\b.*\n)"
                      rf"(?:.*\n)*?(^.*end of {re.escape(name)}\b.*$)", text, re.MULTILINE)
    if not found:
        raise SystemExit(f"{README}: no block marked for bench/{script}: {name}")
    block = "".join(f"{line}\n" for line in lines)
    README.write_text(text[:found.start()] + found.group(1) + block + found.group(2)
                      + text[found.end():], encoding="utf-8")
