#!/usr/bin/python3
"""Evaluates real tools that users point at such files over the corpus's samples, each through
tools/evaluate.py (isolated, timed, bounded; Wine too, each run in a copy of a prefix of its
own): GNU strings (ASCII and UTF-16LE), pestr (pev) and YARA, with one rule per distinct
text of the index and the xor modifier, as a stand-in for a signature written for a known
sample; and the baselines in bench/baselines/, which need no answer: every sample XORed with
each key from 1 to 255 and GNU strings over each result, as a blind brute force does it; a
decoder of the records' published format, which reports the decoys too; a finder by the bytes'
shape, the reference scan, and the flow follower, which follows the code from the entry and
evaluates nothing; and every sample run under the tests' CPU emulator and under Wine, with what it
prints as the finding. Then what gets
a score with no tool run, scored from findings made here: two that must not score (each whole
sample XORed with each key, one finding a key, and every text of the index joined, reported for
every sample), a parser fitted to where the public corpus keeps the record, and three lookups in
what is public (the file name's message in matrix/matrix.json, the count by the length of a
public text, the sample's sha256 in the public corpus's index, --public-index); a held-out
corpus must defeat them.

Prints the tools side by side as tools/compare.py does, with each run tool's seconds and peak
memory a sample, each tool's grid, and writes their page with its screenshot; then how long the
scorer takes over the brute force's findings and over twice as many, beside a plain read of the
same file, with its peak memory, and how near its estimate of their distinct false findings
comes to the exact count; and what tools/evaluate.py itself adds to each run, with true as the
tool on 2 cores. It prints figures; it judges nothing."""

import argparse
import hashlib
import json
import math
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
import pefile

import cpus
from baselines.format_decoder import SLOTS
from known_answer import corpus_layout, matrix
from known_answer.scoring import index, page
from known_answer.scoring.findings import read_findings
from known_answer.scoring.report import (comparison, cost_cells, decoy_cells, grid_report,
                                         text_report)
from known_answer.scoring.result import score
from readme import write_block

BRUTE_FORCE = "XOR with each key 1 to 255, then strings -a -n 4"
SLOT_FIT = "the records read at 16 fixed offsets, 32 to 512 (fitted)"
BYTE_RULES = "the records' format, one a sample told apart by the bytes' shape"
REFERENCE_SCAN = "every record an operand of the code points at"
FLOW_FOLLOWER = "the records the code followed from the entry points at"
EMULATOR = "run under the CPU emulator"
# Wine three ways: a sandbox a sample, a sandbox a batch (one Wine server a batch), and the
# bench's own started prefix, shared and not isolated.
WINE = "run under wine64"
WINE_BATCH = 16
WINE_BATCHED = f"run under wine64, {WINE_BATCH} samples a sandbox"
WINE_SHARED = "run under wine64, on one started prefix"
# The ladder of decoys: the finders that tell records apart, from the bytes to the run.
LADDER = (BYTE_RULES, REFERENCE_SCAN, FLOW_FOLLOWER, EMULATOR, WINE_BATCHED)
# A plain read of the findings, to measure the scorer against: each line, split once.
PLAIN_READ = ("import sys\n"
              "for line in open(sys.argv[1], 'rb'):\n"
              "    line.rstrip(b'\\r\\n').split(b'\\t', 1)\n")


def yara_string(text):
    """text as a YARA text string: printable ASCII as it is, every other byte escaped."""
    out = []
    for byte in text.encode():
        char = chr(byte)
        out.append("\\" + char if char in '"\\' else char if 0x20 <= byte < 0x7F
                   else f"\\x{byte:02x}")
    return '"' + "".join(out) + '"'


def evaluated(corpus, name, command, out, *options):
    """The tool run over the corpus's samples by tools/evaluate.py, into out: its result and
    what running it cost."""
    subprocess.run([sys.executable, ROOT / "tools" / "evaluate.py", corpus, "--output", out,
                    "--name", name, *options, "--", *command], check=True,
                   stdout=subprocess.DEVNULL)
    return (json.loads((Path(out) / "score.json").read_text("utf-8")),
            json.loads((Path(out) / "cost.json").read_text("utf-8")))


def yara_rules(texts, work):
    """A rule a text, with the xor modifier, and beside it each rule's text by its name."""
    # In a directory of their own, which the evaluation allows the tool whole, as no
    # evaluation's output lies in it.
    (Path(work) / "yara").mkdir()
    rules = Path(work) / "yara" / "texts.yar"
    names = {f"text_{i}": text for i, text in enumerate(texts)}
    rules.write_text("".join(f"rule {name} {{ strings: $text = {yara_string(text)} xor "
                             "condition: $text }\n" for name, text in names.items()), "utf-8")
    Path(f"{rules}.json").write_text(json.dumps(names), "utf-8")
    return rules


def whole_files(samples, keys):
    """Each sample XORed with each of keys, the whole file as one finding a key: what no bound
    on within would stop from scoring."""
    for sample in samples:
        image = sample.read_bytes()
        for key in keys:
            yield str(sample), image.translate(bytes(b ^ key for b in range(256))).decode(
                "utf-8", "surrogateescape")


def joined(samples, texts):
    """Every text of the index joined into one string, reported for every sample: a lookup."""
    string = " ".join(texts)
    return [(str(sample), string) for sample in samples]


def data_start(sample):
    """The bytes of the sample's .data section."""
    pe = pefile.PE(str(sample), fast_load=True)
    return next(s.get_data() for s in pe.sections if s.Name.rstrip(b"\0") == b".data")


def fitted_parser(samples):
    """The record read where the public corpus keeps it: the count at the start of .data,
    then that many bytes, each XORed with the last of them, the enciphered terminating zero."""
    for sample in samples:
        data = data_start(sample)
        count = int.from_bytes(data[:2], "little")
        if 0 < count <= len(data) - 2:
            key = data[1 + count]
            text = bytes(b ^ key for b in data[2:1 + count])
            yield str(sample), text.decode("utf-8", "surrogateescape")


def by_name(samples):
    """The text of the public member that the file is named after, as matrix/matrix.json makes
    the public members."""
    texts = {member["name"]: member["text"] for member in matrix.members(matrix.load())}
    for sample in samples:
        if sample.stem in texts:
            yield str(sample), texts[sample.stem]


def by_length(samples):
    """The public text whose length the count at the start of .data gives."""
    texts = {len(m["text"].encode()) + 1: m["text"] for m in matrix.load()["messages"]}
    for sample in samples:
        count = int.from_bytes(data_start(sample)[:2], "little")
        if count in texts:
            yield str(sample), texts[count]


def by_sha256(samples, public_index):
    """The text of the public member whose sha256 the sample has: a table made once."""
    table = {m["sha256"]: m["text"] for m in index.read_index(public_index)}
    for sample in samples:
        digest = hashlib.sha256(sample.read_bytes()).hexdigest()
        if digest in table:
            yield str(sample), table[digest]


def exact_distinct(members, findings, index_path):
    """Each member's distinct false findings counted exactly, in a set a member, to measure the
    scorer's estimate against."""
    class Exact:
        def __init__(self):
            self.strings, self.estimated = set(), False
            self.add = self.strings.add

        def count(self):
            return len(self.strings)
    return score(members, findings, index.Resolver(members, index_path), counter=Exact)


def screenshot(chromium, page, png):
    """What a browser shows of the page, at the size of a laptop's screen."""
    with tempfile.TemporaryDirectory() as profile:
        subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                        f"--user-data-dir={profile}", "--hide-scrollbars",
                        "--window-size=1280,1600", f"--screenshot={Path(png).resolve()}",
                        Path(page).resolve().as_uri()],
                       check=True, capture_output=True)


def timed(command):
    """Seconds and peak kilobytes of command, as /usr/bin/time measures them."""
    with tempfile.NamedTemporaryFile("r") as figures:
        subprocess.run(["/usr/bin/time", "-o", figures.name, "-f", "%e %M", *command],
                       check=True, stdout=subprocess.DEVNULL)
        seconds, kilobytes = figures.read().split()[-2:]
    return float(seconds), int(kilobytes)


def markdown_table(results, costs):
    """The tools side by side, as docs/scoring.md gives them, with what running each cost a
    sample where it was run."""
    head = ["tool, as run", "found", "within", "split", "missed", "false findings", "distinct",
            "precision", "F1", *(f"{rung} decoys reported" for rung in corpus_layout.RUNGS),
            "varies by", "s a sample (median/worst)", "peak MiB (median/worst)"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for command, r in results.items():
        distinct = ("~" if r["distinct_estimated"] else "") + str(r["distinct_false_findings"])
        seconds, peak, _ = cost_cells(costs.get(command))
        isolated = " (not isolated)" if costs.get(command, {}).get("isolation") == "off" else ""
        lines.append(f"| `{command}`{isolated} | {r['found']} | {r['within']} | {r['split']} | "
                     f"{r['missed']} | {r['false_findings']} | {distinct} | "
                     f"{100 * r['precision']:.2f}% | {r['f1']:.3f} | "
                     f"{' | '.join(decoy_cells(r, ' of '))} | "
                     f"{', '.join(r['varies_by']) or 'nothing'} | {seconds} | {peak} |")
    return lines


def ladder(members, results):
    """The ladder of decoys, as a table of the scoring guide: for each baseline that finds texts
    by the records, on the members with decoys of each rung, the texts it finds against what
    choosing one record of the k a member has finds at chance (with its standard deviation),
    and the decoys it reports."""
    lines = ["| baseline | rung | members with a text | texts found | at chance (sd) | "
             "decoys reported |", "|---|---|---|---|---|---|"]
    for name in LADDER:
        by_name = {r["name"]: r for r in results[name]["members"]}
        for rung in corpus_layout.RUNGS:
            decoyed = [m for m in members if m["decoys"] and index.rung(m["decoys"]) == rung]
            if not decoyed:
                continue
            shares = [1 / (1 + len(m["decoys"])) for m in decoyed if m["text"]]
            found = sum(1 for m in decoyed if by_name[m["name"]]["status"] in ("found", "within"))
            reported = sum(by_name[m["name"]]["decoys_reported"] for m in decoyed)
            deviation = math.sqrt(sum(p * (1 - p) for p in shares))
            lines.append(f"| {name} | {rung} | {len(shares)} | {found} | {sum(shares):.1f} "
                         f"({deviation:.1f}) | {reported} of "
                         f"{sum(len(m['decoys']) for m in decoyed)} |")
    return lines


def record_offsets(members, top, slot_fit):
    """Where the records lie in .data, from each member's manifest and sample, and what the fit
    to the 16 fixed offsets found there: a sentence of the corpus guide."""
    offsets = []
    for member in members:
        manifest = json.loads((top / member["manifest"]).read_text("utf-8"))
        pe = pefile.PE(str(top / member["executable"]), fast_load=True)
        data = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".data")
        offsets.append(manifest["record"]["rva"] - data.VirtualAddress)
    on_slots = sum(1 for offset in offsets if offset in SLOTS)
    return (f"On the bench's held-out corpus of {len(offsets)} members the records lie at "
            f"{len(set(offsets))} distinct offsets, from {min(offsets):,} to {max(offsets):,} "
            f"bytes into `.data`; {on_slots} of them ({100 * on_slots / len(offsets):.1f}%) at "
            f"one of the {len(SLOTS)} offsets 32, 64, ... 512, where the tables before the record "
            "once always ended. A decoder that reads a record only at those offsets "
            f"(`bench/baselines/format_decoder.py --slots`) finds {slot_fit['found']} of its "
            f"{slot_fit['findable']} texts "
            f"({100 * slot_fit['found'] / max(slot_fit['findable'], 1):.1f}%): what chance gives "
            f"it, {len(SLOTS)} offsets of the many the corpus uses.")


def a_sample(cost, count):
    """Seconds a sample of an evaluation's runs: their time over the samples they ran."""
    return sum(run["wall"] for run in cost["by_run"].values()) / count


def wine_cost(top, work, costs, count):
    """Wine's cost a sample, three ways, from the evaluations of this run; beside it the
    runner's own a sample, with true as the tool, a run a sample and a batch, on every core;
    and whether the three found the same: a sentence of the scoring guide."""
    found = {name: sorted((json.loads(line)["executable"].rsplit("/", 1)[-1],
                           json.loads(line)["string"])
                          for line in open(work / str(number) / "findings.jsonl", "rb"))
             for number, name in ((list(costs).index(name), name)
                                  for name in (WINE, WINE_BATCHED, WINE_SHARED))}
    runner = {}
    for how, command, options in (("a sample", "{sample}", []),
                                  ("batched", "{samples}", ["--batch", str(WINE_BATCH)])):
        out = work / f"true-{how}"
        subprocess.run([sys.executable, ROOT / "tools" / "evaluate.py", top, "--output", out,
                        *options, "--", "true", command], check=True, stdout=subprocess.DEVNULL)
        runner[how] = a_sample(json.loads((out / "cost.json").read_text("utf-8")), count)
    same = found[WINE] == found[WINE_BATCHED] == found[WINE_SHARED]
    return (f"Wine over the {count} samples, in seconds a sample of the runs' time: "
            f"{a_sample(costs[WINE], count):.3f} s isolated, a sandbox (and a Wine server) a "
            f"sample; {a_sample(costs[WINE_BATCHED], count):.3f} s isolated, {WINE_BATCH} "
            f"samples a sandbox; {a_sample(costs[WINE_SHARED], count):.3f} s not isolated, on "
            f"one started prefix that every run shares. The runner's own, with true as the "
            f"tool: {1000 * runner['a sample']:.1f} ms a sample, a sandbox a sample; "
            f"{1000 * runner['batched']:.1f} ms, {WINE_BATCH} a sandbox. The three found "
            + ("the same." if same else "differently: " + "; ".join(
                f"{name} {len(found[name])} findings" for name in found) + "."))


def runner_overhead(top, work, count):
    """What tools/evaluate.py adds to each run, with true as the tool, on 2 cores: its time over
    the samples, isolated and not, beside running true on each one directly."""
    samples = sorted((top / corpus_layout.SAMPLES).iterdir())
    pinned = cpus.pinned(2)
    started = time.monotonic()
    for sample in samples:
        subprocess.run(["true", sample], check=True)
    direct = time.monotonic() - started
    figures = {}
    for how, options in (("isolated", []), ("not isolated", ["--no-isolation"])):
        started = time.monotonic()
        subprocess.run([*pinned, sys.executable, ROOT / "tools" / "evaluate.py", top,
                        "--output", work / f"true-{how}", "--jobs", "2", *options, "--",
                        "true", "{sample}"], check=True, stdout=subprocess.DEVNULL)
        figures[how] = time.monotonic() - started
    return (f"tools/evaluate.py over the {count} samples with true as the tool, on 2 cores and 2 "
            f"jobs, takes {figures['isolated']:.2f} s isolated and {figures['not isolated']:.2f} "
            f"s not; true run on each directly, one after another, {direct:.2f} s: "
            f"{1000 * (figures['isolated'] - direct / 2) / count:.1f} ms a sample of the "
            f"runner's own isolated, {1000 * (figures['not isolated'] - direct / 2) / count:.1f} "
            "ms not (the direct runs halved, as two jobs share them).")


# A tool that allocates as fast as it can and never stops: what the memory limit is measured on.
ALLOCATOR = "blocks = []\nwhile True:\n    blocks.append(bytearray(16 << 20))\n"
LIMIT_MB = 200


def memory_overshoot(top, work):
    """How far past --memory a tool that allocates as fast as it can gets, under
    tools/evaluate.py, over every sample: its worst peak against the limit, and how the limit
    was kept."""
    tool = Path(work) / "allocator.py"
    tool.write_text(ALLOCATOR, encoding="utf-8")
    out = Path(work) / "allocator"
    subprocess.run([sys.executable, ROOT / "tools" / "evaluate.py", top, "--output", out,
                    "--memory", str(LIMIT_MB), "--", sys.executable, tool, "{sample}"],
                   check=True, stdout=subprocess.DEVNULL)
    cost = json.loads((out / "cost.json").read_text("utf-8"))
    return (f"A tool that allocates 16 MiB at a time as fast as it can, under --memory "
            f"{LIMIT_MB}: {cost['memory_killed']} of its {cost['runs']} runs killed by the "
            f"limit, at a peak of {cost['peak_kb_worst'] / 1024:.0f} MiB at the worst "
            f"({100 * (cost['peak_kb_worst'] / 1024 / LIMIT_MB - 1):+.1f}% of the limit); the "
            f"limit {cost['memory_limit']}.")


def excerpt(lines, kept=3):
    """The report's first few lines of each part (parts lie between blank lines), with ... where
    a part goes on."""
    out, part = [], []
    for line in [*lines, ""]:
        if line:
            part.append(line)
            continue
        out += part[:kept] + (["..."] if len(part) > kept else []) + [""]
        part = []
    return out[:-1]


def arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine", required=True, help="wine64")
    parser.add_argument("--prefix", required=True, help="a Wine prefix, started")
    parser.add_argument("--chromium", default="chromium", help="the browser for the screenshot")
    parser.add_argument("--html", required=True, help="where the baselines' page goes")
    parser.add_argument("--screenshot", help="where its screenshot goes (PNG), if anywhere")
    parser.add_argument("--public-index", help="the public corpus's index.json, where the "
                                               "corpus scored is another (a held-out one)")
    parser.add_argument("--readme", metavar="NAME",
                        help="also write the tools' table into docs/scoring.md's block of that "
                             "name")
    parser.add_argument("--readme-report", metavar="NAME",
                        help="also write the head of each part of the scorer's report on "
                             "strings into docs/scoring.md's block of that name")
    parser.add_argument("--readme-scale", metavar="NAME",
                        help="also write the scorer's time and memory over the brute force's "
                             "findings into docs/scoring.md's block of that name")
    parser.add_argument("--readme-rungs", metavar="NAME",
                        help="also write the ladder of decoys (what each finder of records "
                             "finds and reports on the members with decoys of each rung, "
                             "against chance) into docs/scoring.md's block of that name")
    parser.add_argument("--readme-offsets", metavar="NAME",
                        help="also write where the records lie in .data, and what the fit to "
                             "the 16 fixed offsets finds, into docs/corpus.md's block of that name")
    parser.add_argument("--work", required=True,
                        help="where the evaluations go, outside /tmp (which each run has a "
                             "private one of)")
    parser.add_argument("index", help="the corpus's index.json")
    return parser.parse_args()


def evaluations_of(args, top, work, texts):
    """Each tool, as the command a user would type, run over every sample by tools/evaluate.py,
    isolated (the baselines that are the project's scripts may read its modules, and Wine writes
    into a copy of the prefix of each run's own): their results and costs, and where the brute
    force's findings lie."""
    python = str(ROOT / "scripts" / "python")
    baselines = ROOT / "bench" / "baselines"
    rules = yara_rules(texts, work)
    modules = ["--allow", ROOT / "tools", "--allow", ROOT / "harness", "--allow", baselines]
    evaluations = {
        "strings -a": (["strings", "-a", "{sample}"],),
        "strings -a -el": (["strings", "-a", "-el", "{sample}"],),
        "pestr": (["pestr", "{sample}"],),
        "yara texts.yar (a rule a text, xor)": (
            [python, baselines / "yara_texts.py", rules, "{sample}"], *modules,
            "--allow", rules.parent),
        BRUTE_FORCE: ([python, baselines / "xor_strings.py", "{sample}"], *modules),
        "the records' format decoded (format-aware)": (
            [python, baselines / "format_decoder.py", "{sample}"], *modules),
        SLOT_FIT: ([python, baselines / "format_decoder.py", "--slots", "{sample}"], *modules),
        BYTE_RULES: ([python, baselines / "byte_rules.py", "{sample}"], *modules),
        REFERENCE_SCAN: ([python, baselines / "reference_scan.py", "{sample}"], *modules),
        FLOW_FOLLOWER: ([python, baselines / "flow_follower.py", "{sample}"], *modules),
        EMULATOR: ([python, baselines / "emulate.py", "{sample}"], *modules),
        WINE: ([python, baselines / "under_wine.py", "--wine", args.wine, "--prefix",
                args.prefix, "{sample}"], *modules, "--overlay", args.prefix),
        WINE_BATCHED: ([python, baselines / "under_wine.py", "--wine", args.wine, "--prefix",
                        args.prefix, "{samples}"], *modules, "--overlay", args.prefix,
                       "--batch", str(WINE_BATCH)),
        WINE_SHARED: ([python, baselines / "under_wine.py", "--wine", args.wine, "--prefix",
                       args.prefix, "{sample}"], "--no-isolation"),
    }
    results, costs = {}, {}
    for number, (name, (command, *options)) in enumerate(evaluations.items()):
        results[name], costs[name] = evaluated(top, name, [str(c) for c in command],
                                               work / str(number), *options)
    return results, costs, work / str(list(evaluations).index(BRUTE_FORCE)) / "findings.jsonl"


def scorer_scale(args, work, brute_force, estimated, exact):
    """The scorer's time and memory over the brute force's findings and over twice as many,
    beside a plain read of them, and how near its estimate of their distinct false findings
    comes to the exact count: a sentence of the scoring guide."""
    lines = sum(1 for _ in open(brute_force, "rb"))
    scorer, memory = timed([sys.executable, ROOT / "tools" / "score.py", "--json",
                            args.index, brute_force])
    plain, _ = timed([sys.executable, "-c", PLAIN_READ, brute_force])
    twice = work / "twice.jsonl"
    with open(twice, "wb") as out:
        for _ in range(2):
            with open(brute_force, "rb") as part:
                shutil.copyfileobj(part, out)
    scorer_twice, memory_twice = timed([sys.executable, ROOT / "tools" / "score.py",
                                        "--json", args.index, twice])
    errors = [abs(e["distinct_false_findings"] - x["distinct_false_findings"])
              / x["distinct_false_findings"]
              for e, x in zip(estimated["members"], exact["members"]) if e["distinct_estimated"]]
    off = 100 * (estimated["distinct_false_findings"] / exact["distinct_false_findings"] - 1)
    return (f"The scorer over the brute force's {lines} findings takes {scorer:.2f} s, "
            f"{scorer / plain:.1f} times a plain read and split of the same file "
            f"({plain:.2f} s), at a peak of {memory / 1024:.0f} MiB. Its estimate of their "
            f"distinct false findings is {estimated['distinct_false_findings']}, against "
            f"{exact['distinct_false_findings']} exactly ({off:+.1f}%); {len(errors)} members' "
            f"counts are estimated, {100 * max(errors, default=0):.1f}% off at the most. The "
            f"same findings twice over ({2 * lines}) take {scorer_twice:.2f} s, "
            f"{scorer_twice / scorer:.2f} times as long, at a peak of "
            f"{memory_twice / 1024:.0f} MiB.")


def lookups_of(args, members, samples, texts):
    """What gets a score with no tool run at all, scored: a bound on within, lookups, a fitted
    parser. They read what is public, and the held-out corpus must defeat them."""
    lookups = {
        "each sample XORed with each key 1 to 255, whole": whole_files(samples, range(1, 256)),
        "every text joined, for every sample": joined(samples, texts),
        "the record read at the start of .data (fitted)": fitted_parser(samples),
        "the file name's message, looked up": by_name(samples),
        "the count at the start of .data, looked up by length": by_length(samples),
        "the sha256, looked up in the public index": by_sha256(
            samples, args.public_index or args.index),
    }
    return {name: score(members, findings, index.Resolver(members, args.index))
            for name, findings in lookups.items()}


def shown_and_written(args, members, top, results, costs):
    """The tools side by side, printed with each one's grid, and written where asked for: the
    guides' blocks, the page and its screenshot."""
    for line in comparison(results, costs):
        print(line)
    for command, result in results.items():
        print()
        print(f"{command}:")
        for line in grid_report(result):
            print(line)
    if args.readme:
        write_block("scoring.md", "tools.py", args.readme, markdown_table(results, costs))
    if args.readme_rungs:
        write_block("scoring.md", "tools.py", args.readme_rungs,
                    ladder(members, results))
    if args.readme_offsets:
        write_block("corpus.md", "tools.py", args.readme_offsets,
                    textwrap.wrap(record_offsets(members, top, results[SLOT_FIT]), 100))
    if args.readme_report:
        strings_report = text_report(results["strings -a"])
        write_block("scoring.md", "tools.py", args.readme_report,
                    ["```", *excerpt(strings_report), "```"])
    page.write(args.html, results, costs)
    print()
    print(f"the page of them all: {args.html}")
    if args.screenshot:
        screenshot(args.chromium, args.html, args.screenshot)
        print(f"its screenshot: {args.screenshot}")


def main():
    args = arguments()
    members = index.read_index(args.index)
    top = Path(args.index).resolve().parent
    samples = sorted((top / corpus_layout.SAMPLES).glob(f"*{corpus_layout.SAMPLE_SUFFIX}"))
    texts = list(dict.fromkeys(member["text"] for member in members if member["text"]))
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    results, costs, brute_force = evaluations_of(args, top, work, texts)
    results.update(lookups_of(args, members, samples, texts))
    exact = exact_distinct(members, read_findings(open(brute_force, "rb"), brute_force),
                           args.index)
    scale = scorer_scale(args, work, brute_force, results[BRUTE_FORCE], exact)
    overhead = runner_overhead(top, work, len(samples))
    wine = wine_cost(top, work, costs, len(samples))
    overshoot = memory_overshoot(top, work)
    print(f"{len(samples)} samples, {len(texts)} distinct texts")
    print()
    shown_and_written(args, members, top, results, costs)
    print()
    for line in ladder(members, results):
        print(line)
    print()
    for line in (scale, overhead, wine, overshoot):
        print(line)
    if args.readme_scale:
        write_block("scoring.md", "tools.py", args.readme_scale,
                    [*textwrap.wrap(scale, 100), "", *textwrap.wrap(overhead, 100), "",
                     *textwrap.wrap(wine, 100), "", *textwrap.wrap(overshoot, 100)])


if __name__ == "__main__":
    main()
