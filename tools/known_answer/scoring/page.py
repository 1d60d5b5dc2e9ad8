"""One self-contained HTML page of one or more tools' scores: the table that compares them, each
tool's grid coloured by status, and each member with its status, its surplus or pieces and its
false findings. It needs no script, font or style from anywhere else, so it reads the same
offline and with scripts disabled."""

import html

from known_answer.files import write_whole
from known_answer.scoring.marks import FALSE_MARKS, MARKS
from known_answer.corpus_layout import RUNGS
from known_answer.scoring.report import cost_cells, cost_lines, decoy_cells
from known_answer.scoring.result import ranked

# Each status's colour, as the cells of the grids and the members' tables show it.
COLOURS = {"found": "#2e7d32", "within": "#9ccc65", "split": "#ffb300", "missed": "#e53935",
           "nothing to find": "#e0e0e0"}
INK = {"found": "#ffffff", "within": "#000000", "split": "#000000", "missed": "#ffffff",
       "nothing to find": "#000000"}
FALSE_WORDS = {"none": "", "few": "a few false findings", "many": "many false findings"}


class Unwritable(Exception):
    pass


def css_class(status):
    return "s-" + status.replace(" ", "-")


# The width of a bar of the recall by message, in pixels, at the most; and what the bars of a row
# take in all at the most, so that a held-out corpus's many messages fit a 1,400-pixel screen.
BAR = 60
BARS = 420

STYLE = "\n".join(
    ["body{font-family:sans-serif;margin:1.5em;color:#111}",
     "table{border-collapse:collapse;margin:0.5em 0 1.5em}",
     "th,td{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top}",
     "td.n{text-align:right}", "td.cell{text-align:center;min-width:2.5em}",
     "td.absent{background:#ffffff;color:#999}", "code{white-space:pre-wrap}",
     "details{margin:0.5em 0 1em}", "td.share{white-space:nowrap;font-size:85%}",
     "span.track{display:inline-block;height:0.8em;margin-right:4px;"
     "background:#f4f4f4;vertical-align:middle}",
     "span.bar{display:inline-block;height:100%;vertical-align:top}"]
    + [f".{css_class(s)}{{background:{c};color:{INK[s]}}}" for s, c in COLOURS.items()])


def cell(text, status=None, css=None, title=None, numeric=False):
    attributes = []
    classes = [c for c in (css, css_class(status) if status else None, "n" if numeric else None)
               if c]
    if classes:
        attributes.append(f'class="{" ".join(classes)}"')
    if status:
        attributes.append(f'data-status="{html.escape(status)}"')
    if title:
        attributes.append(f'title="{html.escape(title)}"')
    return f"<td {' '.join(attributes)}>{html.escape(str(text))}</td>"


def comparison(results, costs):
    """The tools side by side, best F1 first, with what running each cost where costs gives it,
    and the recall by message."""
    results = ranked(results)
    yield "<h2>Tools compared</h2>"
    yield ("<table id=\"compare\"><tr><th>tool</th><th>F1</th><th>precision</th><th>found</th>"
           "<th>within</th><th>split</th>")
    yield "<th>missed</th><th>findable</th><th>false findings</th><th>distinct</th>"
    yield ("".join(f"<th>{rung} decoys reported</th>" for rung in RUNGS) + "<th>varies by</th>"
           + ("<th>s a sample</th><th>peak MiB</th><th>unfinished</th>" if costs else "")
           + "</tr>")
    for tool, r in results.items():
        distinct = ("~" if r["distinct_estimated"] else "") + str(r["distinct_false_findings"])
        yield ("<tr>" + cell(tool, css="tool") + cell(f"{r['f1']:.3f}", numeric=True)
               + cell(f"{100 * r['precision']:.1f}%", numeric=True) + "".join(
            cell(r[key], numeric=True) for key in ("found", "within", "split", "missed",
                                                   "findable", "false_findings"))
               + cell(distinct, numeric=True)
               + "".join(cell(c, numeric=True) for c in decoy_cells(r, " of "))
               + cell(", ".join(r["varies_by"]) or "nothing")
               + ("".join(cell(c, numeric=True) for c in cost_cells(costs.get(tool)))
                  if costs else "")
               + "</tr>")
    yield "</table>"
    yield "<h2>Recall by message</h2>"
    # A tool a row and a message a column, each cell the shares of its findable members by
    # status as a bar of one width: as many tools as are compared, the table keeps its width;
    # the more messages, the narrower the bars, so that a held-out corpus's fit as well.
    messages = list(dict.fromkeys(m for r in results.values() for m in r["messages"]))
    width = max(1, min(BAR, BARS // max(len(messages), 1)))
    yield ("<table id=\"recall\"><tr><th>tool</th>"
           + "".join(f"<th>{html.escape(m)}</th>" for m in messages) + "</tr>")
    for tool, r in results.items():
        rows = {row["name"]: row for row in r["recall"]["message"]}
        yield (f"<tr><th>{html.escape(tool)}</th>"
               + "".join(shares(rows.get(message), width) for message in messages) + "</tr>")
    yield "</table>"


def shares(row, width):
    """A cell of the recall by message: a bar of width pixels of the findable members' statuses,
    each in its colour and as wide as its share, the found of the findable beside it, and every
    count in its title."""
    if row is None:
        return cell("-", css="absent")
    title = (f"{row['found']} of {row['findable']} found, {row['within']} within, "
             f"{row['split']} split, {row['missed']} missed")
    bar = "".join(
        f'<span class="bar {css_class(status)}" '
        f'style="width:{width * row[status] // row["findable"]}px"></span>'
        for status in ("found", "within", "split", "missed") if row["findable"] and row[status])
    return (f'<td class="share" title="{html.escape(title)}"><span class="track" '
            f'style="width:{width}px">{bar}</span>'
            f"{row['found']}/{row['findable']}</td>")


def legend():
    yield "<p>" + " ".join(f'<span class="{css_class(s)}">&nbsp;{html.escape(s)}&nbsp;</span>'
                           for s in COLOURS) + " &mdash; + a few false findings, * many</p>"


def grid(r):
    messages = r["messages"]
    yield "<table class=\"grid\"><tr><th></th>" + "".join(
        f"<th>{html.escape(m)}</th>" for m in messages) + "</tr>"
    for row in r["grid"]:
        cells = []
        for message in messages:
            statuses = row["cells"].get(message)
            if statuses is None:
                cells.append(cell("-", css="absent"))
                continue
            mark = FALSE_MARKS[row["false"][message]]
            names = row["names"][message]
            if len(names) == 1:
                status = next(iter(statuses))
                title = " ".join(filter(None, [names[0], status,
                                               FALSE_WORDS[row["false"][message]]]))
                cells.append(cell(mark, status, "cell", title))
                continue
            # Several members: each status's count, in its own colour; their names the title.
            shares = "".join(
                f'<span class="{css_class(s)}" data-status="{html.escape(s)}">'
                f"&nbsp;{statuses[s]}&nbsp;</span>" for s in MARKS if s in statuses)
            title = html.escape(" ".join(filter(None, [", ".join(names),
                                                       FALSE_WORDS[row["false"][message]]])))
            cells.append(f'<td class="cell" title="{title}">{shares}{html.escape(mark)}</td>')
        yield (f"<tr><th>{html.escape(row['toolchain'] + ' ' + row['level'])}</th>"
               + "".join(cells) + "</tr>")
    yield "</table>"


def how_near(member):
    if "surplus" in member:
        s = member["surplus"]
        return (f"{s['before']!r} + text + {s['after']!r}"
                + (" (clipped)" if s["clipped"] else ""))
    if "pieces" in member:
        return " ".join(("found " if p["found"] else "not found ") + repr(p["piece"])
                        for p in member["pieces"])
    return ""


def members(r):
    yield "<table class=\"members\"><tr><th>member</th><th>status</th><th>within or pieces</th>"
    yield "<th>false findings</th><th>distinct</th><th>examples</th></tr>"
    for m in r["members"]:
        distinct = ("~" if m["distinct_estimated"] else "") + str(m["distinct_false_findings"])
        examples = "; ".join(repr(e["string"]) for e in m["examples"])
        yield ("<tr>" + cell(m["name"], css="member") + cell(m["status"], m["status"])
               + cell(how_near(m)) + cell(m["false_findings"], numeric=True)
               + cell(distinct, numeric=True) + cell(examples) + "</tr>")
    yield "</table>"


def page(results, costs=None):
    """The page of results, each tool's score under its name, with what running it cost where
    costs gives it (tools/evaluate.py's cost, by tool)."""
    costs = costs or {}
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             "<title>hidden_message: tools scored</title>", f"<style>\n{STYLE}\n</style>",
             "</head><body>", "<h1>hidden_message: tools scored</h1>"]
    parts += comparison(results, costs)
    parts += legend()
    for number, (tool, r) in enumerate(results.items()):
        parts.append(f'<section class="tool" id="tool-{number}"><h2>{html.escape(tool)}</h2>')
        if tool in costs:
            parts += [f'<p class="cost">{html.escape(line)}</p>'
                      for line in cost_lines(costs[tool])]
        if "corpus" in r:
            parts.append(f'<p class="corpus">corpus: the index of sha256 {r["corpus"]}</p>')
        parts += grid(r)
        parts.append(f"<details><summary>each member of {html.escape(tool)}</summary>")
        parts += members(r)
        parts.append("</details></section>")
    parts.append("</body></html>")
    return "\n".join(parts) + "\n"


def write(path, results, costs=None):
    """Writes the page to path whole or not at all."""
    try:
        write_whole(path, page(results, costs))
    except OSError as error:
        raise Unwritable(f"cannot write the page {path}: {error.strerror or error}") from error
