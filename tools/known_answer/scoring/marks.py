"""How the reports mark each member's status and its distinct false findings (none, a few, many),
in the grid of the text report and on the page alike."""

MARKS = {"found": "F", "within": "w", "split": "s", "missed": ".", "nothing to find": " "}
FALSE_MARKS = {"none": "", "few": "+", "many": "*"}
# Each status's mark after its count, in a cell of several members (2F1w): nothing to find as n.
COUNTED = {**MARKS, "nothing to find": "n"}


def cell_marks(statuses, false):
    """A grid cell's marks: its one member's status, or the count of each status of its
    several members in the statuses' order; then its false findings' mark."""
    if sum(statuses.values()) == 1:
        return MARKS[next(iter(statuses))] + FALSE_MARKS[false]
    return "".join(f"{statuses[s]}{COUNTED[s]}" for s in MARKS if s in statuses) + (
        FALSE_MARKS[false])
