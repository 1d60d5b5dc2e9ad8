"""How the checks report: one line a case, its problems beneath it, and a closing count. A case's
problems are a list of what is wrong, empty when nothing is; or Skipped, where the case could
check nothing, with why.

Where the environment sets CASE, a regular expression, only the cases whose names it matches (as
re.search does) are run and reported, so that a case that failed can be run again alone, by its
name as its line gave it:

  CASE='^a tool that finds nothing' ctest --test-dir build/host -R '^tools.evaluate$' -V

A table of cases asks wanted(name) before it runs one, so that those not asked for cost nothing.
A CASE that no case's name matches fails the run, naming it."""

import os
import re

# The exit status of a run whose cases passed but for some that were skipped: CTest reports such
# a test as skipped (its SKIP_RETURN_CODE), not as passed.
SKIPPED = 77


class Skipped(list):
    """A case that checked nothing, with why: neither passed nor failed."""

    def __init__(self, why):
        super().__init__()
        self.why = why


def report(name, problems):
    if isinstance(problems, Skipped):
        print(f"skip {name}\n     {problems.why}")
        return 0
    print(f"{'FAIL' if problems else 'ok  '} {name}" + "".join(f"\n     {p}" for p in problems))
    return 1 if problems else 0


def summary(failed, total, skipped=0):
    print(f"{failed} of {total} failed" if failed
          else f"{total - skipped} passed, {skipped} skipped" if skipped
          else f"all {total} passed")
    return 1 if failed else SKIPPED if skipped else 0


def wanted(name):
    """Whether the case of name is to run: every case, unless CASE asks for some."""
    pattern = os.environ.get("CASE")
    return not pattern or re.search(pattern, name) is not None


def run_cases(cases):
    """Reports each of cases, pairs of a name and its problems, made as they are asked for, that
    CASE asks for (wanted), and the count; the exit status."""
    try:
        re.compile(os.environ.get("CASE", ""))
    except re.error as error:
        print(f"FAIL CASE={os.environ['CASE']!r} is no regular expression: {error}")
        return 1
    failed = total = skipped = 0
    for name, problems in cases:
        if not wanted(name):
            continue
        failed += report(name, problems)
        skipped += isinstance(problems, Skipped)
        total += 1
    if total == 0 and os.environ.get("CASE"):
        print(f"FAIL no case's name matches CASE={os.environ['CASE']!r}")
        return 1
    return summary(failed, total, skipped)


def unequal(what, got, expected):
    """A problem if got is not what was expected."""
    return [] if got == expected else [f"{what} is {clip(got)}, expected {clip(expected)}"]


def differs(what, got, expected):
    """A problem if the bytes got are not those expected: both lengths, the first byte at which
    they differ, and some of each from there."""
    if got == expected:
        return []
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
              min(len(got), len(expected)))
    return [f"{what} {len(got)} bytes, expected {len(expected)}; from byte {at}: "
            f"{got[at:at + 24]!r}, expected {expected[at:at + 24]!r}"]


def mismatch(where, found, expected):
    """The problem of a case that found other than it expected, said where it was found: bytes
    from the first at which they differ."""
    if isinstance(found, bytes) and isinstance(expected, bytes):
        return differs(f"{where}: found", found, expected)
    return [f"{where}: found {clip(found)}, expected {clip(expected)}"]


def lacking(what, text, part):
    """A problem if text does not hold part."""
    return [] if part in text else [f"{what} does not hold {part!r}: {clip(text)}"]


def clip(value, limit=2000):
    shown = repr(value)
    return shown if len(shown) <= limit else shown[:limit] + "..."
