"""How the reports mark each member's status and its distinct false findings (none, a few, many),
in the grid of the text report and on the page alike."""

MARKS = {"found": "F", "within": "w", "split": "s", "missed": ".", "nothing to find": " "}
FALSE_MARKS = {"none": "", "few": "+", "many": "*"}
