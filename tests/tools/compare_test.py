#!/usr/bin/python3
"""tools/compare.py on the scorer's made-up corpus: its table of several tools, a tool given as
its score.py --json document, what it refuses; and the HTML page it writes, loaded from disk in a
real browser (headless Chromium): with scripts disabled, every tool, member and status of the
results stands on the page, and with a script of the test's own, each status's colour as the
browser rendered it."""

import argparse
import json
import re
import subprocess
import sys
import tempfile
from html.parser import HTMLParser
from pathlib import Path

from outcome import lacking, run_cases, unequal
from known_answer.corpus_layout import RUNGS
from known_answer.texts import KINDS
from score_test import (FLIP, FLIP_EXE, HELLO, HELLO_EXE, LINES_EXE, ROOT, SAMPLE, UTF8, UTF8_EXE,
                        Corpus, jsonl, member, tsv)

COMPARE = ROOT / "tools" / "compare.py"
MARKUP = "<script>document.title = 'ran'</script><b>bold</b>"
SCORE = ROOT / "tools" / "score.py"

# Three tools that come near in different ways, and one that finds nothing.
TOOLS = {
    "finder": jsonl((HELLO_EXE, HELLO), (UTF8_EXE, UTF8), (LINES_EXE, "first line\r\nsecond line")),
    "decoder": jsonl((HELLO_EXE, "\x1c\x00" + HELLO), (LINES_EXE, "first line"),
                     (LINES_EXE, "second line"), (FLIP_EXE, FLIP)),
    # Each of its strings reported twice: as many false findings as reported, half as distinct.
    "noisy": tsv(*((exe, f"noise {i}") for i in range(120) for exe in (HELLO_EXE, UTF8_EXE)
                   for _ in range(2))),
    "nothing": b"",
}

# Reads each colour the browser gives the cells with a status, into the page itself.
COLOUR_SCRIPT = ("<script>for (const e of document.querySelectorAll('[data-status]'))"
                 " e.dataset.rendered = getComputedStyle(e).backgroundColor;</script>")


class Table(HTMLParser):
    """The cells of the page's table of the given id, a list a row, headings included."""

    def __init__(self, markup, table_id):
        super().__init__()
        self.table_id, self.inside, self.rows, self.cell = table_id, False, [], None
        self.feed(markup)

    def handle_starttag(self, tag, attributes):
        if tag == "table":
            self.inside = dict(attributes).get("id") == self.table_id
        elif self.inside and tag == "tr":
            self.rows.append([])
        elif self.inside and tag in ("td", "th"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag == "table":
            self.inside = False
        elif self.inside and tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def hue(colour):
    """Which of red, green and blue leads a colour as the browser gives it, rgb(r, g, b)."""
    values = [int(v) for v in re.findall(r"\d+", colour or "")[:3]]
    return ("red", "green", "blue")[values.index(max(values))] if len(values) == 3 else None


class Page(HTMLParser):
    """What a page holds: its text, its elements with a status, and anything it would load."""

    def __init__(self, markup):
        super().__init__()
        self.text, self.statuses, self.loads, self.tools = [], [], [], []
        self.in_tool_name = False
        self.feed(markup)

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if "data-status" in attributes:
            self.statuses.append((attributes["data-status"], attributes.get("title"),
                                  attributes.get("data-rendered")))
        if tag in ("script", "link", "img", "iframe") or "src" in attributes or (
                "href" in attributes and not attributes["href"].startswith("#")):
            self.loads.append(tag)
        # A tool's name heads its section.
        if tag == "section":
            self.in_tool_name = True
        elif tag != "h2":
            self.in_tool_name = False

    def handle_data(self, data):
        self.text.append(data)
        if self.in_tool_name:
            self.tools.append(data)
            self.in_tool_name = False


def dump_dom(chromium, page, scripts, work, width=None):
    """The page's DOM as the browser rendered it, in a profile of its own that lets scripts
    run or not, in a window of width pixels where given. (Chromium's
    --blink-settings=scriptEnabled=false would stop --dump-dom too.)"""
    with tempfile.TemporaryDirectory(dir=work) as profile:
        if not scripts:
            (Path(profile) / "Default").mkdir()
            (Path(profile) / "Default" / "Preferences").write_text(json.dumps(
                {"profile": {"default_content_setting_values": {"javascript": 2}}}))
        result = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             f"--user-data-dir={profile}", *([f"--window-size={width},1000"] if width else []),
             "--dump-dom", page.as_uri()],
            capture_output=True, timeout=120)
    return result.stdout.decode("utf-8")


def compare(c, *arguments):
    return subprocess.run([sys.executable, COMPARE, c.index, *map(str, arguments)],
                          cwd=c.top, capture_output=True)


def write_tools(c):
    paths = {}
    for name, findings in TOOLS.items():
        paths[name] = c.top / f"{name}.findings"
        paths[name].write_bytes(findings)
    return paths


def the_table_compares_every_tool(c, _):
    paths = write_tools(c)
    document = c.top / "decoder.json"
    document.write_bytes(subprocess.run([sys.executable, SCORE, "--json", c.index,
                                         paths["decoder"]], capture_output=True).stdout)
    for how, decoder in (("findings", paths["decoder"]), ("a score.py --json document",
                                                          document)):
        result = compare(c, f"finder={paths['finder']}", f"decoder={decoder}",
                         f"noisy={paths['noisy']}", f"nothing={paths['nothing']}")
        rows = [re.split(r"\s{2,}", line) for line in result.stdout.decode().splitlines()]
        problems = unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        # The decoder's distinct findings: two of texts (found, within), two of pieces.
        # One column of decoys reported for each rung, none of which this corpus has.
        none = ["-"] * len(RUNGS)
        for row in [["#", "tool", "F1", "precision", "found", "within", "split", "missed",
                     "findable", "false", "distinct", *(f"{rung} decoys" for rung in RUNGS),
                     "varies by"],
                    ["1", "finder", "0.750", "100.0%", "3", "0", "0", "2", "5", "0", "0", *none,
                     "level"],
                    ["2", "decoder", "0.444", "50.0%", "1", "1", "1", "2", "5", "0", "0", *none,
                     "level"],
                    ["3", "noisy", "0.000", "0.0%", "0", "0", "0", "5", "5", "480", "240", *none,
                     "nothing"],
                    ["4", "nothing", "0.000", "0.0%", "0", "0", "0", "5", "5", "0", "0", *none,
                     "nothing"],
                    ["message", "1", "2", "3", "4"],
                    ["default", "1/2 w0 s0", "0/2 w1 s0", "0/2 w0 s0", "0/2 w0 s0"],
                    ["lines", "1/1 w0 s0", "0/1 w0 s1", "0/1 w0 s0", "0/1 w0 s0"],
                    ["flip", "0/1 w0 s0", "1/1 w0 s0", "0/1 w0 s0", "0/1 w0 s0"]]:
            if row not in rows:
                problems.append(f"no row {row} in {rows}")
        yield f"the table of four tools, the decoder given as {how}", problems
    result = compare(c, f"finder={paths['finder']}", "--exclude-debug")
    rows = [re.split(r"\s{2,}", line) for line in result.stdout.decode().splitlines()]
    yield "the debug members left out: the table counts the others alone", (
        unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        + ([] if ["1", "finder", "0.857", "100.0%", "3", "0", "0", "1", "4", "0", "0",
                  *["-"] * len(RUNGS), "nothing"] in rows
           else [f"no row of 4 findable in {rows}"]))


def what_it_refuses(c, _):
    paths = write_tools(c)
    bad_document = c.top / "bad.json"
    bad_document.write_text(json.dumps({"members": []}))
    # Scores of other members than those scored here: of another corpus (an index of all but
    # one member), and with the debug members in where they are left out.
    other = json.loads(c.index.read_text("utf-8"))
    other["members"] = other["members"][1:]
    other_index = c.top / "corpus" / "other.json"
    other_index.write_text(json.dumps(other))
    documents = {}
    for name, index in (("other", other_index), ("whole", c.index)):
        documents[name] = c.top / f"{name}.json"
        documents[name].write_bytes(subprocess.run(
            [sys.executable, SCORE, "--json", index, paths["decoder"]], capture_output=True,
            check=True).stdout)
    # One that names no corpus, as a score written before they named one: told apart by its
    # members.
    unnamed = json.loads(documents["other"].read_text("utf-8"))
    del unnamed["corpus"]
    documents["unnamed"] = c.top / "unnamed.json"
    documents["unnamed"].write_text(json.dumps(unnamed), encoding="utf-8")
    for name, arguments, said in [
            ("standard input for two tools", ["a=-", "b=-"],
             "standard input (-) can be read for one tool alone"),
            ("a score of another corpus", [f"a={paths['finder']}", f"b={documents['other']}"],
             "is of the corpus whose index has the sha256"),
            ("a score of another corpus that names none",
             [f"a={paths['finder']}", f"b={documents['unnamed']}"],
             f"is of {len(other['members'])} members, not of the {len(other['members']) + 1}"),
            ("a score with the debug members, where they are left out",
             [f"a={documents['whole']}", "--exclude-debug"], "(--exclude-debug)"),
            ("a tool without its name", [paths["finder"]], "is not NAME=FINDINGS"),
            ("two tools of one name", [f"a={paths['finder']}", f"a={paths['noisy']}"],
             "each tool needs a name of its own"),
            ("findings that are not there", [f"a={c.top / 'absent'}"], "cannot read"),
            ("a document that is not a score", [f"a={bad_document}"],
             "does not match its schema"),
            ("a page that cannot be written", [f"a={paths['finder']}", "--html",
                                               c.top / "absent" / "page.html"],
             "cannot write the page")]:
        result = compare(c, *arguments)
        err = result.stderr.decode()
        yield f"refused: {name}", (unequal(f"the exit status ({err!r})", result.returncode, 2)
                                   + lacking("standard error", err, said))


def one_candidate_a_member_ranks_above_every_candidate(c, _):
    """Two versions of one tool at equal recall: one reports its one best candidate a member,
    the other every candidate it met. Given worst first, the table ranks the first above."""
    every = c.top / "every.findings"
    best = c.top / "best.findings"
    best.write_bytes(TOOLS["finder"])
    every.write_bytes(TOOLS["finder"] + tsv(*((exe, f"candidate {i}") for i in range(50)
                                              for exe in (HELLO_EXE, UTF8_EXE, LINES_EXE))))
    result = compare(c, f"every={every}", f"best={best}")
    rows = [re.split(r"\s{2,}", line) for line in result.stdout.decode().splitlines()]
    ranks = {row[1]: (row[0], row[2], row[4]) for row in rows[1:3]}
    yield "one candidate a member ranks above every candidate, at equal recall", (
        unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
        + unequal("the found of each", {n: r[2] for n, r in ranks.items()},
                  {"best": "3", "every": "3"})
        + unequal("the ranks", {n: r[0] for n, r in ranks.items()}, {"best": "1", "every": "2"})
        + ([] if float(ranks.get("best", ("", "0"))[1]) > float(ranks.get("every", ("", "1"))[1])
           else [f"the F1s {ranks}"]))


def findings_for_executables_the_index_lacks_are_said(c, _):
    findings = c.top / "unknown.findings"
    findings.write_bytes(tsv(("samples/not-in-the-index.exe", "x"), (HELLO_EXE, HELLO)))
    result = compare(c, f"a={findings}")
    err = result.stderr.decode()
    yield "findings for an executable the index lacks: said, by tool, and the table stands", (
        unequal(f"the exit status ({err!r})", result.returncode, 0)
        + lacking("standard error", err, "compare.py: a: 1 finding(s) for "
                  '"samples/not-in-the-index.exe", which the index does not list'))


def standard_output_full(c, _):
    paths = write_tools(c)
    with open("/dev/full", "wb") as full:
        result = subprocess.run([sys.executable, COMPARE, c.index, f"a={paths['noisy']}"],
                                cwd=c.top, stdout=full, stderr=subprocess.PIPE)
    err = result.stderr.decode()
    yield "standard output full: one line and status 2", (
        unequal(f"the exit status ({err!r})", result.returncode, 2)
        + unequal(f"the lines on standard error ({err!r})", len(err.splitlines()), 1)
        + lacking("standard error", err, "cannot write the report"))


def the_page_in_a_browser(c, args):
    paths = write_tools(c)
    # A tool whose false finding is markup: the page shows it as text, and runs nothing.
    paths["markup"] = c.top / "markup.findings"
    paths["markup"].write_bytes(tsv((HELLO_EXE, MARKUP)))
    page = c.top / "page.html"
    result = compare(c, *(f"{name}={path}" for name, path in paths.items()), "--html", page)
    if result.returncode != 0:
        yield "the page is written", [f"compare.py failed: {result.stderr.decode()!r}"]
        return
    results = {name: json.loads(subprocess.run(
        [sys.executable, SCORE, "--json", c.index, path], capture_output=True).stdout)
        for name, path in paths.items()}

    # The page with a script of the test's own, which notes each status's colour where it runs.
    coloured = c.top / "coloured.html"
    coloured.write_text(page.read_text("utf-8").replace("</body>", COLOUR_SCRIPT + "</body>"),
                        "utf-8")
    rendered = Page(dump_dom(args.chromium, coloured, False, c.top))
    text = " ".join(rendered.text)
    problems = unequal("the tools' sections", rendered.tools, list(results))
    expected_statuses = []
    for name, r in results.items():
        for m in r["members"]:
            problems += lacking("the page's text", text, m["name"])
            expected_statuses.append((m["status"], None))
            problems += [] if (m["status"] in text) else [f"no status {m['status']} on the page"]
        for row in r["grid"]:
            # A cell shows each status of its members once, in its colour.
            for statuses in row["cells"].values():
                expected_statuses += [(status, "grid") for status in statuses]
    seen = [status for status, _, _ in rendered.statuses]
    problems += unequal("each status on the page, grids and members",
                        sorted(seen), sorted(status for status, _ in expected_statuses))
    problems += unequal("colours noted, where no script may run",
                        [colour for _, _, colour in rendered.statuses if colour], [])
    problems += unequal("what the page would load, from elsewhere or as a script",
                        Page(page.read_text("utf-8")).loads, [])
    problems += lacking("the page's text", text, MARKUP)
    yield "with scripts disabled, every tool, member and status stands on the page", problems

    rows = Table(page.read_text("utf-8"), "compare").rows
    headings, figures = rows[0], {row[0]: dict(zip(rows[0], row)) for row in rows[1:]}
    problems = unequal("the tools compared", list(figures), list(results))
    for name, r in results.items():
        distinct = ("~" if r["distinct_estimated"] else "") + str(r["distinct_false_findings"])
        for heading, value in (("F1", f"{r['f1']:.3f}"),
                               ("precision", f"{100 * r['precision']:.1f}%"),
                               ("found", r["found"]), ("within", r["within"]),
                               ("split", r["split"]), ("missed", r["missed"]),
                               ("findable", r["findable"]),
                               ("false findings", r["false_findings"]), ("distinct", distinct)):
            problems += unequal(f"{name}'s {heading} (of the headings {headings})",
                                figures.get(name, {}).get(heading), str(value))
    yield "the table of tools: each figure under its heading", problems

    statuses = Page(dump_dom(args.chromium, coloured, True, c.top)).statuses
    colours = {}
    for status, _, colour in statuses:
        colours.setdefault(status, set()).add(colour)
    problems = unequal("the statuses coloured", sorted(colours),
                       sorted({status for status, _, _ in rendered.statuses}))
    problems += [f"{status} is rendered in {sorted(map(str, shown))}, not one colour"
                 for status, shown in colours.items() if len(shown) != 1]
    flat = [next(iter(shown)) for shown in colours.values()]
    problems += unequal("statuses sharing a colour", len(set(flat)), len(flat))
    problems += [f"a status left uncoloured: {colour}" for colour in flat
                 if colour in (None, "rgba(0, 0, 0, 0)")]
    # Found reads as green and missed as red, as anyone reads them.
    problems += [f"{status} is rendered {sorted(map(str, colours.get(status, [])))}, not {leading}"
                 for status, leading in (("found", "green"), ("missed", "red"))
                 if {hue(colour) for colour in colours.get(status, [None])} != {leading}]
    yield "each status in one colour of its own, as the browser renders it", problems


# Reads, into the page, how far right the recall table and the page reach as rendered.
WIDTH_SCRIPT = ("<script>document.body.dataset.recall = Math.ceil(document.getElementById('recall')"
                ".getBoundingClientRect().right); document.body.dataset.page = "
                "document.documentElement.scrollWidth;</script>")
PAGE_WIDTH = 1400


def past_the_width(chromium, page, work):
    """What of page, rendered PAGE_WIDTH pixels wide, reaches past that: the page, and its
    recall by message."""
    measured = work / "measured.html"
    measured.write_text(page.read_text("utf-8").replace("</body>", WIDTH_SCRIPT + "</body>"),
                        "utf-8")
    dom = dump_dom(chromium, measured, True, work, PAGE_WIDTH)
    reach = {key: int(value) for key, value in re.findall(r'data-(recall|page)="(\d+)"', dom)}
    return (unequal("what was measured", sorted(reach), ["page", "recall"])
            + [f"the {what} reaches {pixels} px, past {PAGE_WIDTH}"
               for what, pixels in reach.items() if pixels > PAGE_WIDTH])


def the_recall_of_twenty_tools_fits_a_laptop_screen(c, args):
    """Twenty tools, each named as the bench names them, on a page 1,400 pixels wide: the recall
    by message fits it, as does the page; each of its cells is a bar of the statuses' shares,
    and says every count in its title."""
    paths = write_tools(c)
    names = [f"tool {i}: strings -a -n 4 over each sample XORed with each key" for i in range(20)]
    page = c.top / "twenty.html"
    result = compare(c, *(f"{name}={paths[kind]}" for name, kind in zip(
        names, [*TOOLS] * 5)), "--html", page)
    if result.returncode != 0:
        yield "twenty tools' page is written", [f"compare.py failed: {result.stderr!r}"]
        return
    problems = past_the_width(args.chromium, page, c.top)
    rows = Table(page.read_text("utf-8"), "recall").rows
    problems += unequal("the recall's rows, a tool a row", sorted(row[0] for row in rows[1:]),
                        sorted(names))
    problems += lacking("a cell's title", page.read_text("utf-8"),
                        'title="1 of 2 found, 0 within, 0 split, 1 missed"')
    yield "the recall by message of twenty tools fits 1,400 pixels, a bar a cell", problems


def a_held_out_corpus_page_of_one_tool_fits_a_laptop_screen(c, args):
    """One tool on a corpus of every message kind a held-out corpus draws, two members a kind:
    its page, and the recall by message in it, fit 1,400 pixels."""
    members = [member(f"gcc-O{level}-{kind}", f"a text of {kind}", f"O{level}", message=kind)
               for kind in KINDS for level in (1, 2)]
    corpus = c.top / "held-out"
    (corpus / "samples").mkdir(parents=True)
    for m in members:
        (corpus / m["executable"]).write_bytes(SAMPLE)
    (corpus / "index.json").write_text(json.dumps({"members": members}), "utf-8")
    (c.top / "none.tsv").write_bytes(b"")
    page = c.top / "held-out.html"
    result = subprocess.run([sys.executable, SCORE, corpus / "index.json", c.top / "none.tsv",
                             "--html", page], capture_output=True)
    if not page.exists():
        yield "a held-out corpus's page is written", [f"score.py said {result.stderr!r}"]
        return
    yield (f"a held-out corpus's page of one tool, {len(KINDS)} messages, fits 1,400 pixels",
           past_the_width(args.chromium, page, c.top))


def made_up_cost(seconds, peak_kb, **ends):
    """An evaluation's cost as tools/evaluate.py writes it, with every figure given."""
    counts = {"timed_out": 0, "crashed": 0, "memory_killed": 0, "failed": 0, **ends}
    return {"runs": 6, "isolation": "bubblewrap",
            "memory_limit": "kept by the kernel (a memory cgroup a run)",
            "seconds_median": seconds[0], "seconds_worst": seconds[1], "cpu_seconds": 1.0,
            "peak_kb_median": peak_kb[0], "peak_kb_worst": peak_kb[1], **counts,
            "output_cut": 0, "lines_refused": 0, "by_run": {}}


def each_cost_stands_under_its_heading(c, _):
    """Two evaluations' directories of unlike costs, each runs' end counted once: in the text
    and on the page, each tool's row holds its own seconds, peak and unfinished runs under
    those headings, and its decoys reported of each rung, none where the corpus has none."""
    paths = write_tools(c)
    costs = {"finder": made_up_cost((0.25, 0.5), (2048, 4096), memory_killed=2, crashed=1),
             "decoder": made_up_cost((1.5, 3.0), (10240, 20480), timed_out=1, failed=3)}
    for name, cost in costs.items():
        directory = c.top / f"{name}-evaluation"
        directory.mkdir()
        (directory / "score.json").write_bytes(subprocess.run(
            [sys.executable, SCORE, "--json", c.index, paths[name]], capture_output=True,
            check=True).stdout)
        (directory / "cost.json").write_text(json.dumps(cost), encoding="utf-8")
    page = c.top / "page.html"
    result = compare(c, *(f"{name}={c.top / f'{name}-evaluation'}" for name in costs),
                     "--html", page)
    wanted = {"finder": {"s a sample": "0.250/0.500", "peak MiB": "2/4", "unfinished": "3",
                         "referenced decoys": "-"},
              "decoder": {"s a sample": "1.500/3.000", "peak MiB": "10/20", "unfinished": "4",
                          "referenced decoys": "-"}}
    lines = [re.split(r"\s{2,}", line) for line in result.stdout.decode().split("\n\n")[0]
             .splitlines()]
    shown = {row[1]: dict(zip(lines[0], row)) for row in lines[1:]}
    problems = unequal(f"the exit status ({result.stderr!r})", result.returncode, 0)
    problems += unequal("the text's cells", {tool: {k: shown.get(tool, {}).get(k) for k in cells}
                                             for tool, cells in wanted.items()}, wanted)
    if page.exists():
        rows = Table(page.read_text("utf-8"), "compare").rows
        cells = {row[0]: dict(zip(rows[0], row)) for row in rows[1:]}
        problems += unequal("the page's cells", {
            tool: {k: cells.get(tool, {}).get(
                "referenced decoys reported" if k == "referenced decoys" else k)
                   for k in want} for tool, want in wanted.items()}, wanted)
    yield "each tool's cost stands under its headings, its own, in the text and on the page", (
        problems)


GROUPS = [the_table_compares_every_tool, what_it_refuses, each_cost_stands_under_its_heading,
          one_candidate_a_member_ranks_above_every_candidate,
          findings_for_executables_the_index_lacks_are_said, standard_output_full,
          the_page_in_a_browser, the_recall_of_twenty_tools_fits_a_laptop_screen,
          a_held_out_corpus_page_of_one_tool_fits_a_laptop_screen]


def cases(args):
    for group in GROUPS:
        with tempfile.TemporaryDirectory() as top:
            yield from group(Corpus(Path(top)), args)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--chromium", required=True, help="the browser that renders the page")
    sys.exit(run_cases(cases(parser.parse_args())))
