#!/usr/bin/env python3
"""Runs real tools that users point at such files over the corpus's samples/, turns what each
prints into findings and scores them with tools/score.py: GNU strings (ASCII and UTF-16LE),
pestr (pev) and YARA, with one rule per distinct text of the index and the xor modifier, as a
stand-in for a signature written for a known sample. Prints, for each tool, the command it ran,
found of findable and the false findings. It prints figures; it judges nothing."""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
import score  # noqa: E402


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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("index", help="the corpus's index.json")
    args = parser.parse_args()
    members = score.read_index(args.index)
    top = Path(args.index).resolve().parent
    samples = sorted((top / "samples").glob("*.exe"))
    texts = sorted({member["text"] for member in members if member["text"]})
    resolve = score.resolver(members, args.index)

    with tempfile.TemporaryDirectory() as work:
        # Each tool, as the command a user would type, and its findings.
        tools = {
            "strings -a -f samples/*.exe": strings(samples),
            "strings -a -el -f samples/*.exe": strings(samples, "-el"),
            "pestr samples/<each>.exe": pestr(samples),
            "yara -r texts.yar samples (a rule a text, xor)": yara(top / "samples", texts, work),
        }
    print(f"{len(samples)} samples, {len(texts)} distinct texts")
    print()
    print("| tool, as run | found | findable | false findings |")
    print("|---|---|---|---|")
    for command, findings in tools.items():
        result = score.score(members, findings, resolve)
        print(f"| `{command}` | {result['found']} | {result['findable']} | "
              f"{len(result['false_findings'])} |")


if __name__ == "__main__":
    main()
