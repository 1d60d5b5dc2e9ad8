"""The scorer's rules in words, written once: the statuses a member earns, what a decoy reported
and a false finding are, and what the precision counts. tools/score.py --help prints them, and
tools/matrix.py sync writes them into the scoring guide; judge and result are the code that keeps
them."""

import textwrap

STATUSES = (
    ("found", "a finding for it is its text. A trailing line end (LF, CR or CR LF) is allowed, "
              "and the finding's CR LF may stand for LF, as the program prints a line break. A "
              "text that holds CR LF itself is found as a decoder prints it and as the program "
              "prints it."),
    ("within", "a finding holds its text with what a decoder of the whole file meets around it, "
               "and nothing else. Before the text: the record's 2-byte count (as it stands, "
               "XORed with the key, or its end alone); and before a whole count, the zero fill "
               "XORed with the key (the key's character, repeated) ending a run of printable "
               "characters, or fewer than 4 of them (what placed data leaves), 514 characters at "
               "most. After the text: the record's terminating zero, deciphered, or nothing."),
    ("split", "its text is cut into pieces where a string tool stops (line breaks, bytes that "
              "are not printable ASCII, a byte equal to the key), and each piece of 4 characters "
              "or more (what GNU strings prints at the least) is held by a finding, with no more "
              "around it than within allows. A text with no such piece cannot be split."),
    ("missed", "none of these."),
    ("nothing to find", "its text is empty. An empty finding, or a bare line end, for it is no "
                        "finding."),
)
BEST = "Each member is one of these, the best that any of its findings earns, in any order:"
OTHERS = ("within and split count apart from found in every total, never as found. A finding of "
          "one of the member's decoys (records of other texts among its placed data, which the "
          "program never reveals), the decoy's text or its text held as within allows, is a "
          "decoy reported: neither its text nor a false finding. Every other finding that holds "
          "neither a text nor a piece is a false one: counted for its member as reported and as "
          "distinct strings, the first few kept as examples. Findings for executables the index "
          "does not list are reported on standard error.")
PRECISION = ("The precision is the share of the distinct findings (each member's, added up) that "
             "are a member's text, found or within. Those that hold pieces, the false ones and "
             "the decoys reported are the rest, so each decoy reported counts against it. F1 is "
             "of the precision and the share of the findable members found or within: a tool "
             "that reports a few candidates ranks above the same tool reporting every string it "
             "meets.")
# The width of --help's text, and where a status's explanation starts.
WIDTH, HANGING = 96, 19


def help_text():
    """The rules as tools/score.py --help prints them: a status a paragraph, hung under its name,
    then the rest."""
    lines = [BEST]
    for name, when in STATUSES:
        lines += textwrap.wrap(when, WIDTH, initial_indent=f"  {name:<{HANGING - 2}}",
                               subsequent_indent=" " * HANGING)
    for paragraph in (OTHERS, PRECISION):
        lines += ["", *textwrap.wrap(paragraph, WIDTH)]
    return "\n".join(lines)


def guide_lines():
    """The rules as the scoring guide gives them: the statuses as a table, then the rest."""
    lines = [BEST, "", "| status | when |", "|---|---|"]
    lines += [f"| `{name}` | {when} |" for name, when in STATUSES]
    for paragraph in (OTHERS, PRECISION):
        lines += ["", *textwrap.wrap(paragraph, 100)]
    return lines
