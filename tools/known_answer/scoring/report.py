"""The result as a text report: the totals, the grid and the recall along each axis, the members
not found and a few false findings; several tools' results compared in one table; and the result
as JSON, where asked for."""

import json
import os
import sys

from known_answer.corpus_layout import RUNGS
from known_answer.scoring.distinct import Distinct
from known_answer.scoring.findings import printable
from known_answer.scoring.index import AXES
from known_answer.scoring.judge import EXAMPLES, FEW
from known_answer.scoring.marks import cell_marks
from known_answer.scoring.result import distinct_findings, ranked

SHOWN = 30  # false findings shown in the report in all, unless every one is asked for


def percent(count, whole):
    return f"{100 * count / whole:.1f}%" if whole else "-"


def distinct_text(count, estimated):
    return f"{'~' if estimated else ''}{count} distinct"


def totals_lines(result):
    findable = result["findable"]
    yield ("total: " + ", ".join(f"{result[key]} {word} ({percent(result[key], findable)})"
                                 for key, word in (("found", f"of {findable} findable found"),
                                                   ("within", "within"), ("split", "split"),
                                                   ("missed", "missed")))
           + f"; {result['nothing_to_find']} with nothing to find")
    members = len(result["members"]) or 1
    yield (f"false findings: {result['false_findings']} as reported, "
           f"{distinct_text(result['distinct_false_findings'], result['distinct_estimated'])}"
           f" (each member's distinct strings, added up); "
           f"{result['false_findings'] / members:.1f} a member as reported, "
           f"{result['distinct_false_findings'] / members:.1f} distinct")
    every = distinct_findings(result)
    yield (f"precision: {percent(result['distinct_text_findings'], every)} of {every} distinct "
           f"findings are a member's text ({result['distinct_text_findings']}, found or within; "
           f"{result['distinct_piece_findings']} hold pieces; "
           f"{result['distinct_decoy_findings']} are decoys); F1 {result['f1']:.3f}, of it and "
           "the share of the findable found or within")
    yield (f"decoys reported: {result['decoys_reported']} of {result['decoys']} "
           f"({result['distinct_decoy_findings']} distinct findings, which count against the "
           "precision): records the program never reveals, which a tool that reads the "
           "records' format alone reports")
    for row in result["decoys_by_rung"]:
        yield (f"  {row['name']}: {row['decoys_reported']} of {row['decoys']} "
               f"({row['distinct_decoy_findings']} distinct findings); {RUNG_WORDS[row['name']]}")
    if result["distinct_estimated"]:
        yield (f"  ~ estimated: exact up to {2 * Distinct.KEPT - 1} distinct strings a member, "
               "beyond that within about 3%")
    if "corpus" in result:
        yield f"corpus: the index of sha256 {result['corpus']}"


# What each rung's decoys are, and which tools report them.
RUNG_WORDS = {"unreferenced": "nothing refers to them, and a tool that follows the references "
                              "reports none",
              "referenced": "code reads them that never runs, which only following the code "
                            "from the entry tells apart",
              "computed": "every record is an entry of one table, and the program reveals the "
                          "one that a fold of its data picks, which only running it tells apart"}


def decoy_cells(r, of="/"):
    """A result's decoys reported of its decoys, for each rung, "-" where it has none."""
    by_rung = {row["name"]: row for row in r["decoys_by_rung"]}
    return [f"{by_rung[rung]['decoys_reported']}{of}{by_rung[rung]['decoys']}" if rung in by_rung
            else "-" for rung in RUNGS]


def member_line(r, width):
    line = (f"{r['name']:<{width}}  {r['status']:<15}  {r['false_findings']} false "
            f"({distinct_text(r['distinct_false_findings'], r['distinct_estimated'])})")
    if "surplus" in r:
        s = r["surplus"]
        line += (f"  within {printable(s['before'])} + text + {printable(s['after'])}"
                 + (" (clipped)" if s["clipped"] else ""))
    if "pieces" in r:
        found = [p for p in r["pieces"] if p["found"]]
        line += f"  pieces {len(found)} of {len(r['pieces'])}: " + " ".join(
            ("+" if p["found"] else "-") + printable(p["piece"]) for p in r["pieces"])
    return line


def text_report(result, every=None, members=False):
    """The report as lines: the totals, the grid and the recall, the members not found (or
    every one), then a few of the false findings (or every one, where given)."""
    yield from totals_lines(result)
    yield ""
    yield from grid_report(result)
    width = max(len(r["name"]) for r in result["members"])
    listed = [r for r in result["members"] if members or r["status"] != "found"]
    yield ""
    yield ("every member:" if members else
           "the members not found (--members lists every member):" if listed else
           "every member found")
    for r in listed:
        yield member_line(r, width)
    if every is None:
        every = (e for r in result["members"] for e in r["examples"])
        heading = (f"false findings, at most {EXAMPLES} a member and {SHOWN} in all "
                   "(--every-false-finding for all):")
        limit = SHOWN
    else:
        heading = "every false finding:"
        limit = None
    for number, finding in enumerate(every):
        if number == limit:
            yield "..."
            break
        if number == 0:
            yield ""
            yield heading
        yield f"{finding['member']:<{width}}  {false_finding(finding)}"


def grid_report(result):
    """The grid, a row for each toolchain and level and a column for each message, each cell
    its members' statuses and their false findings, and under it the cells of several members
    with their names; then the recall on each axis."""
    messages = result["messages"]
    label = max(len(f"{row['toolchain']} {row['level']}") for row in result["grid"])
    label = max(label, *(len(row["name"]) for rows in result["recall"].values() for row in rows))
    yield ("grid: F found, w within, s split, . missed, blank nothing to find, - not in the "
           f"index; then + for 1 to {FEW - 1} distinct false findings, * for {FEW} or more; a "
           "cell of several members counts each status (2F1w, n for nothing to find)")
    marks = [{m: cell_marks(row["cells"][m], row["false"][m]) if m in row["cells"] else "-"
              for m in messages} for row in result["grid"]]
    widths = {m: max(len(m), *(len(row[m]) for row in marks)) for m in messages}
    yield " " * label + "  " + " ".join(f"{m:^{widths[m]}}" for m in messages).rstrip()
    for row, cells in zip(result["grid"], marks):
        yield (f"{row['toolchain'] + ' ' + row['level']:<{label}}  "
               + " ".join(f"{cells[m]:^{widths[m]}}" for m in messages).rstrip())
    shared = [(row, m) for row in result["grid"] for m in messages
              if len(row["names"].get(m, [])) > 1]
    if shared:
        yield "cells of several members:"
    for row, message in shared:
        yield f"  {row['toolchain']} {row['level']}, {message}: {' '.join(row['names'][message])}"
    for axis, rows in result["recall"].items():
        yield ""
        yield f"recall by {AXES[axis]}:"
        for row in rows:
            yield (f"  {row['name']:<{label}}  {row['found']} of {row['findable']} found "
                   f"({percent(row['found'], row['findable'])}), {row['within']} within, "
                   f"{row['split']} split")


def false_finding(finding):
    """A written false finding as a report's line shows it."""
    shown = f'"{finding["string"]}"' if finding["escaped"] else printable(finding["string"])
    return shown + (f", the text of {finding['text_of']}" if finding["text_of"] else "")


def cannot_write_the_report(program, error):
    """Says in one line that standard output cannot take the report (it is closed or full, and
    nothing more can go there); the exit status."""
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    print(f"{program}: cannot write the report: {error.strerror or error}", file=sys.stderr)
    return 2


def print_lines(lines):
    """Writes lines to standard output. A reader that stops early (as head does) is no error:
    what it does not take is dropped without a word, and the command goes on."""
    try:
        for line in lines:
            sys.stdout.write(line + "\n")
        sys.stdout.flush()
    except BrokenPipeError:
        # Python flushes standard output once more as it exits, and would say that it failed.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


def write_report(result, as_json, every, members):
    """Writes the report to standard output, as JSON or as text (every member, where members);
    every holds each false finding where asked for."""
    if as_json:
        if every is not None:
            result = {**result, "every_false_finding": list(every)}
        print_lines([json.dumps(result, ensure_ascii=False, indent=1)])
    else:
        print_lines(text_report(result, every, members))


def unknown_lines(result):
    """A line for each executable that findings name and the index does not list."""
    return [f"{unknown['findings']} finding(s) for {printable(unknown['executable'])}, which the "
            "index does not list" for unknown in result["unknown_executables"]]


def cost_lines(cost):
    """What running a tool cost, as tools/evaluate.py measured it."""
    return [f"cost: {cost['runs']} runs, {cost['seconds_median']:.3f} s a run (median), "
            f"{cost['seconds_worst']:.3f} s the worst"
            + (f", {cost['seconds_a_sample']:.3f} s a sample in batches of at most "
               f"{cost['batch']}" if "batch" in cost else "") + "; peak memory "
            f"{cost['peak_kb_median'] / 1024:.1f} MiB (median), "
            f"{cost['peak_kb_worst'] / 1024:.1f} MiB the worst; {cost['failed']} failed, "
            f"{cost['timed_out']} timed out, {cost['memory_killed']} killed by the memory limit, "
            f"{cost['crashed']} crashed; {cost['output_cut']} cut at the output's limit, "
            f"{cost['lines_refused']} lines of output refused; "
            + ("isolated with bubblewrap" if cost["isolation"] == "bubblewrap"
               else "NOT isolated (--no-isolation)")
            + f"; the memory limit {cost['memory_limit']}"
            + (f"; the processes' bound {cost['task_limit']}, {cost['tasks_bounded']} runs "
               "refused one at it" if "task_limit" in cost else "")]


def cost_cells(cost):
    """A tool's cost as the comparison's cells: seconds a sample and peak MiB (median/worst),
    and the runs that did not finish."""
    if cost is None:
        return ("-", "-", "-")
    seconds = (f"{cost['seconds_a_sample']:.3f} (batches of {cost['batch']})" if "batch" in cost
               else f"{cost['seconds_median']:.3f}/{cost['seconds_worst']:.3f}")
    return (seconds,
            f"{cost['peak_kb_median'] / 1024:.0f}/{cost['peak_kb_worst'] / 1024:.0f}",
            str(cost["failed"] + cost["timed_out"] + cost["memory_killed"] + cost["crashed"]))


def comparison(results, costs=None):
    """The comparison as lines: a row a tool, best F1 first, with what running it cost where
    costs gives it, then the recall by message, a column a tool, each headed by the tool's
    number in the rows above."""
    results = ranked(results)
    costs = costs or {}
    rows = [("#", "tool", "F1", "precision", "found", "within", "split", "missed", "findable",
             "false", "distinct", *(f"{rung} decoys" for rung in RUNGS), "varies by",
             *(("s a sample", "peak MiB", "unfinished") if costs else ()))]
    for number, (name, r) in enumerate(results.items(), 1):
        rows.append((str(number), name, f"{r['f1']:.3f}", f"{100 * r['precision']:.1f}%",
                     *(str(r[key]) for key in ("found", "within", "split", "missed", "findable",
                                               "false_findings")),
                     ("~" if r["distinct_estimated"] else "") + str(r["distinct_false_findings"]),
                     *decoy_cells(r),
                     ", ".join(r["varies_by"]) or "nothing",
                     *(cost_cells(costs.get(name)) if costs else ())))
    yield from aligned(rows)
    yield ""
    yield "recall by message: found of findable, with within and split, for each tool by its #"
    messages = list(dict.fromkeys(m for r in results.values() for m in r["messages"]))
    rows = [("message", *(str(number) for number in range(1, len(results) + 1)))]
    for message in messages:
        cells = []
        for r in results.values():
            row = next((row for row in r["recall"]["message"] if row["name"] == message), None)
            cells.append("-" if row is None else
                         f"{row['found']}/{row['findable']} w{row['within']} s{row['split']}")
        rows.append((message, *cells))
    yield from aligned(rows)


def aligned(rows):
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        yield "  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
