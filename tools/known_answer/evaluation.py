"""A tool's evaluation: its runs over every sample of a corpus, isolated, timed and bounded
(sandbox), what it prints read as findings, and their score, report, page and JUnit XML written
into one output directory."""


import fcntl
import json
import os
import shutil
import statistics
import sys
import tempfile
import time
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path, PurePosixPath

from known_answer import corpus_layout, junit, sandbox
from known_answer.files import Refused
from known_answer.scoring import index, page
from known_answer.scoring.report import cost_lines, text_report
from known_answer.scoring.result import score


# The files an evaluation writes into its output directory, beside stderr/, and the lock that
# one evaluation at a time holds on it.
OUTPUTS = ("findings.jsonl", "cost.json", "score.json", "report.txt", "page.html", "junit.xml")
LOCK = ".evaluating"


def corpus_of(path, answers, work):
    """The samples (name, path), the index (or None) and the directories the tool must not
    reach."""
    path = Path(path).resolve()
    hidden = []
    if path.is_dir():
        top, index_path = path, path / corpus_layout.INDEX
    elif path.suffix == ".json":
        top, index_path = path.parent, path
    elif zipfile.is_zipfile(path):
        top, index_path = work / "corpus", None
        with zipfile.ZipFile(path) as archive:
            archive.extractall(top, [n for n in archive.namelist()
                                     if n.startswith(f"{corpus_layout.SAMPLES}/")])
        hidden.append(path.parent)
    else:
        raise Refused(f"{path}: neither a corpus directory, an index nor a samples.zip")
    hidden.append(top)
    if answers:
        answers = Path(answers).resolve()
        hidden.append(answers.parent)
        if zipfile.is_zipfile(answers):
            with zipfile.ZipFile(answers) as archive:
                archive.extractall(work / "answers")
            index_path = work / "answers" / corpus_layout.INDEX
        else:
            index_path = answers
    if index_path is not None and not index_path.exists():
        index_path = None
    samples = sorted((top / corpus_layout.SAMPLES).glob(f"*{corpus_layout.SAMPLE_SUFFIX}"))
    if not samples:
        raise Refused(f"{path}: no samples in it")
    return samples, index_path, hidden


def findings_of(output, sample, names):
    """Each (executable, string) the tool printed, for sample where it names none: a line is a
    JSON object, a path of one of names, a TAB and the string, or else a string whole."""
    lines = output.decode("utf-8", "surrogateescape").split("\n")
    if lines[-1] == "":
        lines.pop()  # what follows the last line's end
    # Lines end at a line feed (with a CR before it, from Windows) and nowhere else: a string
    # may hold a form feed, U+2028 or U+0085 as the tool found it.
    for line in (line.removesuffix("\r") for line in lines):
        if line.startswith("{"):
            try:
                finding = json.loads(line)
                yield Path(str(finding.get("executable") or sample)).name, str(finding["string"])
                continue
            except (ValueError, KeyError, TypeError, AttributeError):
                pass
        where, tab, string = line.partition("\t")
        if tab and PurePosixPath(where.replace("\\", "/")).name in names:
            yield PurePosixPath(where.replace("\\", "/")).name, string
        elif line:
            yield sample, line


def commands(command, samples, staging, isolated, hidden):
    """Each run to make: its sample's name (None for a run of all) and its command line."""
    def filled(inside, one):
        return [arg.replace("{samples}", inside).replace("{sample}", f"{inside}/{one}")
                for arg in command]
    if any("{samples}" in arg for arg in command):
        directory = staging / "all"
        directory.mkdir()
        for sample in samples:
            shutil.copyfile(sample, directory / sample.name)
        inside = sandbox.SAMPLES_INSIDE if isolated else str(directory)
        return [(None, sandbox.sandbox(directory, hidden, isolated) + filled(inside, ""))]
    runs = []
    for number, sample in enumerate(samples):
        directory = staging / str(number)
        directory.mkdir()
        shutil.copyfile(sample, directory / sample.name)
        inside = sandbox.SAMPLES_INSIDE if isolated else str(directory)
        runs.append((sample.name, sandbox.sandbox(directory, hidden, isolated)
                     + filled(inside, sample.name)))
    return runs


def progress(done, total, failed, started):
    if sys.stderr.isatty():
        left = (time.monotonic() - started) / done * (total - done) if done else 0
        print(f"\r{done} of {total} samples, {failed} failed, about {left:.0f} s left ",
              end="", file=sys.stderr, flush=True)


def cost_summary(runs, isolated):
    """The tool's cost: seconds and peak memory a run, median and worst, and how runs ended."""
    walls = [r["wall"] for r in runs]
    peaks = [r["peak_kb"] for r in runs]
    ends = {end: sum(1 for r in runs if r["end"] == end)
            for end in (sandbox.TIMED_OUT, sandbox.CRASHED, sandbox.MEMORY)}
    return {"runs": len(runs), "isolation": "bubblewrap" if isolated else "off",
            "seconds_median": statistics.median(walls), "seconds_worst": max(walls),
            "cpu_seconds": round(sum(r["cpu"] for r in runs), 3),
            "peak_kb_median": statistics.median(peaks), "peak_kb_worst": max(peaks),
            "timed_out": ends[sandbox.TIMED_OUT], "crashed": ends[sandbox.CRASHED],
            "memory_killed": ends[sandbox.MEMORY]}


def evaluate(args, work):
    samples, index_path, hidden = corpus_of(args.corpus, args.answers, work)
    output = Path(args.output)
    output.mkdir(parents=True, exist_ok=True)
    # One evaluation at a time writes into a directory: two would mix their files.
    lock = open(output / LOCK, "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        raise Refused(f"another evaluation is writing into {output}; wait for it, or give "
                      "another --output") from None
    with lock:
        run_all(args, samples, index_path, hidden, work, output)


def run_all(args, samples, index_path, hidden, work, output):
    """The runs, and what they come to, written into output."""
    # What an evaluation before this one wrote there would stand beside this one's for what it
    # is not: a score of other findings, or the standard error of other runs.
    shutil.rmtree(output / "stderr", ignore_errors=True)
    for name in OUTPUTS:
        (output / name).unlink(missing_ok=True)
    (output / "stderr").mkdir(parents=True)
    staging = work / "staging"
    staging.mkdir()
    runs = commands(args.command, samples, staging, not args.no_isolation,
                    hidden + [work, output.resolve()])
    started, results, failed = time.monotonic(), {}, 0
    names = {sample.name for sample in samples}

    def one(entry):
        name, command = entry
        label = name or "all"
        with tempfile.TemporaryFile() as out, open(output / "stderr" / f"{label}.txt", "wb") as err:
            outcome = sandbox.run(command, args.timeout, args.memory * 1024 * 1024, out, err)
            out.seek(0)
            return label, outcome, list(findings_of(out.read(), name or "", names))
    # The findings are written beside the work and moved into output whole: a run stopped
    # halfway leaves none that could be taken for all of them.
    with ThreadPoolExecutor(args.jobs) as pool, \
            open(work / "findings.jsonl", "w", encoding="utf-8") as findings:
        try:
            for done, (label, outcome, found) in enumerate(pool.map(one, runs), 1):
                results[label] = outcome
                failed += outcome["end"] != sandbox.FINISHED
                for executable, string in found:
                    findings.write(json.dumps({"executable": executable, "string": string})
                                   + "\n")
                progress(done, len(runs), failed, started)
        except KeyboardInterrupt:
            # Ctrl-C reaches this process alone, as each run has a session of its own: the
            # runs going are stopped, with all they started, and those not begun never are.
            sandbox.STOP.set()
            pool.shutdown(cancel_futures=True)
            raise
    shutil.move(work / "findings.jsonl", output / "findings.jsonl")
    if sys.stderr.isatty():
        print(file=sys.stderr)
    cost = {**cost_summary(list(results.values()), not args.no_isolation), "by_run": results}
    (output / "cost.json").write_text(json.dumps(cost, indent=1) + "\n", encoding="utf-8")
    summary = (f"{args.name}: {len(runs)} runs, {failed} failed "
               f"({cost['timed_out']} timed out, {cost['memory_killed']} over memory, "
               f"{cost['crashed']} crashed), in {time.monotonic() - started:.1f} s")
    if index_path is not None:
        members = index.read_index(index_path)
        with open(output / "findings.jsonl", encoding="utf-8") as findings:
            result = score(members, ((f["executable"], f["string"]) for f in map(
                json.loads, findings)), index.Resolver(members, index_path))
        (output / "score.json").write_text(json.dumps(result, ensure_ascii=False, indent=1)
                                           + "\n", encoding="utf-8")
        (output / "report.txt").write_text(
            "\n".join([*text_report(result), "", *cost_lines(cost)]) + "\n", encoding="utf-8")
        page.write(output / "page.html", {args.name: result}, {args.name: cost})
        junit.write(output / "junit.xml", args.name, result, results)
        summary += f"; {result['found']} of {result['findable']} found"
    print(summary)
