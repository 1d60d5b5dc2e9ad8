"""Where the bench writes its figures into the guides: between a line that says "written by
bench/<script>: <name>" and one that says "end of <name>" (tools/known_answer/blocks.py), so that no figure
there is typed."""

from known_answer import blocks, figures


def write_block(guide, script, name, lines):
    """lines into docs/<guide>, between its markers for script and name, after the stamp of the
    matrix and commit they were measured on."""
    path = figures.DOCS / guide
    text = path.read_text(encoding="utf-8")
    path.write_text(blocks.replaced(text, f"bench/{script}", name, [figures.stamp(), "", *lines],
                                    path), encoding="utf-8")
