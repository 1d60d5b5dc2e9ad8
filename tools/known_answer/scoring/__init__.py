"""The scorer of string-finding tools, one job a module; tools/score.py and tools/compare.py are
the commands over them:

  rules      the rules in words, written once: the statuses, decoys reported, false findings
             and the precision, as --help prints them and the guide gives them
  findings   reads what a tool found, in every form it may come in
  index      reads the corpus's index, the order of its axes, and which member an executable
             that a tool names is
  distinct   counts distinct strings in a memory that does not grow with them
  judge      one member's findings judged: its status, its pieces, its false findings
  result     every member judged, with the grid, the recall along each axis and the axes
             along which the statuses differ: the result, as --json writes it
  documents  a result read back, or made from findings, for the comparison
  marks      how the reports mark each status and the false findings
  report     the result as text, and several results compared as a table
  page       the results as one self-contained HTML page
  gates      what a result must reach for the command to exit 0

Each imports only modules listed before it, and the reports read nothing but the result."""


import json

from known_answer.schema import SCHEMAS, schema_problems


class Unreadable(Exception):
    """An input that cannot be read: says which and why, in one line."""


def read_document(path, schema, what):
    """The JSON document at path (UTF-8, a byte order mark allowed), held to the schema of that
    name; Unreadable, naming it as what, where it cannot be read or does not match."""
    try:
        with open(path, encoding="utf-8-sig") as file:
            document = json.load(file)
    except (OSError, UnicodeDecodeError, ValueError, RecursionError) as error:
        raise Unreadable(f"cannot read {what} {path}: {error}") from error
    problems = schema_problems(SCHEMAS / schema, document)
    if problems:
        raise Unreadable(f"{what} {path} does not match its schema: {problems[0]}")
    return document
