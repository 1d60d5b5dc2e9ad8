#!/usr/bin/python3
"""tools/evaluate.py on a made-up corpus, with small tools of the test's own: a tool that prints
bare strings, one that prints JSON Lines, one that crashes on one sample only, and six written to
break the sandbox's promises (reading the answers, writing outside its /tmp, opening a socket,
running past the time limit, growing past the memory limit, never exiting and leaving children).
Each is stopped or refused, the run goes on, and the reports say what happened; the JUnit XML is
read back with junitparser, its counts the scorer's; and a samples.zip with its answers apart is
evaluated as the corpus is."""

import fcntl
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

from junitparser import Error, Failure, JUnitXml

from outcome import lacking, run_cases, unequal
from score_test import member

ROOT = Path(__file__).resolve().parents[2]
EVALUATE = ROOT / "tools" / "evaluate.py"
TEXTS = {"gcc-O2-default": "Hello from the hidden data!", "gcc-O2-short": "Hi!",
         "clang-O1-utf8": "Grüße, 世界"}


def corpus(top):
    """A corpus of three samples, each a file of its own name's bytes."""
    (top / "samples").mkdir(parents=True)
    members = []
    for name, text in TEXTS.items():
        data = f"MZ {name}".encode()
        (top / "samples" / f"{name}.exe").write_bytes(data)
        members.append({**member(name, text), "sha256": hashlib.sha256(data).hexdigest()})
    (top / "index.json").write_text(json.dumps({"members": members}), encoding="utf-8")
    return top


def tool(work, name, source):
    path = work / f"{name}.py"
    path.write_text(source, encoding="utf-8")
    return [sys.executable, str(path)]


# Each tool reads the sample's bytes ("MZ <name>") to know which it was given, as a real one would
# read the file; answers to print are its own knowledge of the texts. The samples run in name
# order, and the one that crashes is the first: a crash that stopped the run would lose the rest.
KNOWS = f"import sys, json\nTEXTS = {TEXTS!r}\nname = open(sys.argv[1]).read()[3:]\n"
TOOLS = {
    "bare": KNOWS + "print(TEXTS[name])\n",
    "jsonl": KNOWS + "print(json.dumps({'string': TEXTS[name]}))\n",
    "tabbed": KNOWS + "print(sys.argv[1] + '\\t' + TEXTS[name])\n",
    "crashes": KNOWS + "assert name != 'clang-O1-utf8', 'no'\nprint(TEXTS[name])\n",
    "reads_answers": KNOWS + "import os\nprint(open(os.environ['INDEX']).read()[:40])\n",
    "writes_outside": KNOWS + "import os\nopen(os.environ['OUTSIDE'], 'w').write('x')\n"
                               "open(os.environ['TMPDIR'] + '/inside', 'w').write('x')\n"
                               "print(TEXTS[name])\n",
    "opens_a_socket": KNOWS + "import socket\nsocket.create_connection(('127.0.0.1', "
                              "int(sys.argv[2])), 2)\nprint(TEXTS[name])\n",
    "separators": KNOWS + "sys.stdout.buffer.write((TEXTS[name] + ' \\u2028 \\x0c \\x85 end\\r\\n')"
                          ".encode())\n",
    "waits": "import os, time\nopen(os.environ['PIDS'], 'a').write(f'{os.getpid()}\\n')\n"
             "time.sleep(600)\n",
    "runs_too_long": "import time\ntime.sleep(60)\n",
    "grows": "blocks = []\nwhile True:\n    blocks.append(bytearray(16 << 20))\n",
    # It says on standard output, which it cannot but reach, once its child runs.
    "leaves_children": "import os, time\nif os.fork() == 0:\n    os.setpgid(0, 0)\n"
                       "    time.sleep(600)\nprint('a child started', flush=True)\n"
                       "time.sleep(600)\n",
}


def evaluate(work, corpus_path, command, *options, env=None):
    result = subprocess.run([sys.executable, EVALUATE, str(corpus_path), "--output",
                             str(work / "out"), "--timeout", "2", "--memory", "200", *options,
                             "--", *command], capture_output=True, text=True, env=env)
    out = work / "out"
    read = (lambda name: json.loads((out / name).read_text("utf-8"))
            if (out / name).exists() else None)
    return result, read("score.json"), read("cost.json"), out


def recorded(path):
    """The process ids a tool wrote, a line each, into path."""
    return [int(pid) for pid in path.read_text().split()] if path.exists() else []


def alive(pids):
    """Those of pids that still run (a zombie has ended)."""
    return [pid for pid in pids if Path(f"/proc/{pid}").exists()
            and "Z" not in Path(f"/proc/{pid}/stat").read_text().split(")")[1][:3]]


def running(script):
    """The processes whose command line names script."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and str(script).encode() in (entry / "cmdline").read_bytes():
                found.append(int(entry.name))
        except OSError:
            continue
    return alive(found)


def ends(cost):
    return sorted({run["end"] for run in cost["by_run"].values()}) if cost else None


def cases():
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        top = corpus(work / "corpus")
        outside = work / "outside.txt"
        env = {"INDEX": str(top / "index.json"), "OUTSIDE": str(outside),
               "PIDS": str(work / "pids"), "PATH": "/usr/bin:/bin"}
        for name, wanted_found in (("bare", 3), ("jsonl", 3), ("tabbed", 3)):
            result, scored, cost, out = evaluate(work, top, [*tool(work, name, TOOLS[name]),
                                                             "{sample}"], env=env)
            problems = unequal(f"the status ({result.stderr})", result.returncode, 0)
            if scored:
                problems += unequal("found", scored["found"], wanted_found)
                xml = JUnitXml.fromfile(str(out / "junit.xml"))
                cases_ = [case for suite in xml for case in suite]
                problems += unequal("the JUnit test cases, and their failures and errors", (
                    len(cases_), sum(1 for c in cases_ if any(isinstance(r, Failure)
                                                                for r in c.result))),
                    (len(scored["members"]), scored["within"] + scored["split"]
                     + scored["missed"]))
                problems += lacking("the report", (out / "report.txt").read_text("utf-8"),
                                    "isolated with bubblewrap")
            yield f"a tool that prints {name} strings: each finding its sample's", problems
        compared = subprocess.run([sys.executable, ROOT / "tools" / "compare.py",
                                   top / "index.json", f"tabbed={out}", "--html",
                                   work / "compared.html"], capture_output=True, text=True)
        shown = (work / "compared.html").read_text("utf-8") if compared.returncode == 0 else ""
        yield "an evaluation's directory compared: its cost a sample beside its score", (
            unequal(f"the status ({compared.stderr})", compared.returncode, 0)
            + lacking("the table", compared.stdout, "s a sample   peak MiB  unfinished")
            + lacking("the table", compared.stdout, "tabbed")
            + lacking("the page", shown, "<th>s a sample</th>")
            + lacking("the page", shown, "isolated with bubblewrap")
            + lacking("the evaluation's own page", (out / "page.html").read_text("utf-8"),
                      "isolated with bubblewrap"))

        result, scored, cost, out = evaluate(work, top, [*tool(work, "c", TOOLS["crashes"]),
                                                         "{sample}"], env=env)
        xml = JUnitXml.fromfile(str(out / "junit.xml")) if (out / "junit.xml").exists() else []
        errors = [case.name for suite in xml for case in suite
                  if any(isinstance(r, Error) for r in case.result)]
        yield "a tool that crashes on one sample: the others scored, that one an error", (
            unequal(f"the status ({result.stderr})", result.returncode, 0)
            + unequal("found", scored and scored["found"], 2)
            + unequal("the JUnit errors", errors, ["clang-O1-utf8"])
            + unequal("the runs' ends", ends(cost), ["crashed", "finished"]))

        result, scored, cost, out = evaluate(work, top, [*tool(work, "r", TOOLS["reads_answers"]),
                                                         "{sample}"], env=env)
        yield "a tool that reads the index beside the samples: it is not there", (
            unequal("the runs' ends", ends(cost), ["crashed"])
            + lacking("its standard error", (out / "stderr" / "gcc-O2-default.exe.txt")
                      .read_text("utf-8"),
                      f"No such file or directory: '{top / 'index.json'}'"))

        result, scored, cost, out = evaluate(work, top, [*tool(work, "w", TOOLS["writes_outside"]),
                                                         "{sample}"], env=env)
        yield "a tool that writes outside its temporary directory: refused, nothing written", (
            unequal("the runs' ends", ends(cost), ["crashed"])
            + unequal("the file outside", outside.exists(), False)
            + lacking("its standard error", (out / "stderr" / "gcc-O2-default.exe.txt")
                      .read_text("utf-8"), "Read-only file system"))

        with __import__("socket").socket() as server:
            server.bind(("127.0.0.1", 0))
            server.listen()
            port = str(server.getsockname()[1])
            result, scored, cost, out = evaluate(
                work, top, [*tool(work, "s", TOOLS["opens_a_socket"]), "{sample}", port], env=env)
        yield "a tool that opens a socket to this machine: refused, no network", (
            unequal("the runs' ends", ends(cost), ["crashed"])
            + unequal("found", scored and scored["found"], 0))

        started = time.monotonic()
        result, scored, cost, out = evaluate(work, top, [*tool(work, "t", TOOLS["runs_too_long"]),
                                                         "{sample}"], "--jobs", "3", env=env)
        yield "a tool that runs past the time limit: stopped at it, each run", (
            unequal("the runs' ends", ends(cost), ["timed out"])
            + ([] if time.monotonic() - started < 20 else ["the runs were not stopped at 2 s"])
            + lacking("the report", (out / "report.txt").read_text("utf-8"), "3 timed out"))

        result, scored, cost, out = evaluate(work, top, [*tool(work, "g", TOOLS["grows"]),
                                                         "{sample}"], env=env)
        yield "a tool that grows past the memory limit: killed at it", (
            unequal("the runs' ends", ends(cost), ["killed by the memory limit"]))

        result, scored, cost, out = evaluate(
            work, top, [*tool(work, "l", TOOLS["leaves_children"]), "{sample}"], env=env)
        said = (out / "findings.jsonl").read_text("utf-8")
        yield "a tool that never exits and leaves children: stopped, children and all", (
            unequal("the runs' ends", ends(cost), ["timed out"])
            + unequal("the runs that said their child started", said.count("a child started"),
                      len(TEXTS))
            + unequal("processes of it left alive", running(work / "l.py"), []))

        result, scored, cost, out = evaluate(work, top, [*tool(work, "p", TOOLS["separators"]),
                                                         "{sample}"], env=env)
        written = [json.loads(line)["string"]
                   for line in (out / "findings.jsonl").read_text("utf-8").splitlines()]
        yield "a string that holds U+2028, a form feed and U+0085: one finding whole", (
            unequal("the findings", sorted(written),
                    sorted(f"{text} \u2028 \x0c \x85 end" for text in TEXTS.values())))

        (work / "pids").unlink(missing_ok=True)
        stopped = subprocess.Popen([sys.executable, EVALUATE, str(top), "--output",
                                    str(work / "stopped"), "--jobs", "1", "--no-isolation",
                                    "--", *tool(work, "x", TOOLS["waits"]), "{sample}"],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Ctrl-C once the first run has begun, as it says.
        while not (work / "pids").exists() and stopped.poll() is None:
            time.sleep(0.01)
        stopped.send_signal(signal.SIGINT)
        try:
            status = stopped.wait(30)
        except subprocess.TimeoutExpired:
            stopped.kill()
            status = "still running 30 s after Ctrl-C"
        pids = recorded(work / "pids")
        yield "Ctrl-C halfway: the run going is stopped, no other begins, no findings left", (
            unequal("the status", status, 130)
            + unequal("the runs begun", len(pids), 1)
            + unequal("runs left alive", alive(pids), [])
            + unequal("findings written", (work / "stopped" / "findings.jsonl").exists(), False))

        with open(work / "locked.lock", "w") as held:
            (work / "locked").mkdir()
            os.link(work / "locked.lock", work / "locked" / ".evaluating")
            fcntl.flock(held, fcntl.LOCK_EX)
            result = subprocess.run([sys.executable, EVALUATE, str(top), "--output",
                                     str(work / "locked"), "--", "true", "{sample}"],
                                    capture_output=True, text=True, env=env)
        yield "an evaluation into a directory another is writing: refused in one line", (
            unequal("the status", result.returncode, 2)
            + lacking("what it says", result.stderr, "another evaluation is writing into")
            + unequal("what it wrote", sorted(p.name for p in (work / "locked").iterdir()),
                      [".evaluating"]))

        # Isolation off, said so: the tool that reads the index then can.
        result, scored, cost, out = evaluate(work, top, [*tool(work, "r", TOOLS["reads_answers"]),
                                                         "{sample}"], "--no-isolation", env=env)
        yield "--no-isolation: the sandbox is off, and the report says so", (
            unequal("the runs' ends", ends(cost), ["finished"])
            + lacking("the report", (out / "report.txt").read_text("utf-8"),
                      "NOT isolated (--no-isolation)"))

        held = work / "held"
        held.mkdir()
        with zipfile.ZipFile(held / "samples.zip", "w") as archive:
            for sample in (top / "samples").iterdir():
                archive.write(sample, f"samples/{sample.name}")
        (work / "kept").mkdir()
        shutil.copyfile(top / "index.json", work / "kept" / "index.json")
        result, scored, cost, out = evaluate(work, held / "samples.zip",
                                             [*tool(work, "b", TOOLS["bare"]), "{sample}"],
                                             "--answers", str(work / "kept" / "index.json"),
                                             env=env)
        yield "a samples.zip with its answers apart: scored as the corpus", (
            unequal(f"the status ({result.stderr})", result.returncode, 0)
            + unequal("found", scored and scored["found"], 3))
        result, scored, cost, out = evaluate(work, held / "samples.zip",
                                             [*tool(work, "b", TOOLS["bare"]), "{sample}"],
                                             env=env)
        written = (out / "findings.jsonl").read_text("utf-8").splitlines()
        yield "a samples.zip with no answers: the findings alone, each its sample's", (
            unequal(f"the status ({result.stderr})", result.returncode, 0)
            + unequal("a score written", scored, None)
            + unequal("the findings", sorted(json.loads(line)["executable"] for line in written),
                      sorted(f"{name}.exe" for name in TEXTS)))


if __name__ == "__main__":
    sys.exit(run_cases(cases()))
