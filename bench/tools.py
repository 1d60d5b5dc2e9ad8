#!/usr/bin/python3
"""Runs real tools that users point at such files over the corpus's samples/, turns what each
prints into findings and scores them with tools/score.py: GNU strings (ASCII and UTF-16LE),
pestr (pev) and YARA, with one rule per distinct text of the index and the xor modifier, as a
stand-in for a signature written for a known sample; three baselines that need no answer: every
sample XORed with each key from 1 to 255 and GNU strings over each result, as a blind brute force
does it, and every sample run under Wine and under the tests' CPU emulator, with what it prints as
the finding; and two that must not score: each whole sample XORed with each key, one finding a
key, and every text of the index joined, reported for every sample. And four that decode
nothing, which a held-out corpus must defeat: a parser fitted to where the public corpus keeps
the record (the count at the start of .data, then the bytes after it XORed with the last of
them, the enciphered terminating zero); and three lookups in what is public, the file name's
message in corpus/matrix.json, that count by the length of a public text, and the sample's
sha256 in the public corpus's index (--public-index). Prints the tools side by side
as tools/compare.py does, each tool's grid, and writes their page with its screenshot; then how
long the scorer takes over the brute force's findings, beside a plain read of the same file, with
its peak memory, and how near its estimate of their distinct false findings comes to the exact
count. It prints figures; it judges nothing."""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
import corpus_layout
import emulator
import matrix
import pefile
import wine
from program import AVX2_ISA
from readme import write_block
from scoring import index, page
from scoring.findings import read_findings
from scoring.report import comparison, grid_report, text_report
from scoring.result import score

# A plain read of the findings, to measure the scorer against: each line, split once.
PLAIN_READ = ("import sys\n"
              "for line in open(sys.argv[1], 'rb'):\n"
              "    line.rstrip(b'\\r\\n').split(b'\\t', 1)\n")


def run(command):
    return subprocess.run(command, check=True, capture_output=True).stdout.decode(
        "utf-8", errors="replace")


def path_and_string(output):
    """Findings from a tool that prints "path: string" a line, as strings -f does."""
    return [tuple(line.split(": ", 1)) for line in output.splitlines() if ": " in line]


def strings(samples, *mode):
    return path_and_string(run(["strings", "-a", *mode, "-f", *samples]))


def pestr(samples):
    # pestr takes one file at a time, and prints the strings alone.
    findings = []
    for sample in samples:
        findings += [(str(sample), line) for line in run(["pestr", sample]).splitlines()]
    return findings


def yara_string(text):
    """text as a YARA text string: printable ASCII as it is, every other byte escaped."""
    out = []
    for byte in text.encode():
        char = chr(byte)
        out.append("\\" + char if char in '"\\' else char if 0x20 <= byte < 0x7F
                   else f"\\x{byte:02x}")
    return '"' + "".join(out) + '"'


def yara(samples_dir, texts, work):
    rules = Path(work) / "texts.yar"
    names = {f"text_{i}": text for i, text in enumerate(texts)}
    rules.write_text("".join(f"rule {name} {{ strings: $text = {yara_string(text)} xor "
                             "condition: $text }\n" for name, text in names.items()), "utf-8")
    # Each match is "rule path": the rule's text found in that file.
    return [(path, names[rule]) for rule, path in
            (line.split(" ", 1) for line in run(["yara", "-r", rules, samples_dir]).splitlines())]


def xor_strings(samples, work, findings):
    """Writes to findings, tab-separated, what strings -a -n 4 prints of each sample XORed with
    each key from 1 to 255, named by the sample's file name."""
    data = {sample.name: sample.read_bytes() for sample in samples}
    with open(findings, "wb") as out:
        for key in range(1, 256):
            directory = Path(work) / f"xor-{key}"
            directory.mkdir()
            table = bytes(b ^ key for b in range(256))
            for name, image in data.items():
                (directory / name).write_bytes(image.translate(table))
            printed = subprocess.run(["strings", "-a", "-n", "4", "-f",
                                      *sorted(directory.iterdir())],
                                     check=True, capture_output=True).stdout
            for line in printed.splitlines():
                path, _, string = line.partition(b": ")
                out.write(os.path.basename(path) + b"\t" + string + b"\n")
            for path in directory.iterdir():
                path.unlink()
            directory.rmdir()


def under_wine(samples, wine_path, prefix):
    """Each sample run under Wine as the tests run it, with everything it writes to standard
    output, if anything, as the finding; a run that Wine itself failed is run again."""
    runner = argparse.Namespace(wine=wine_path, prefix=prefix)

    def one(sample):
        _, output, _ = wine.launch_again_if_wine_failed(runner, sample)
        return str(sample), output.decode("utf-8", "surrogateescape")
    with ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        return [finding for finding in pool.map(one, samples) if finding[1]]


def under_emulator(samples):
    """Each sample run blind under the tests' CPU emulator, from its entry with KERNEL32 stubbed
    and no manifest read, with what it writes to standard output as the finding. Told nothing of
    the sample's level, it stops at the first AVX instruction, as an emulator without AVX does;
    one that stops before it writes anything finds nothing."""
    findings = []
    for sample in samples:
        machine = emulator.Machine(str(sample), isa=AVX2_ISA)
        try:
            machine.run()
        except (emulator.Failure, emulator.Beyond):
            pass  # what it wrote before it stopped is what it found
        if machine.output.received:
            findings.append((str(sample), bytes(machine.output.received).decode(
                "utf-8", "surrogateescape")))
    return findings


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
    """The text of the public member that the file is named after, as corpus/matrix.json makes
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


def markdown_table(results):
    """The tools side by side, as docs/scoring.md gives them."""
    lines = ["| tool, as run | found | within | split | missed | false findings | distinct | "
             "precision | F1 | varies by |", "|---|---|---|---|---|---|---|---|---|---|"]
    for command, r in results.items():
        distinct = ("~" if r["distinct_estimated"] else "") + str(r["distinct_false_findings"])
        lines.append(f"| `{command}` | {r['found']} | {r['within']} | {r['split']} | "
                     f"{r['missed']} | {r['false_findings']} | {distinct} | "
                     f"{100 * r['precision']:.2f}% | {r['f1']:.3f} | "
                     f"{', '.join(r['varies_by']) or 'nothing'} |")
    return lines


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


def main():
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
    parser.add_argument("index", help="the corpus's index.json")
    args = parser.parse_args()
    members = index.read_index(args.index)
    top = Path(args.index).resolve().parent
    samples = sorted((top / corpus_layout.SAMPLES).glob(f"*{corpus_layout.SAMPLE_SUFFIX}"))
    texts = list(dict.fromkeys(member["text"] for member in members if member["text"]))

    with tempfile.TemporaryDirectory() as work:
        brute_force = Path(work) / "xor-strings.tsv"
        xor_strings(samples, work, brute_force)
        lines = sum(1 for _ in open(brute_force, "rb"))
        scorer, memory = timed([sys.executable, ROOT / "tools" / "score.py", "--json",
                                args.index, brute_force])
        plain, _ = timed([sys.executable, "-c", PLAIN_READ, brute_force])
        # The same findings twice over, to show the scorer's time and memory as they grow.
        twice = Path(work) / "twice.tsv"
        with open(twice, "wb") as out:
            for _ in range(2):
                with open(brute_force, "rb") as part:
                    shutil.copyfileobj(part, out)
        scorer_twice, memory_twice = timed([sys.executable, ROOT / "tools" / "score.py",
                                            "--json", args.index, twice])
        # Each tool, as the command a user would type, and its findings.
        tools = {
            "strings -a -f samples/*.exe": strings(samples),
            "strings -a -el -f samples/*.exe": strings(samples, "-el"),
            "pestr samples/<each>.exe": pestr(samples),
            "yara -r texts.yar samples (a rule a text, xor)": yara(top / corpus_layout.SAMPLES,
                                                                   texts, work),
            "XOR with each key 1 to 255, then strings -a -n 4": read_findings(
                open(brute_force, "rb"), brute_force),
            "each sample run under wine64": under_wine(samples, args.wine, args.prefix),
            "each sample run under the CPU emulator": under_emulator(samples),
            "each sample XORed with each key 1 to 255, whole": whole_files(samples,
                                                                          range(1, 256)),
            "every text joined, for every sample": joined(samples, texts),
            "the record read at the start of .data (fitted)": fitted_parser(samples),
            "the file name's message, looked up": by_name(samples),
            "the count at the start of .data, looked up by length": by_length(samples),
            "the sha256, looked up in the public index": by_sha256(
                samples, args.public_index or args.index),
        }
        results = {command: score(members, findings, index.Resolver(members, args.index))
                   for command, findings in tools.items()}
        exact = exact_distinct(members, read_findings(open(brute_force, "rb"), brute_force),
                               args.index)
    print(f"{len(samples)} samples, {len(texts)} distinct texts")
    print()
    for line in comparison(results):
        print(line)
    for command, result in results.items():
        print()
        print(f"{command}:")
        for line in grid_report(result):
            print(line)
    if args.readme:
        write_block("scoring.md", "tools.py", args.readme, markdown_table(results))
    if args.readme_report:
        strings_report = text_report(results["strings -a -f samples/*.exe"])
        write_block("scoring.md", "tools.py", args.readme_report,
                    ["```", *excerpt(strings_report), "```"])
    page.write(args.html, results)
    print()
    print(f"the page of them all: {args.html}")
    if args.screenshot:
        screenshot(args.chromium, args.html, args.screenshot)
        print(f"its screenshot: {args.screenshot}")
    estimated = results["XOR with each key 1 to 255, then strings -a -n 4"]
    errors = [abs(e["distinct_false_findings"] - x["distinct_false_findings"])
              / x["distinct_false_findings"]
              for e, x in zip(estimated["members"], exact["members"]) if e["distinct_estimated"]]
    off = 100 * (estimated["distinct_false_findings"] / exact["distinct_false_findings"] - 1)
    scale = [f"The scorer over the brute force's {lines} findings takes {scorer:.2f} s, "
             f"{scorer / plain:.1f} times a plain read and split of the same file "
             f"({plain:.2f} s), at a peak of {memory / 1024:.0f} MiB. Its estimate of their "
             f"distinct false findings is {estimated['distinct_false_findings']}, against "
             f"{exact['distinct_false_findings']} exactly ({off:+.1f}%); {len(errors)} members' "
             f"counts are estimated, {100 * max(errors, default=0):.1f}% off at the most. The "
             f"same findings twice over ({2 * lines}) take {scorer_twice:.2f} s, "
             f"{scorer_twice / scorer:.2f} times as long, at a peak of "
             f"{memory_twice / 1024:.0f} MiB."]
    print()
    print(scale[0])
    if args.readme_scale:
        write_block("scoring.md", "tools.py", args.readme_scale, textwrap.wrap(scale[0], 100))


if __name__ == "__main__":
    main()
