"""The gates a result must meet for the scorer to exit 0: each a count of members, or a fraction
of the findable ones, that must be found (or found and within); and a share of the distinct
findings that must be members' texts (the precision)."""

import argparse
import math


def gate(text):
    """A gate: a count, or a fraction of the findable members."""
    try:
        value = math.nan if "_" in text else float(text)  # float() reads 1_0 as ten
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value < 0 or (not value.is_integer() and value > 1):
        raise argparse.ArgumentTypeError(f"{text!r} is neither a count nor a fraction up to 1")
    return value


def share_gate(text):
    """A gate on a share: a fraction from 0 to 1."""
    value = gate(text)
    if value > 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a share from 0 to 1")
    return value


def met(needed, have, findable):
    return have >= (needed if needed >= 1 or needed == 0 else needed * findable)


def passed(result, min_found=None, min_found_within=None, min_precision=None):
    """Whether result meets every gate given. A gated result whose findings name executables
    that the index does not list meets none: their findings were not scored."""
    gated = [(needed, have) for needed, have in ((min_found, result["found"]),
                                                 (min_found_within,
                                                  result["found"] + result["within"]))
             if needed is not None]
    if not gated and min_precision is None:
        return True
    return (not result["unknown_executables"]
            and all(met(needed, have, result["findable"]) for needed, have in gated)
            and (min_precision is None or result["precision"] >= min_precision))
