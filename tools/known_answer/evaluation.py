"""A tool's evaluation: its runs over every sample of a corpus, isolated, timed and bounded
(sandbox), what it prints read as findings by the scorer's reader, and their score, report, page
and JUnit XML written into one output directory."""

import contextlib
import fcntl
import heapq
import json
import math
import ntpath
import os
import shutil
import statistics
import sys
import tempfile
import time
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import NamedTuple

from known_answer import command, corpus_layout, junit, sandbox, shards
from known_answer.files import Refused, move_whole, write_whole
from known_answer.scoring import index, page
from known_answer.scoring.findings import printable, read_findings
from known_answer.scoring.report import cost_lines, text_report, unknown_lines
from known_answer.scoring.result import score

# The files an evaluation writes into its output directory, beside stderr/, and the lock that
# one evaluation at a time holds on it.
OUTPUTS = ("findings.jsonl", "refused.txt", "cost.json", "score.json", "report.txt",
           "page.html", "junit.xml", "shard.json")
LOCK = ".evaluating"
# How many of the lines of a tool's output that are no findings are kept, to be shown; the
# rest are counted.
REFUSED_KEPT = 20
# The bytes of each run's standard error kept in stderr/, so that the output stays bounded
# however many runs write up to --max-output there; the rest are counted.
STDERR_KEPT = 1 << 20


class Refusals(list):
    """The first REFUSED_KEPT lines that say why a line is no finding, and the count of all."""

    def __init__(self):
        super().__init__()
        self.count = 0

    def append(self, line):
        self.count += 1
        if len(self) < REFUSED_KEPT:
            super().append(line)


def corpus_of(path, answers, work):
    """The samples, the index (or None), the corpus's identity (its index's sha256, or None),
    the places a tool must not reach (the corpus's, the answers', the index's) and those of them
    that hold answers. A samples.zip's samples and the answers of an answers.zip are unpacked
    into work, which is this process's own."""
    path = Path(path).resolve()
    if path.is_dir():
        top, index_path = path, path / corpus_layout.INDEX
        secret = [top]
    elif path.suffix == ".json":
        top, index_path = path.parent, path
        secret = [top]
    elif zipfile.is_zipfile(path):
        top, index_path = work / "corpus", None
        with zipfile.ZipFile(path) as archive:
            archive.extractall(top, [n for n in archive.namelist()
                                     if n.startswith(f"{corpus_layout.SAMPLES}/")])
        # Its answers, where they are kept beside it, in whatever form the corpus writer left
        # them there; its samples too, which are no answers but no run's own either.
        secret = [path.with_name(name) for name in (
            corpus_layout.ANSWERS_ZIP, corpus_layout.ANSWERS, corpus_layout.INDEX)]
    else:
        raise Refused(f"{path}: neither a corpus directory, an index nor a samples.zip")
    hidden = [path, top, *secret]
    if path.suffix == ".zip":
        hidden.append(path.with_name(corpus_layout.SAMPLES))
    if answers:
        answers = Path(answers).resolve()
        secret.append(answers)
        index_path = answers_index(answers, path, work)
    if index_path is not None:
        hidden.append(index_path)
        if not index_path.exists():
            index_path = None
    samples = sorted((top / corpus_layout.SAMPLES).glob(f"*{corpus_layout.SAMPLE_SUFFIX}"))
    if not samples:
        raise Refused(f"{path}: no samples in it")
    identity = index.corpus_identity(index_path) if index_path else None
    return samples, index_path, identity, [str(p) for p in dict.fromkeys(hidden + secret)], \
        [str(p) for p in secret], top


def answers_index(answers, corpus, work):
    """The index that --answers gives (an answers.zip, unpacked into work, or an index), read
    once here so that answers that cannot be scored against are refused before any run, not
    found wanting after them all."""
    if answers == corpus:
        raise Refused(f"--answers {answers}: the samples themselves, which hold no answers")
    if not answers.is_file():
        raise Refused(f"--answers {answers}: no such file")
    if zipfile.is_zipfile(answers):
        with zipfile.ZipFile(answers) as archive:
            if corpus_layout.INDEX not in archive.namelist():
                raise Refused(f"--answers {answers}: holds no {corpus_layout.INDEX}")
            archive.extractall(work / "answers")
        index_path = work / "answers" / corpus_layout.INDEX
    else:
        index_path = answers
    index.read_index(index_path)
    return index_path


def refusal_of_options(args):
    """Why the options cannot be taken, in one line, or None: checked before any sample."""
    if not any("{sample}" in arg or "{samples}" in arg for arg in args.command):
        return ("the command names no {sample} or {samples}: the tool would be given no "
                "sample (write {sample} where its path goes)")
    if sandbox.program_of(args.command) is None:
        return f"{args.command[0]}: no such program (not a file, nor on PATH)"
    if not (math.isfinite(args.timeout) and args.timeout > 0):
        return f"--timeout {args.timeout}: seconds a run must be a number above 0"
    all_at_once = any("{samples}" in arg for arg in args.command)
    if args.batch is not None and not all_at_once:
        return ("--batch runs several samples at a time, in the directory {samples} names: the "
                "command names no {samples}")
    if args.shard and all_at_once and args.batch is None:
        return ("--shard cuts the samples into slices, and {samples} alone runs them all at "
                "once: give --batch M, or {sample}")
    if args.shard and args.answers:
        return ("--shard writes no score, so takes no --answers: give them to tools/merge.py, "
                "which scores the shards")
    for option, value in (("--memory", args.memory), ("--jobs", args.jobs),
                          ("--max-output", args.max_output),
                          ("--batch", 1 if args.batch is None else args.batch)):
        if value < 1:
            return f"{option} {value}: must be 1 or more"
    return None


def output_refusal(output, tops, what="the corpus's"):
    """Why output cannot be written into, or None. An evaluation removes what an evaluation
    before it wrote there, so it writes only into a directory that is new, empty or an
    evaluation's own (which holds its lock file): never over a user's files, and never within
    or over one of tops, what it reads (what, as the refusal names them)."""
    if output.exists() and not output.is_dir():
        return f"--output {output}: a file, not a directory"
    for top in tops:
        if output == top or output.is_relative_to(top) or top.is_relative_to(output):
            return f"--output {output}: {what} own directory, or one that holds it"
    if output.is_dir() and not (output / LOCK).exists() and any(output.iterdir()):
        return (f"--output {output}: a directory of other files, not an evaluation's: give a "
                "new or empty directory")
    return None


def exposure(args, secret, masked):
    """Why what the tool is given to read (the files its command names, --allow, --overlay)
    would bring it answers, or None: a place that is, lies within or holds one of secret, or
    that holds, anywhere under it, a file or directory by a name that known answers are kept
    under (corpus_layout.answer_names), what is masked aside. Refused, not masked: answers
    there may be of another corpus, or its build, which this one cannot name."""
    given = [*((p, f"{p}, which the command names") for p in sandbox.binds_of(args.command, ())),
             *((p, f"--allow {p}") for p in sandbox.binds_of((), args.allow)),
             *((p, f"--overlay {p}") for p in sandbox.binds_of((), args.overlay))]
    for place, what in given:
        for kept in secret:
            if sandbox.within(place, [kept]):
                return f"{what}: lies within {kept}, which holds answers; give what holds none"
            if sandbox.within(kept, [place]):
                return f"{what}: holds {kept}, which holds answers; give what holds none"
        if found := answers_under(place, masked):
            return (f"{what}: {'is' if found == place else f'holds {found},'} where known "
                    "answers are kept; give what holds none")
    return None


def answers_under(place, masked):
    """The first file or directory at or under place named as known answers are, those within
    masked passed over; or None."""
    names = corpus_layout.answer_names()
    if Path(place).name in names:
        return place
    for root, directories, files in os.walk(place):
        directories[:] = sorted(name for name in directories
                                if not sandbox.within(os.path.join(root, name), masked))
        for name in sorted(directories + files):
            if name in names and not sandbox.within(os.path.join(root, name), masked):
                return os.path.join(root, name)
    return None


def tool_name(command):
    """The tool's own file name: of the first file its command names after its program (the
    script an interpreter runs), or else of the program."""
    for argument in command[1:]:
        if "{sample" not in argument and Path(argument).is_file():
            return Path(argument).name
    return Path(command[0]).name


class Planned(NamedTuple):
    """A run to make: its label (its sample's file name, "all", or its batch's), the one sample
    of a run a sample, the file names of the samples of a run of several, and its sandbox.Run."""
    label: str
    sample: str | None
    batch: frozenset | None
    run: sandbox.Run


def batch_label(batch):
    """A batch's label, by its first sample: the same whichever shard the batch is in."""
    return f"batch-from-{batch[0].name}"


def runs_of(command, samples, batch, staging, isolated, allowed, overlaid, hidden, passed):
    """Each run to make, as Planned: one a sample; or, where the command names {samples}, one
    of them all, or one a batch of at most batch samples, in their order."""
    def planned(number, label, group, one):
        directory = staging / str(number)
        directory.mkdir()
        for sample in group:
            shutil.copyfile(sample, directory / sample.name)
        inside = sandbox.SAMPLES_INSIDE if isolated else str(directory)
        filled = [arg.replace("{samples}", inside).replace("{sample}", f"{inside}/{one}")
                  for arg in command]
        return Planned(label, one or None, None if one else frozenset(s.name for s in group),
                       sandbox.Run(filled, directory, isolated, allowed, overlaid, hidden, passed))
    if not any("{samples}" in arg for arg in command):
        return [planned(number, sample.name, [sample], sample.name)
                for number, sample in enumerate(samples)]
    if batch is None:
        return [planned(0, "all", samples, "")]
    groups = [samples[start:start + batch] for start in range(0, len(samples), batch)]
    return [planned(number, batch_label(group), group, "") for number, group in enumerate(groups)]


def progress(done, total, failed, started):
    if sys.stderr.isatty():
        left = (time.monotonic() - started) / done * (total - done) if done else 0
        print(f"\r{done} of {total} samples, {failed} failed, about {left:.0f} s left ",
              end="", file=sys.stderr, flush=True)


def machine_facts(isolated):
    """How this machine ran the tool: isolated or not, and how it kept the limits."""
    return {"isolation": "bubblewrap" if isolated else "off",
            "memory_limit": sandbox.memory_kept(), "task_limit": sandbox.tasks_kept()}


def cost_summary(runs, facts, refused):
    """The tool's cost: seconds and peak memory a run, median and worst (and, for runs of a
    batch of samples each, the batch's size and the seconds a sample), how runs ended, how the
    memory limit was kept (facts, as machine_facts), and what of the output was cut or
    refused."""
    walls = [r["wall"] for r in runs]
    peaks = [r["peak_kb"] for r in runs]
    ends = {end: sum(1 for r in runs if r["end"] == end) for end in sandbox.UNFINISHED}
    batched = [r for r in runs if "samples" in r]
    a_sample = {"batch": max(len(r["samples"]) for r in batched),
                "seconds_a_sample": round(sum(r["wall"] for r in batched)
                                          / sum(len(r["samples"]) for r in batched), 3)
                } if batched else {}
    return {"runs": len(runs), **facts, **a_sample,
            "tasks_bounded": sum(1 for r in runs if r["tasks_bounded"]),
            "seconds_median": statistics.median(walls), "seconds_worst": max(walls),
            "cpu_seconds": round(sum(r["cpu"] for r in runs), 3),
            "peak_kb_median": statistics.median(peaks), "peak_kb_worst": max(peaks),
            "timed_out": ends[sandbox.TIMED_OUT], "crashed": ends[sandbox.CRASHED],
            "memory_killed": ends[sandbox.MEMORY], "failed": ends[sandbox.FAILED],
            "output_cut": sum(1 for r in runs if r["cut"]), "lines_refused": refused}


def evaluate(args, work):
    samples, index_path, identity, hidden, secret, top = corpus_of(args.corpus, args.answers,
                                                                   work)
    output = Path(args.output).resolve()
    if why := output_refusal(output, [top]):
        raise Refused(why)
    # The output holds the findings and, once scored, the answers; it need not exist yet.
    if why := exposure(args, [p for p in secret if os.path.exists(p)] + [str(output)],
                       hidden + [str(work)]):
        raise Refused(why)
    shard, every = None, frozenset(sample.name for sample in samples)
    if args.shard:
        shard = shards.document(args, samples)
        samples = [sample for sample in samples if shards.takes(sample.name, args.shard)]
    with writing_into(output):
        masked = [*hidden, str(work), str(output),
                  *sandbox.sockets_within(sandbox.binds_of((), args.allow + args.overlay))]
        run_all(args, samples, every, index_path, identity, masked, work, output, shard)


@contextlib.contextmanager
def writing_into(output):
    """Holds output for one evaluation (or merge) alone, what one before it wrote there
    removed: it would stand beside this one's for what it is not, a score of other findings or
    the standard error of other runs."""
    output.mkdir(parents=True, exist_ok=True)
    # One evaluation at a time writes into a directory: two would mix their files.
    with open(output / LOCK, "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Refused(f"another evaluation is writing into {output}; wait for it, or give "
                          "another --output") from None
        shutil.rmtree(output / "stderr", ignore_errors=True)
        for name in OUTPUTS:
            (output / name).unlink(missing_ok=True)
        (output / "stderr").mkdir(parents=True)
        yield


def merge(args, work):
    """The shards of args.shards merged into args.output, as one evaluation of them all would
    have written it: the findings, the refusals and each run's standard error in their runs'
    order (runs_order), and the cost, the score, the report, the page and the JUnit XML of
    them."""
    started = time.monotonic()
    found = shards.read(args.shards)
    output = Path(args.output).resolve()
    if why := output_refusal(output, [directory for directory, _ in found], "a shard's"):
        raise Refused(why)
    index_path = answers_index(Path(args.answers).resolve(), None, work) if args.answers \
        else None
    identity = index.corpus_identity(index_path) if index_path else None
    name = args.name or found[0][1]["name"]
    order = runs_order(found)
    with writing_into(output):
        # Each shard's findings lie in its runs' order: merged, they lie in the corpus's.
        with contextlib.ExitStack() as opened, open(work / "findings.jsonl", "wb") as findings:
            files = [opened.enter_context(open(directory / "findings.jsonl", "rb"))
                     for directory, _ in found]
            findings.writelines(line for _, line in heapq.merge(
                *(ranked_lines(file, order) for file in files), key=lambda pair: pair[0]))
        move_whole(work / "findings.jsonl", output / "findings.jsonl")
        for directory, _ in found:
            for errors in (directory / "stderr").glob("*.txt"):
                shutil.copyfile(errors, output / "stderr" / errors.name)
        refused = sorted((tuple(pair) for _, shard in found for pair in shard["refused"]),
                         key=lambda pair: order.get(pair[0], -1))[:REFUSED_KEPT]
        write_refused(output, refused)
        results = dict(sorted(((label, run) for _, shard in found
                               for label, run in shard["by_run"].items()),
                              key=lambda item: order[item[0]]))
        facts = {key: "; ".join(dict.fromkeys(shard["facts"][key] for _, shard in found))
                 for key in found[0][1]["facts"]}
        conclude(name, output, results, sum(shard["lines_refused"] for _, shard in found),
                 facts, index_path, identity, False, started)


def runs_order(found):
    """The place in the corpus's order of each sample of the shards found, and of each of their
    runs by its label: a batch's, and each of its samples', is its first sample's."""
    order = {sample: number for number, sample in enumerate(sorted(
        sample for _, shard in found for sample in shard["samples"]))}
    for _, shard in found:
        for label, run in shard["by_run"].items():
            for sample in [label, *run.get("samples", ())]:
                order[sample] = order[run.get("samples", [label])[0]]
    return order


def ranked_lines(file, order):
    """Each line of a shard's findings with its run's place in order. A finding that names no
    sample of the corpus takes the place of the one before it: its run's, in its run's turn."""
    place = -1
    for line in file:
        place = order.get(ntpath.basename(json.loads(line)["executable"]), place)
        yield place, line


def keep_errors(err, path):
    """Writes the first STDERR_KEPT bytes of a run's standard error, the file err, into path,
    and how many more there were."""
    err.seek(0)
    kept = err.read(STDERR_KEPT)
    rest = os.fstat(err.fileno()).st_size - len(kept)
    with open(path, "wb") as written:
        written.write(kept)
        if rest > 0:
            written.write(f"\n[{rest} bytes more, not kept]\n".encode())


def read_run(out, planned, every, found):
    """Writes the findings of a run's output file into found, a JSON object a line; the lines
    of it that are none, each as the line that says why. A run of several samples may name
    only its own of every, the corpus's samples by file name: it was given no other, and what
    it says of another sample (one whose own run crashed, say) is no finding of its."""
    out.seek(0)
    said = Refusals()
    name = f"the output of {planned.label}"
    with open(found, "w", encoding="utf-8") as written:
        for executable, string in read_findings(out, name, planned.sample, said):
            named = ntpath.basename(executable)
            if planned.batch is not None and named in every and named not in planned.batch:
                said.append(f"{name}: names {printable(named)}, a sample this run was not given")
                continue
            written.write(json.dumps({"executable": executable, "string": string}) + "\n")
    return said


def run_all(args, samples, every, index_path, identity, hidden, work, output, shard):
    """The runs over samples (of every, the corpus's by file name), and what they come to,
    written into output: a shard's (shard, its document, where it is one) without a score."""
    staging = work / "staging"
    staging.mkdir()
    isolated = not args.no_isolation
    runs = runs_of(args.command, samples, args.batch, staging, isolated, args.allow,
                   args.overlay, hidden, args.env)
    started, results, failed, refused, refused_count = time.monotonic(), {}, 0, [], 0
    memory, ok = args.memory * 1024 * 1024, set(args.ok_status)

    (work / "found").mkdir()

    def one(numbered):
        number, planned = numbered
        found = work / "found" / f"{number}.jsonl"
        with tempfile.TemporaryFile(dir=work) as out, \
                tempfile.TemporaryFile(dir=work) as arguments, \
                tempfile.TemporaryFile(dir=work) as err:
            outcome = sandbox.run(planned.run, args.timeout, memory,
                                  args.max_output * 1024 * 1024, ok, out, err, arguments)
            if planned.batch is not None and planned.label != "all":
                outcome["samples"] = sorted(planned.batch)
            keep_errors(err, output / "stderr" / f"{planned.label}.txt")
            return planned.label, outcome, found, read_run(out, planned, every, found)
    # The findings are written beside the work and moved into output whole: a run stopped
    # halfway leaves none that could be taken for all of them. Each run's are kept in a file
    # of their own until their turn, so that what a tool prints never fills this process.
    with ThreadPoolExecutor(
            args.jobs, initializer=command.leave_stop_signals_to_the_main_thread) as pool, \
            open(work / "findings.jsonl", "wb") as findings:
        try:
            for done, (label, outcome, found, said) in enumerate(
                    pool.map(one, enumerate(runs)), 1):
                results[label] = outcome
                failed += outcome["end"] != sandbox.FINISHED
                refused_count += said.count
                refused += [(label, line) for line in said[:max(0, REFUSED_KEPT - len(refused))]]
                with open(found, "rb") as run_findings:
                    shutil.copyfileobj(run_findings, findings)
                found.unlink()
                progress(done, len(runs), failed, started)
        except KeyboardInterrupt:
            # Each run has a session of its own, which the signal never reached: the runs
            # going are stopped, with all they started, and those not begun never are.
            sandbox.STOP.set()
            pool.shutdown(cancel_futures=True)
            raise
    move_whole(work / "findings.jsonl", output / "findings.jsonl")
    write_refused(output, refused)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    facts = machine_facts(isolated)
    if shard is not None:
        shards.write(output, shard, results, refused, refused_count, facts)
        print(f"{args.name}: shard {args.shard[0]}/{args.shard[1]}, " + (runs_said(
            cost_summary(list(results.values()), facts, refused_count), started, isolated)
            if results else "no sample in it"))
        return
    conclude(args.name, output, results, refused_count, facts, index_path, identity,
             [planned.label for planned in runs] == ["all"], started)


def write_refused(output, refused):
    """refused.txt, of the lines kept that say why a line is no finding (each with its run's
    label), where there are any."""
    if refused:
        write_whole(output / "refused.txt", "".join(f"{line}\n" for _, line in refused).encode(
            "utf-8", errors="surrogateescape"))


def runs_said(cost, started, isolated):
    """What the summary says of the runs."""
    unfinished = sum(cost[key] for key in ("failed", "timed_out", "memory_killed", "crashed"))
    return (f"{cost['runs']} runs, {unfinished} unfinished "
            f"({cost['failed']} failed, {cost['timed_out']} timed out, "
            f"{cost['memory_killed']} over memory, {cost['crashed']} crashed), "
            f"{cost['output_cut']} cut at --max-output, {cost['lines_refused']} lines refused, "
            f"in {time.monotonic() - started:.1f} s"
            + ("" if isolated else "; NOT isolated (--no-isolation)"))


def conclude(name, output, results, refused_count, facts, index_path, identity, one_run,
             started):
    """The cost of the runs (results, each run's by its label) written into output, with the
    score, the report, the page and the JUnit XML where there is an index; the summary said."""
    cost = {**cost_summary(list(results.values()), facts, refused_count), "by_run": results}
    if one_run:
        cost["one_run"] = True
    write_whole(output / "cost.json", json.dumps(cost, indent=1) + "\n")
    summary = f"{name}: " + runs_said(cost, started, facts["isolation"] != "off")
    if index_path is not None:
        result = scored(name, index_path, identity, output, cost)
        summary += f"; {result['found']} of {result['findable']} found"
    print(summary)


def scored(name, index_path, identity, output, cost):
    """The findings in output scored against the index, written there as score.json, the
    report, the page and the JUnit XML; the result."""
    members = index.read_index(index_path)
    with open(output / "findings.jsonl", encoding="utf-8") as written:
        result = score(members, ((f["executable"], f["string"]) for f in map(
            json.loads, written)), index.Resolver(members, index_path))
    result["corpus"] = identity
    write_whole(output / "score.json", json.dumps(result, ensure_ascii=False, indent=1) + "\n")
    unknown = unknown_lines(result)
    for line in unknown:
        print(f"evaluate.py: {line}", file=sys.stderr)
    write_whole(output / "report.txt",
                "\n".join([*text_report(result), *unknown, "", *cost_lines(cost)]) + "\n")
    page.write(output / "page.html", {name: result}, {name: cost})
    junit.write(output / "junit.xml", name, result, cost["by_run"], cost)
    return result
