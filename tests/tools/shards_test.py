#!/usr/bin/python3
"""An evaluation cut into shards (tools/evaluate.py --shard K/N), run through GNU parallel as the
guide shows, and merged (tools/merge.py) into what one evaluation of every sample writes: its
score field by field, its JUnit cases one by one, its findings, refusals, standard error and
cost, times aside. A merge of shards that are not one evaluation's whole is refused in one line
that names what is wrong, and writes nothing."""

import fcntl
import json
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from evaluate_test import corpus
from outcome import lacking, run_cases, unequal

ROOT = Path(__file__).resolve().parents[2]
EVALUATE, MERGE = ROOT / "tools" / "evaluate.py", ROOT / "tools" / "merge.py"
TEXTS = {f"gcc-O{i % 4}-m{i}": f"the text of member {i}" for i in range(17)}
# Finds most members' texts; finds nothing in some, fails on one, prints a line that is no
# finding in others, and says something on standard error in each.
TOOL = (f"import sys\nTEXTS = {TEXTS!r}\nname = open(sys.argv[1]).read()[3:]\n"
        "number = int(name.rsplit('m', 1)[1])\nprint('looked at', name, file=sys.stderr)\n"
        "if number % 4 == 0:\n    print('{\"string\": 5}')\nif number == 6:\n    sys.exit(3)\n"
        "if number % 5:\n    print(TEXTS[name])\n")
# The same findings, of the directory of samples it is given, each naming its sample.
BATCH_TOOL = (f"import json, os, sys\nTEXTS = {TEXTS!r}\n"
              "for entry in sorted(os.listdir(sys.argv[1])):\n"
              "    name = open(os.path.join(sys.argv[1], entry)).read()[3:]\n"
              "    print('looked at', name, file=sys.stderr)\n"
              "    if int(name.rsplit('m', 1)[1]) % 5:\n"
              "        print(json.dumps({'executable': entry, 'string': TEXTS[name]}))\n")
# What differs between two evaluations of the same tool and corpus: their times and peaks.
TIMES = {"seconds_median", "seconds_worst", "cpu_seconds", "peak_kb_median", "peak_kb_worst"}


def evaluate(top, output, *options, tool):
    return subprocess.run([EVALUATE, str(top), "--output", str(output), "--timeout", "20",
                           *options, "--", sys.executable, str(tool), "{sample}"],
                          capture_output=True, text=True)


def merged(output, *shards, answers):
    return subprocess.run([MERGE, *map(str, shards), "--answers", str(answers), "--output",
                           str(output)], capture_output=True, text=True)


def junit_cases(path):
    """Each test case of a JUnit file, and the suite, as what they hold apart from their times."""
    def bare(element):
        return (element.tag, sorted((k, v) for k, v in element.attrib.items() if k != "time"),
                (element.text or "").strip(), [bare(child) for child in element])
    return [bare(element) for element in ElementTree.parse(path).getroot().iter()
            if element.tag in ("testsuite", "testcase")]


def same_evaluation(whole, merge):
    """The problems of merge against whole, two evaluations' directories."""
    read = (lambda out, name: json.loads((out / name).read_text("utf-8"))
            if (out / name).exists() else None)
    problems = unequal("the score", read(merge, "score.json"), read(whole, "score.json"))
    cost, wanted = read(merge, "cost.json") or {}, read(whole, "cost.json") or {}
    problems += unequal("the cost, times aside", {k: v for k, v in cost.items()
                                                  if k not in TIMES | {"by_run"}},
                        {k: v for k, v in wanted.items() if k not in TIMES | {"by_run"}})
    problems += unequal("the runs' ends and statuses, in order", [
        (label, run["end"], run["status"]) for label, run in cost.get("by_run", {}).items()], [
        (label, run["end"], run["status"]) for label, run in wanted.get("by_run", {}).items()])
    for name in ("findings.jsonl", "refused.txt"):
        problems += unequal(name, (merge / name).read_bytes() if (merge / name).exists()
                            else None, (whole / name).read_bytes())
    problems += unequal("the standard error kept", {
        p.name: p.read_bytes() for p in (merge / "stderr").glob("*")} if (merge / "stderr")
        .exists() else None, {p.name: p.read_bytes() for p in (whole / "stderr").glob("*")})
    if (merge / "junit.xml").exists():
        problems += unequal("the JUnit cases", junit_cases(merge / "junit.xml"),
                            junit_cases(whole / "junit.xml"))
    else:
        problems.append("no junit.xml written")
    return problems


def runs_of_findings(out):
    """The first sample of the run of each finding in out, a merge of shards in batches."""
    if not (out / "cost.json").exists():
        return None
    first = {sample: run["samples"][0] for run in json.loads(
        (out / "cost.json").read_text("utf-8"))["by_run"].values() for sample in run["samples"]}
    return [first[json.loads(line)["executable"]]
            for line in (out / "findings.jsonl").read_text("utf-8").splitlines()]


def refused(result, output, says):
    problems = (unequal("the status", result.returncode, 2)
                + unequal(f"the lines it said ({result.stderr!r})",
                          len(result.stderr.splitlines()), 1)
                + lacking("what it says", result.stderr, says)
                + unequal("an output written", output.exists(), False))
    shutil.rmtree(output, ignore_errors=True)
    return problems


def cases():
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        top = corpus(work / "corpus", TEXTS)
        tool = work / "tool.py"
        tool.write_text(TOOL, encoding="utf-8")
        result = evaluate(top, work / "whole", tool=tool)
        yield "the evaluation of every sample at once", unequal(
            f"the status ({result.stderr})", result.returncode, 0)

        # The guide's own command: GNU parallel runs the shards, and the merge follows.
        result = subprocess.run(
            ["parallel", "--halt", "now,fail=1", str(EVALUATE), str(top), "--shard", "{}/3",
             "--output", str(work / "shard-{}"), "--timeout", "20", "--", sys.executable,
             str(tool), "{sample}", ":::", "1", "2", "3"], capture_output=True, text=True)
        three = [work / f"shard-{k}" for k in (1, 2, 3)]
        runs = [len(json.loads((s / "shard.json").read_text("utf-8"))["samples"])
                for s in three if (s / "shard.json").exists()]
        yield "3 shards through GNU parallel: each a slice, every sample in one of them", (
            unequal(f"the status ({result.stderr})", result.returncode, 0)
            + unequal("the samples of the three", sum(runs), len(TEXTS))
            + [f"a shard of {count} samples of {len(TEXTS)}" for count in runs
               if not 0 < count < len(TEXTS)]
            + [f"{s.name} holds {name}" for s in three for name in ("score.json", "junit.xml")
               if (s / name).exists()])
        result = merged(work / "merged-3", *reversed(three), answers=top / "index.json")
        yield "3 shards merged, in any order: what one evaluation of them all writes", (
            unequal(f"the status ({result.stderr})", result.returncode, 0)
            + same_evaluation(work / "whole", work / "merged-3"))

        seven = []
        for k in range(1, 8):
            evaluate(top, work / f"seven-{k}", "--shard", f"{k}/7", tool=tool)
            seven.append(work / f"seven-{k}")
        result = merged(work / "merged-7", *seven, answers=top / "index.json")
        yield "7 shards merged: what one evaluation of them all writes", (
            unequal(f"the status ({result.stderr})", result.returncode, 0)
            + same_evaluation(work / "whole", work / "merged-7"))

        # The same corpus, its files written in the other order: each sample in the same slice.
        again = work / "again"
        (again / "samples").mkdir(parents=True)
        for sample in sorted((top / "samples").iterdir(), reverse=True):
            shutil.copyfile(sample, again / "samples" / sample.name)
        shutil.copyfile(top / "index.json", again / "index.json")
        evaluate(again, work / "again-1", "--shard", "1/3", tool=tool)
        slice_of = (lambda out: json.loads((out / "shard.json").read_text("utf-8"))["samples"]
                    if (out / "shard.json").exists() else None)
        yield "the slices are the samples' own, whatever order their files were written in", (
            unequal("shard 1/3's samples", slice_of(work / "again-1"), slice_of(three[0])))

        # Shards that are not one evaluation's whole.
        other = corpus(work / "other", {**TEXTS, "gcc-O1-m17": "another text"})
        evaluate(other, work / "other-2", "--shard", "2/3", tool=tool)
        evaluate(top, work / "slow-2", "--shard", "2/3", "--timeout", "30", tool=tool)
        shutil.copytree(three[1], work / "copy-2")
        (work / "tool2.py").write_text(TOOL, encoding="utf-8")
        evaluate(top, work / "command-2", "--shard", "2/3", tool=work / "tool2.py")
        shutil.copytree(three[2], work / "no-document-3")
        (work / "no-document-3" / "shard.json").unlink()
        shutil.copytree(three[2], work / "cut-3")
        with open(work / "cut-3" / "findings.jsonl", "r+b") as findings:
            findings.truncate(10)
        wrong = [
            ("a shard missing", [three[0], three[2]], "shard 2/3 missing"),
            ("a shard given twice", [*three, three[1]], f"{three[1]}: given twice"),
            ("a shard's copy beside it", [*three, work / "copy-2"], "shard 2/3 given twice"),
            ("shards of two corpora", [three[0], work / "other-2", three[2]],
             f"{work / 'other-2'}: a shard of another corpus"),
            ("shards of two commands", [three[0], work / "command-2", three[2]],
             f"{work / 'command-2'}: a shard of another command"),
            ("shards of two --timeout", [three[0], work / "slow-2", three[2]],
             f"{work / 'slow-2'}: a shard of other options than {three[0]}'s "
             "(timeout: 30.0 against 20.0)"),
            ("shards of 3 and of 7", [three[0], three[1], seven[2]], "one of 7 shards"),
            ("a shard stopped halfway, no shard.json", [three[0], three[1],
                                                         work / "no-document-3"],
             "no shard.json"),
            ("a shard whose findings were cut", [three[0], three[1], work / "cut-3"],
             "not the findings its shard.json names")]
        for what, given, says in wrong:
            result = merged(work / "refused", *given, answers=top / "index.json")
            yield f"{what}: the merge refused in one line, exit 2, nothing written", refused(
                result, work / "refused", says)

        with open(three[1] / ".evaluating") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            result = merged(work / "refused", *three, answers=top / "index.json")
        yield "a shard still being written: the merge refused in one line", refused(
            result, work / "refused", f"{three[1]}: a shard still being written")

        for text in ("0/3", "4/3", "1/0", "one/3"):
            result = evaluate(top, work / "refused", "--shard", text, tool=tool)
            yield f"--shard {text}: refused as argparse refuses, exit 2, nothing written", (
                unequal("the status", result.returncode, 2)
                + lacking("what it says", result.stderr, f"'{text}' is no shard: K/N")
                + unequal("an output written", (work / "refused").exists(), False))
        result = evaluate(top, work / "refused", "--shard", "1/3", "--answers",
                          str(top / "index.json"), tool=tool)
        yield "--shard with --answers: refused in one line, exit 2, nothing written", refused(
            result, work / "refused", "takes no --answers")
        result = subprocess.run([EVALUATE, str(top), "--output", str(work / "refused"),
                                 "--shard", "1/3", "--", "cat", "{samples}"],
                                capture_output=True, text=True)
        yield "--shard with {samples} and no --batch: refused, exit 2", (
            unequal("the status", result.returncode, 2)
            + lacking("what it says", result.stderr, "give --batch M, or {sample}"))

        # Batches of a shard's samples: other runs than an evaluation's of every sample in
        # batches, so their findings lie in another order (by each run's first sample), but
        # they are the same, and so are the score and the cases.
        batch_tool = work / "batch_tool.py"
        batch_tool.write_text(BATCH_TOOL, encoding="utf-8")
        batched = [EVALUATE, str(top), "--timeout", "20", "--batch", "3"]
        subprocess.run([*batched, "--output", str(work / "batched"), "--", sys.executable,
                        str(batch_tool), "{samples}"], capture_output=True)
        for k in (1, 2, 3):
            subprocess.run([*batched, "--shard", f"{k}/3", "--output", str(work / f"batch-{k}"),
                            "--", sys.executable, str(batch_tool), "{samples}"],
                           capture_output=True)
        result = merged(work / "batch-merged", *(work / f"batch-{k}" for k in (1, 2, 3)),
                        answers=top / "index.json")
        read = (lambda out, name: json.loads((out / name).read_text("utf-8"))
                if (out / name).exists() else None)
        yield "3 shards in batches of 3 merged: the findings, score and cases of one evaluation", (
            unequal(f"the status ({result.stderr})", result.returncode, 0)
            + unequal("the score", read(work / "batch-merged", "score.json"),
                      read(work / "batched", "score.json"))
            + unequal("the findings", sorted((work / "batch-merged" / "findings.jsonl")
                                             .read_bytes().splitlines())
                      if (work / "batch-merged" / "findings.jsonl").exists() else None,
                      sorted((work / "batched" / "findings.jsonl").read_bytes().splitlines()))
            + unequal("the JUnit cases", junit_cases(work / "batch-merged" / "junit.xml")
                      if (work / "batch-merged" / "junit.xml").exists() else None,
                      junit_cases(work / "batched" / "junit.xml"))
            + unequal("the findings' runs, in the order of their first samples",
                      runs_of_findings(work / "batch-merged"),
                      sorted(runs_of_findings(work / "batch-merged")))
            + unequal("the runs' samples", sorted(
                sample for run in (read(work / "batch-merged", "cost.json") or {}).get(
                    "by_run", {}).values() for sample in run["samples"]),
                sorted(p.name for p in (top / "samples").iterdir())))


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
