"""The library of the hidden message's corpus, beneath the commands of tools/, the build's
scripts (cmake/scripts/), the harness and the tests: every fact, format and rule that more than
one of them needs, written once. Its modules lie in layers, and a module imports only the
package's top (ROOT) and modules of the layers before its own in LAYERS (the scorer's
subpackage states its own order within):

  facts       program, corpus_layout, schema, draw, blocks, linker_map, files, disassembly
              (the one reader of a member's machine code)
  the table   command (how a command ends), matrix (its rules, its membership and what the
              build reads), wordlists, figures (the bench's stamps)
  drawn       texts, placement
  scored      scoring
  made        sync (what tools/matrix.py sync writes, the scorer's rules in the guide among it),
              held_out (a held-out corpus's plan)
  evaluated   sandbox (a tool's run, isolated and bounded), then junit and shards (an
              evaluation cut into slices, and the checks of their merge), then evaluation"""

from pathlib import Path

# The checkout this package lies in, whose files it reads and writes.
ROOT = Path(__file__).resolve().parents[2]

LAYERS = (
    ("program", "corpus_layout", "schema", "draw", "blocks", "linker_map", "files",
     "disassembly"),
    ("command", "matrix", "wordlists", "figures"),
    ("texts", "placement"),
    ("scoring",),
    ("sync", "held_out"),
    ("sandbox",),
    ("junit", "shards"),
    ("evaluation",),
)
