"""Every member's findings judged, and what they come to: the totals, the grid, the recall along
each axis and the axes along which the statuses differ. The result, as score.py --json writes it
(schemas/score.schema.json), is all that the reports read."""

from collections import Counter

from known_answer.scoring.distinct import Distinct
from known_answer.scoring.index import AXES, axis_order, on_axis
from known_answer.scoring.judge import Tally

# The axes that tell builds of one message apart: a tool whose statuses for one message differ
# along one of them reads the build, not only the text.
BUILD_AXES = ("toolchain", "level", "isa", "placement", "decoys")


def counts(results):
    """How many of results have each status, with the findable ones."""
    tally = Counter(r["status"] for r in results)
    return {"found": tally["found"], "within": tally["within"], "split": tally["split"],
            "missed": tally["missed"], "nothing_to_find": tally["nothing to find"],
            "findable": len(results) - tally["nothing to find"]}


def distinct_findings(totals):
    """Every distinct finding: the texts, those that hold pieces, the false ones and the decoys
    reported, each a string the program never reveals but the texts."""
    return (totals["distinct_text_findings"] + totals["distinct_piece_findings"]
            + totals["distinct_false_findings"] + totals["distinct_decoy_findings"])


def precision_and_f1(totals):
    """The share of the distinct findings that are a member's text (found or within), a decoy
    reported counting against it as a false finding does, and F1 over the members, from it and
    the share of the findable members found or within; 0 where there is nothing to share."""
    every = distinct_findings(totals)
    precision = totals["distinct_text_findings"] / every if every else 0.0
    recall = ((totals["found"] + totals["within"]) / totals["findable"] if totals["findable"]
              else 0.0)
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    return {"precision": round(precision, 6), "f1": round(f1, 6)}


def ranked(results):
    """Several tools' results, by name, best first: by F1, so that a tool that reports its few
    candidates ranks above the same tool reporting every string it meets; as given where equal."""
    return dict(sorted(results.items(), key=lambda item: -item[1]["f1"]))


def varies_by(results):
    """The build axes along which the tool's statuses for one message differ."""
    axes = []
    for axis in BUILD_AXES:
        statuses = {}
        for r in results:
            statuses.setdefault(r["message"], {}).setdefault(on_axis(r, axis), set()).add(
                r["status"])
        if any(len({frozenset(s) for s in by_value.values()}) > 1
               for by_value in statuses.values()):
            axes.append(axis)
    return axes


# The grid's row of the members with decoys of each rung, after their level.
RUNG_ROWS = {"unreferenced": "decoys", "referenced": "referenced", "computed": "computed"}


def grid_level(result):
    """The level that names a member's row of the grid: a placed member's is a row of its own,
    since it shares its level and message with a member whose record lies alone, and those with
    decoys of each rung another."""
    if result["rung"] in RUNG_ROWS:
        return f"{result['level']} {RUNG_ROWS[result['rung']]}"
    return f"{result['level']} placed" if result["placed"] else result["level"]


def tallied(members, findings, resolver, spool, counter):
    """Each member's tally of its findings, and the findings' count for each executable that the
    index does not list. A finding resolved to a member of the index left out of members is
    passed over."""
    texts = {}
    for member in members:
        if member["text"]:
            texts.setdefault(member["text"], member["name"])
    tallies = {member["name"]: Tally(member, texts, spool, counter) for member in members}
    unknown = Counter()
    # Each executable as the findings name it: its member's tally, None where the index lists no
    # such member, and False for a member left out of the score.
    tally_of = {}
    for executable, string in findings:
        if (tally := tally_of.get(executable, tally_of)) is tally_of:
            member = resolver[executable]
            tally = tally_of[executable] = None if member is None else tallies.get(
                member["name"], False)
        if tally:
            tally.add(string)
        elif tally is None:
            unknown[executable] += 1
    return tallies.values(), unknown


# The false marks, from the least to the most: a cell of several members takes its worst.
FALSE_ORDER = ("none", "few", "many")


def grid(results, order):
    """A row for each toolchain and level, in the axes' order, placed members after the others
    and those with decoys after them, rung by rung;
    a cell for each message, with every member of it: how many have each status, the worst of
    their false marks, and their names. A held-out corpus puts many members in one cell."""
    rows = {}
    for r in sorted(results, key=lambda r: (order["toolchain"].index(r["toolchain"]),
                                            r["placed"], order["decoys"].index(r["rung"]),
                                            order["level"].index(r["level"]))):
        row = rows.setdefault((r["toolchain"], grid_level(r)), {
            "toolchain": r["toolchain"], "level": grid_level(r), "cells": {}, "false": {},
            "names": {}})
        message = r["message"]
        cell = row["cells"].setdefault(message, {})
        cell[r["status"]] = cell.get(r["status"], 0) + 1
        row["false"][message] = max(row["false"].get(message, "none"), r["false_mark"],
                                    key=FALSE_ORDER.index)
        row["names"].setdefault(message, []).append(r["name"])
    return list(rows.values())


def score(members, findings, resolver, spool=None, counter=Distinct):
    """The whole result. members are those scored, in the index's order; each false finding is
    written to spool, where given; counter counts each member's distinct false findings."""
    tallies, unknown = tallied(members, findings, resolver, spool, counter)
    results = [tally.result() for tally in tallies]
    order = axis_order(members)
    totals = {**counts(results), "false_findings": sum(r["false_findings"] for r in results),
              **{key: sum(r[key] for r in results) for key in (
                  "distinct_false_findings", "distinct_text_findings", "distinct_piece_findings",
                  "decoys", "decoys_reported", "distinct_decoy_findings")}}
    return {**totals, **precision_and_f1(totals),
            "distinct_estimated": any(r["distinct_estimated"] for r in results),
            "members": results,
            "messages": order["message"],
            "grid": grid(results, order),
            "recall": {axis: [{"name": value,
                               **counts([r for r in results if on_axis(r, axis) == value])}
                              for value in order[axis]] for axis in AXES},
            "decoys_by_rung": [{"name": value, **{key: sum(r[key] for r in results
                                                           if r["rung"] == value)
                                                  for key in ("decoys", "decoys_reported",
                                                              "distinct_decoy_findings")}}
                               for value in order["decoys"] if value != "none"],
            "varies_by": varies_by(results),
            "unknown_executables": [{"executable": e, "findings": n}
                                    for e, n in sorted(unknown.items())]}
