"""The blocks of a file that a tool writes, so that no figure there is typed by hand: the lines
between one that says "written by <writer>: <name>" and one that says "end of <name>", each in
any comment (a Markdown one ends in " -->"). The name ends its marker, so one name is never taken
for another that begins with it."""

import re


def pattern(writer, name):
    return re.compile(rf"(^.*written by {re.escape(writer)}: {re.escape(name)}(?: -->)?\n)"
                      rf"((?:.*\n)*?)(^.*end of {re.escape(name)}(?: -->)?$)", re.MULTILINE)


def found(text, writer, name, where):
    """The match of the block, or SystemExit that says where none is."""
    block = pattern(writer, name).search(text)
    if not block:
        raise SystemExit(f"{where}: no block marked for {writer}: {name}")
    return block


def lines_of(text, writer, name, where):
    """The lines the block holds."""
    return found(text, writer, name, where).group(2).splitlines()


def replaced(text, writer, name, lines, where):
    """text with the block's lines replaced by lines."""
    block = found(text, writer, name, where)
    return (text[:block.start()] + block.group(1) + "".join(f"{line}\n" for line in lines)
            + block.group(3) + text[block.end():])
