#!/usr/bin/env python3
"""Runs real tools that users point at such files over the corpus's samples/, turns what each
prints into findings and scores them with tools/score.py: GNU strings (ASCII and UTF-16LE),
pestr (pev) and YARA, with one rule per distinct text of the index and the xor modifier, as a
stand-in for a signature written for a known sample; and three baselines that need no answer:
every sample XORed with each key from 1 to 255 and GNU strings over each result, as a blind
brute force does it, and every sample run under Wine and under the tests' CPU emulator, with
what it prints as the finding. Prints, for each tool, the command it ran and its score, with the
grid by toolchain, level and message, and whether its score tells the AVX2 levels from the others;
and how long the scorer takes over the brute force's findings, beside a plain read of the same
file, with its peak memory. It prints figures; it judges nothing."""

import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
import emulator
import score
import wine_runs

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
        _, output, _ = wine_runs.launch_again_if_wine_failed(runner, sample)
        return str(sample), output.decode("utf-8", "surrogateescape")
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        return [finding for finding in pool.map(one, samples) if finding[1]]


def under_emulator(samples):
    """Each sample run blind under the tests' CPU emulator, from its entry with KERNEL32 stubbed
    and no manifest read, with what it writes to standard output as the finding. Told nothing of
    the sample's level, it stops at the first AVX instruction, as an emulator without AVX does;
    one that stops before it writes anything finds nothing."""
    findings = []
    for sample in samples:
        machine = emulator.Machine(str(sample), isa=emulator.AVX_ISA)
        try:
            machine.run()
        except (emulator.Failure, emulator.Beyond):
            pass  # what it wrote before it stopped is what it found
        if machine.output.received:
            findings.append((str(sample), bytes(machine.output.received).decode(
                "utf-8", "surrogateescape")))
    return findings


def avx2_told_apart(result):
    """The AVX2 members whose status is none of those of their toolchain and message at the
    other levels: where the tool's score tells the instruction set apart."""
    others = {}
    for member in result["members"]:
        if member["isa"] != emulator.AVX_ISA and not member["debug"]:
            others.setdefault((member["toolchain"], member["message"]), set()).add(
                member["status"])
    return [member["name"] for member in result["members"] if member["isa"] == emulator.AVX_ISA
            and member["status"] not in others[(member["toolchain"], member["message"])]]


def timed(command):
    """Seconds and peak kilobytes of command, as /usr/bin/time measures them."""
    with tempfile.NamedTemporaryFile("r") as figures:
        subprocess.run(["/usr/bin/time", "-o", figures.name, "-f", "%e %M", *command],
                       check=True, stdout=subprocess.DEVNULL)
        seconds, kilobytes = figures.read().split()[-2:]
    return float(seconds), int(kilobytes)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine", required=True, help="wine64")
    parser.add_argument("--prefix", required=True, help="a Wine prefix, started")
    parser.add_argument("index", help="the corpus's index.json")
    args = parser.parse_args()
    members = score.read_index(args.index)
    top = Path(args.index).resolve().parent
    samples = sorted((top / "samples").glob("*.exe"))
    texts = sorted({member["text"] for member in members if member["text"]})

    with tempfile.TemporaryDirectory() as work:
        brute_force = Path(work) / "xor-strings.tsv"
        xor_strings(samples, work, brute_force)
        lines = sum(1 for _ in open(brute_force, "rb"))
        scorer, memory = timed([sys.executable, ROOT / "tools" / "score.py", "--json",
                                args.index, brute_force])
        plain, _ = timed([sys.executable, "-c", PLAIN_READ, brute_force])
        # Each tool, as the command a user would type, and its findings.
        tools = {
            "strings -a -f samples/*.exe": strings(samples),
            "strings -a -el -f samples/*.exe": strings(samples, "-el"),
            "pestr samples/<each>.exe": pestr(samples),
            "yara -r texts.yar samples (a rule a text, xor)": yara(top / "samples", texts, work),
            "XOR with each key 1 to 255, then strings -a -n 4": score.read_findings(
                open(brute_force, "rb"), brute_force),
            "each sample run under wine64": under_wine(samples, args.wine, args.prefix),
            "each sample run under the CPU emulator": under_emulator(samples),
        }
        results = {command: score.score(members, findings, score.Resolver(members, args.index))
                   for command, findings in tools.items()}
    print(f"{len(samples)} samples, {len(texts)} distinct texts")
    print()
    print("| tool, as run | found | within | missed | findable | false findings "
          "| AVX2 members told apart |")
    print("|---|---|---|---|---|---|---|")
    apart = {command: avx2_told_apart(result) for command, result in results.items()}
    for command, result in results.items():
        print(f"| `{command}` | {result['found']} | {result['within']} | {result['missed']} | "
              f"{result['findable']} | {result['false_findings']} | {len(apart[command])} |")
    for command, names in apart.items():
        if names:
            print(f"{command}: the AVX2 members told apart: {' '.join(names)}")
    for command, result in results.items():
        print()
        print(f"{command}:")
        for line in score.grid_report(result):
            print(line)
    print()
    print(f"the scorer over the brute force's {lines} findings: {scorer:.2f} s, "
          f"{scorer / plain:.1f} times a plain read of them ({plain:.2f} s), "
          f"peak {memory / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
