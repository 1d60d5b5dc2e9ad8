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
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

from junitparser import Error, Failure, JUnitXml

from outcome import Skipped, lacking, run_cases, unequal
from score_test import member

ROOT = Path(__file__).resolve().parents[2]
EVALUATE = ROOT / "tools" / "evaluate.py"
TEXTS = {"gcc-O2-default": "Hello from the hidden data!", "gcc-O2-short": "Hi!",
         "clang-O1-utf8": "Grüße, 世界"}


def corpus(top, texts=TEXTS):
    """A corpus of a sample a text (by default three), each a file of its own name's bytes."""
    (top / "samples").mkdir(parents=True)
    members = []
    for name, text in texts.items():
        data = f"MZ {name}".encode()
        (top / "samples" / f"{name}.exe").write_bytes(data)
        members.append({**member(name, text), "sha256": hashlib.sha256(data).hexdigest()})
    (top / "index.json").write_text(json.dumps({"members": members}), encoding="utf-8")
    return top


def tool(work, name, source):
    """The command that runs source, kept in work's tools/: a directory apart from the corpus,
    which the sandbox lets the tool read, as the directory of its own script."""
    path = work / "tools" / f"{name}.py"
    path.parent.mkdir(exist_ok=True)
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
    # Each of these says what it could reach, as findings, and the test reads them back.
    "reads_cmdline": "print(open('/proc/1/cmdline').read().replace('\\0', ' '))\n",
    "reads_environ": "print(open('/proc/1/environ').read().replace('\\0', '\\n'))\n",
    "lists_environment": "import os\nprint(*sorted(os.environ), sep='\\n')\n",
    "lists_descriptors": "import os\nfor fd in range(3, 1024):\n    try:\n        os.fstat(fd)\n"
                         "        print('open', fd)\n    except OSError:\n        pass\n",
    "dials_a_unix_socket": "import socket, sys\ns = socket.socket(socket.AF_UNIX)\n"
                           "s.connect(sys.argv[2])\nprint('connected')\n",
    "reads_answers_beside": "import os, sys\nbeside = os.path.dirname(os.path.abspath(__file__))\n"
                            "for name in ('answers.zip', 'index.json', 'answers/a.json'):\n"
                            "    try:\n        open(os.path.join(beside, name), 'rb').read()\n"
                            "        print('read', name)\n    except OSError as error:\n"
                            "        print(name, 'is out of reach', file=sys.stderr)\n",
    "thread_allocates": "import subprocess, sys, threading\n"
                        "child = 'a = bytearray(400 << 20)\\nimport time\\ntime.sleep(5)'\n"
                        "t = threading.Thread(target=subprocess.run, args=([sys.executable, '-c', "
                        "child],))\nt.start()\nt.join()\n",
    # Python ignores SIGXFSZ: a write past the bound fails, and the tool goes on.
    "writes_a_file": "import os, sys\ntry:\n"
                     "    with open(os.environ['TMPDIR'] + '/file', 'wb') as f:\n"
                     "        f.write(bytes(int(sys.argv[2]) << 20))\n"
                     "except OSError as error:\n    print(error.strerror)\n",
    "fills_tmpfs": "import os\nwith open(os.environ['TMPDIR'] + '/fill', 'wb') as f:\n"
                   "    for _ in range(600):\n        f.write(bytes(1 << 20))\n",
    "burns_a_second": "import time\nstart = time.process_time()\n"
                      "while time.process_time() - start < 1:\n    pass\n",
    # Threads until it is refused one, each waiting: how many it had, as its finding.
    "starts_threads": "import threading\nstop = threading.Event()\nstarted = 0\ntry:\n"
                      "    for _ in range(4000):\n"
                      "        threading.Thread(target=stop.wait, daemon=True).start()\n"
                      "        started += 1\nexcept RuntimeError:\n    pass\n"
                      "print(started)\nstop.set()\n",
    "sizes_its_tmpfs": "import os\nfor place in ('/tmp', '/mnt', '/dev/shm'):\n"
                       "    found = os.statvfs(place)\n"
                       "    print(place, found.f_blocks * found.f_frsize >> 20)\n",
    # 240 MB in two tmpfs mounts, each below its own bound, held for a while.
    "fills_two_tmpfs": "import time\nfor place in ('/tmp', '/mnt'):\n"
                       "    with open(place + '/fill', 'wb') as f:\n"
                       "        for _ in range(120):\n            f.write(bytes(1 << 20))\n"
                       "time.sleep(5)\n",
    "floods": "import sys\nline = b'x' * 1023 + b'\\n'\nwhile True:\n"
              "    sys.stdout.buffer.write(line * 1024)\n",
    "prints_200_kb": KNOWS + "for i in range(2000):\n    print(f'{i:04} ' + 'x' * 95)\n",
    "complains": "import sys\nsys.stderr.write('complaint ' * (1 << 19))\n",
    "long_line": "import sys\nsys.stdout.write('y' * (3 << 20) + '\\nafter the long line\\n')\n",
    "bad_json": KNOWS + "print('{\"string\": ' + '[' * 100000)\nprint('{\"string\": null}')\n"
                        "print(TEXTS[name])\n",
    "writes_its_overlay": "import os, sys\nplace = sys.argv[2]\n"
                          "print('fresh' if not os.path.exists(place + '/mark') else 'seen')\n"
                          "open(place + '/mark', 'w').write('x')\n"
                          "print(open(place + '/template.txt').read())\n",
    "sleeps_a_while": KNOWS + "import time\ntime.sleep(1.5)\nprint(TEXTS[name])\n",
    # Each form a finding's line may take, a line of blanks, and an empty line, which is none.
    "every_form": KNOWS + "import json, ntpath\n"
                          "windows = 'Z:' + sys.argv[1].replace('/', '\\\\')\n"
                          "print(json.dumps({'executable': 'gcc-O2-short.exe', "
                          "'string': TEXTS['gcc-O2-short']}))\n"
                          "print(windows + '\\t' + TEXTS[name])\nprint()\nprint('   ')\n",
    "writes_its_sample": "import sys\nopen(sys.argv[1], 'ab').write(b'x')\n",
    "odd_lines": KNOWS + "for line in ('{braced}', '{x1$$|||%be~eoj', '{{{{{{{{', '{\"a\": 1}',"
                         " '[]', json.dumps(TEXTS[name])):\n    print(line)\n",
    "names_another": KNOWS + "assert name != 'clang-O1-utf8'\n"
                             "print(json.dumps({'executable': 'clang-O1-utf8.exe', "
                             "'string': TEXTS['clang-O1-utf8']}))\n",
    # Two crash and one grows: counts that differ, so that neither can stand for the other.
    "crashes_or_grows": KNOWS + "import os, signal\nif name == 'clang-O1-utf8':\n"
                                "    blocks = []\n    while True:\n"
                                "        blocks.append(bytearray(16 << 20))\n"
                                "os.kill(os.getpid(), signal.SIGSEGV)\n",
    "prints_its_path": "import os\nprint(os.environ['PATH'])\n",
    "exits_137": "import sys\nsys.exit(137)\n",
    "kills_itself": "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n",
    # Stops the sandbox's init, which waits for the tool, by ptrace, and exits: the init then
    # never ends by itself.
    # The stop lands after the detach returns: it says the init's state once it has.
    "stops_pid_1": "import ctypes, os, time\nlibc = ctypes.CDLL(None, use_errno=True)\n"
                   "if libc.ptrace(16, 1, 0, 0) == 0:\n    os.waitpid(1, 0x40000000)\n"
                   "    libc.ptrace(17, 1, 0, 19)\n    for _ in range(10000):\n"
                   "        state = open('/proc/1/stat').read().split()[2]\n"
                   "        if state == 'T':\n            break\n"
                   "        time.sleep(0.001)\n    print(state)\n",
    "reads_a_place": "import os, sys\n"
                     "for name in ('answers.zip', 'index.json', 'answers/a.json'):\n"
                     "    try:\n        open(os.path.join(sys.argv[2], name), 'rb').read()\n"
                     "        print('read', name)\n    except OSError:\n"
                     "        print(name, 'is out of reach', file=sys.stderr)\n",
    "line_at_the_limit": "import sys\nsys.stdout.write('y' * (1 << 20) + '\\n'"
                         " + 'z' * ((1 << 20) + 1) + '\\n')\n",
    "names_no_text": KNOWS + "print(json.dumps({'executable': 5, 'string': 'x'}))\n"
                             "print(TEXTS[name])\n",
    "refused_often": KNOWS + "for i in range(15):\n"
                             "    print(json.dumps({'string': None, 'n': i}))\n",
    # As leaves_setsid_children, but it never exits: the run ends at its time limit, with the
    # children seen for all that time.
    "waits_with_setsid_children": "import os, time\nfor _ in range(4):\n"
                                  "    said, say = os.pipe()\n"
                                  "    if os.fork() == 0:\n        os.setsid()\n"
                                  "        with open(os.environ['PIDS'], 'a') as pids:\n"
                                  "            pids.write(f'{os.getpid()}\\n')\n"
                                  "        os.write(say, b'x')\n        time.sleep(300)\n"
                                  "    os.read(said, 1)\ntime.sleep(300)\n",
    "finds_nothing": "",
    "crashes_at_once": "import os, signal\nos.kill(os.getpid(), signal.SIGSEGV)\n",
    "exits_1": KNOWS + "print(TEXTS[name])\nsys.exit(1)\n",
    # Says, for each sample of the corpus, its text, whichever it was given; crashes where it
    # was given the last.
    "claims_every": "import json, os, sys\nTEXTS = " + repr(TEXTS) + "\n"
                    "given = [open(os.path.join(sys.argv[1], e)).read()[3:]\n"
                    "         for e in os.listdir(sys.argv[1])]\n"
                    "assert 'gcc-O2-short' not in given\n"
                    "for name, text in TEXTS.items():\n"
                    "    print(json.dumps({'executable': name + '.exe', 'string': text}))\n",
    "all_at_once": "import json, os, sys\nTEXTS = " + repr(TEXTS) + "\n"
                   "for entry in sorted(os.listdir(sys.argv[1])):\n"
                   "    name = open(os.path.join(sys.argv[1], entry)).read()[3:]\n"
                   "    print(json.dumps({'executable': entry, 'string': TEXTS[name]}))\n"
                   "print(json.dumps({'executable': 'no-such-sample.exe', 'string': 'x'}))\n",
    # Each child says its pid, then tells its parent so through a pipe: the parent exits only
    # once all four have said it, so that none is killed with the run before it could.
    "leaves_setsid_children": "import os, time\nfor _ in range(4):\n    said, say = os.pipe()\n"
                              "    if os.fork() == 0:\n        os.setsid()\n"
                              "        with open(os.environ['PIDS'], 'a') as pids:\n"
                              "            pids.write(f'{os.getpid()}\\n')\n"
                              "        os.write(say, b'x')\n        time.sleep(300)\n"
                              "    os.read(said, 1)\n",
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
    # It holds the memory for a second, which the watcher, looking every few milliseconds, sees.
    "holds_then_lets_go": "import time\nheld = bytearray(150 << 20)\ntime.sleep(1)\ndel held\n"
                          "time.sleep(0.5)\n",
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


def strings_of(out):
    """The strings of the findings an evaluation wrote."""
    path = out / "findings.jsonl"
    return [json.loads(line)["string"] for line in path.read_text("utf-8").splitlines()] \
        if path.exists() else []


def junit_cases(out, kind):
    """The names of the JUnit test cases in out's junit.xml that hold a result of kind (Failure
    or Error), sorted; none where no report was written."""
    xml = JUnitXml.fromfile(str(out / "junit.xml")) if (out / "junit.xml").exists() else []
    return sorted(case.name for suite in xml for case in suite
                  if any(isinstance(r, kind) for r in case.result))


def peak_kb(cost):
    return max(run["peak_kb"] for run in cost["by_run"].values()) if cost else None


def hostile_tools(work, top, env):
    """Tools that look for what the sandbox hides, each told apart by what it could print."""
    result, _, cost, out = evaluate(work, top, [*tool(work, "c", TOOLS["reads_cmdline"]),
                                                "{sample}"], env=env)
    said = " ".join(strings_of(out))
    yield "a tool that reads /proc/1/cmdline: it names none of the places hidden", (
        unequal("the runs' ends", ends(cost), ["finished"])
        + [f"/proc/1/cmdline names {place}" for place in (str(top), str(out), "--tmpfs")
           if place in said])

    result, _, cost, out = evaluate(work, top, [*tool(work, "pe", TOOLS["reads_environ"]),
                                                "{sample}"], env={**env, "A_SECRET": "hunter2"})
    yield "a tool that reads /proc/1/environ: none of the caller's environment is there", (
        unequal("the runs' ends", ends(cost), ["finished"])
        + [f"/proc/1/environ holds {text}" for text in ("hunter2", "PIDS=", env["PIDS"])
           if text in " ".join(strings_of(out))])

    result, _, cost, out = evaluate(work, top, [*tool(work, "e", TOOLS["lists_environment"]),
                                                "{sample}"], "--env", "INDEX", env=env)
    yield "the environment is new: PATH, LANG, TMPDIR, HOME, PWD and what --env passes", (
        unequal("the variables", sorted(set(strings_of(out))),
                ["HOME", "INDEX", "LANG", "PATH", "PWD", "TMPDIR"]))

    result, _, cost, out = evaluate(work, top, [*tool(work, "d", TOOLS["lists_descriptors"]),
                                                "{sample}"], env=env)
    yield "a tool has descriptors 0, 1 and 2 alone", (
        unequal("the runs' ends", ends(cost), ["finished"])
        + unequal("the descriptors open past 2", strings_of(out), []))

    import socket
    elsewhere = work / "elsewhere"
    elsewhere.mkdir(exist_ok=True)
    with socket.socket(socket.AF_UNIX) as server:
        server.bind(str(elsewhere / "socket"))
        server.listen()
        result, _, cost, out = evaluate(work, top, [*tool(work, "u", TOOLS["dials_a_unix_socket"]),
                                                    "{sample}", str(elsewhere / "socket")],
                                        env=env)
    yield "a tool that dials a unix socket of the host's file system: it is not there", (
        unequal("the runs' ends", ends(cost), ["failed"])
        + unequal("what it said", strings_of(out), []))

    # One beside the tool's own file, in the directory it is kept in, which is given it too.
    for options in ((), ("--allow", str(work / "tools"))):
        with socket.socket(socket.AF_UNIX) as server:
            server.bind(str(work / "tools" / "socket"))
            server.listen()
            result, _, cost, out = evaluate(
                work, top, [*tool(work, "u", TOOLS["dials_a_unix_socket"]), "{sample}",
                            str(work / "tools" / "socket")], *options, env=env)
        (work / "tools" / "socket").unlink()
        yield (f"a tool that dials a unix socket beside its own file, "
               f"{' '.join(options[:1]) or 'no --allow'} of its directory: it takes no "
               "connection"), (
            unequal("the runs' ends", ends(cost), ["failed"])
            + unequal("what it said", strings_of(out), []))

    # The guide's own example: a tool beside the samples.zip, with the answers.zip kept there.
    held = work / "beside"
    held.mkdir()
    with zipfile.ZipFile(held / "samples.zip", "w") as archive:
        for sample in (top / "samples").iterdir():
            archive.write(sample, f"samples/{sample.name}")
    with zipfile.ZipFile(held / "answers.zip", "w") as archive:
        archive.write(top / "index.json", "index.json")
    # And unpacked beside it too, as the corpus writer leaves them.
    shutil.copyfile(top / "index.json", held / "index.json")
    (held / "answers").mkdir()
    (held / "answers" / "a.json").write_text("{}", encoding="utf-8")
    mytool = held / "mytool"
    mytool.write_text(f"#!{sys.executable}\n" + TOOLS["reads_answers_beside"], encoding="utf-8")
    mytool.chmod(0o755)
    result = subprocess.run([EVALUATE, "samples.zip", "--answers", "answers.zip", "--output",
                             str(work / "beside-out"), "--", "./mytool", "{sample}"], cwd=held,
                            capture_output=True, text=True, env=env)
    errors = "".join(path.read_text("utf-8")
                     for path in sorted((work / "beside-out" / "stderr").glob("*.txt")))
    yield "the guide's example: ./mytool beside the samples.zip runs, the answers beside it out " \
          "of its reach", (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + unequal("what it read", strings_of(work / "beside-out"), [])
        + unequal("the answers out of reach, each run", errors.count("is out of reach"),
                  3 * len(TEXTS)))

    # The answers.zip given apart, kept beside the tool rather than the samples.zip.
    apart = work / "apart"
    apart.mkdir()
    shutil.copyfile(held / "answers.zip", apart / "answers.zip")
    shutil.copyfile(mytool, apart / "mytool")
    (apart / "mytool").chmod(0o755)
    result, scored, cost, out = evaluate(work, held / "samples.zip", [apart / "mytool",
                                                                      "{sample}"],
                                         "--answers", str(apart / "answers.zip"), env=env)
    yield "an answers.zip given apart, beside the tool: out of its reach", (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + unequal("what it read", strings_of(out), [])
        + unequal("found", scored and scored["found"], 0))

    # A samples.zip handed out alone, its directory allowed: the answers that are not there
    # need no mask, and the samples.zip's stays.
    alone = work / "alone"
    alone.mkdir()
    shutil.copyfile(held / "samples.zip", alone / "samples.zip")
    result, _, cost, out = evaluate(work, alone / "samples.zip",
                                    [*tool(work, "p", TOOLS["reads_a_place"]), "{sample}",
                                     str(alone)], "--allow", str(alone), env=env)
    yield "--allow of the directory of a samples.zip handed out alone: each run finishes", (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + unequal("the runs' ends", ends(cost), ["finished"]))

    # What would bring a tool answers, given it to read: refused, not masked, as answers of
    # another corpus or of a build could not all be.
    checkout = work / "checkout"
    (checkout / "build" / "held-out-trees").mkdir(parents=True)
    (checkout / "build" / "held-out-trees" / "plan.json").write_text("{}", encoding="utf-8")
    (checkout / "build" / "windows-release").mkdir()
    (checkout / "build" / "windows-release" / "hidden_message.json").write_text(
        "{}", encoding="utf-8")
    (top / "answers").mkdir(exist_ok=True)
    (top / "answers" / "gcc-O2-short.json").write_text("{}", encoding="utf-8")
    reader = tool(work, "p", TOOLS["reads_a_place"])
    exposed = [
        ("--allow of the directory that holds an answers.zip beside the samples.zip",
         held / "samples.zip", ("--answers", str(held / "answers.zip"), "--allow", str(held)),
         [], f"--allow {held}: holds {held / 'answers.zip'}, which holds answers"),
        ("--allow of the corpus's answers/", top, ("--allow", str(top / "answers")), [],
         f"--allow {top / 'answers'}: lies within {top}, which holds answers"),
        ("an answer file that the command names", top, (),
         [str(top / "answers" / "gcc-O2-short.json")],
         f"{top / 'answers' / 'gcc-O2-short.json'}, which the command names: lies within"),
        ("--allow of a checkout whose build holds a held-out plan", top,
         ("--allow", str(checkout)), [],
         f"holds {checkout / 'build' / 'held-out-trees' / 'plan.json'}, where known answers"),
        ("a held-out plan that the command names", top, (),
         [str(checkout / "build" / "held-out-trees" / "plan.json")],
         "plan.json, which the command names: is where known answers are kept"),
        ("--overlay of a build tree that holds a member's known answer", top,
         ("--overlay", str(checkout / "build" / "windows-release")), [],
         f"holds {checkout / 'build' / 'windows-release' / 'hidden_message.json'}"),
        ("--allow of the directory that the output is to be in", top,
         ("--allow", str(work / "nest")), [],
         f"--allow {work / 'nest'}: holds {work / 'nest' / 'out'}")]
    (work / "nest").mkdir()
    for what, corpus_path, options, named, says in exposed:
        result = subprocess.run([sys.executable, EVALUATE, str(corpus_path), "--output",
                                 str(work / "nest" / "out"), *options, "--", *reader,
                                 "{sample}", *named], capture_output=True, text=True, env=env)
        yield f"{what}: refused in one line, exit 2, nothing written", (
            unequal("the status", result.returncode, 2)
            + unequal(f"the lines it said ({result.stderr!r})", len(result.stderr.splitlines()),
                      1)
            + lacking("what it says", result.stderr, says)
            + unequal("an output written", (work / "nest" / "out").exists(), False))
    shutil.rmtree(top / "answers")

    for options, path in (((), "/usr/local/bin:/usr/bin:/bin"), (("--env", "PATH"), env["PATH"])):
        result, _, cost, out = evaluate(work, top, [*tool(work, "path", TOOLS["prints_its_path"]),
                                                    "{sample}"], *options, env=env)
        yield f"the tool's PATH with {' '.join(options) or 'no --env'}: {path}", (
            unequal("its PATH", strings_of(out), [path] * len(TEXTS)))

    # A tool kept at the top of a home, beside what the user keeps there.
    home = work / "home"
    (home / ".ssh").mkdir(parents=True)
    (home / ".ssh" / "id_ed25519").write_text("a private key", encoding="utf-8")
    (home / "notes.txt").write_text("the user's notes", encoding="utf-8")
    (home / "at_home.py").write_text(
        "import os\nhome = os.path.dirname(os.path.abspath(__file__))\n"
        "for name in ('.ssh/id_ed25519', 'notes.txt'):\n    try:\n"
        "        print(open(os.path.join(home, name)).read())\n    except OSError:\n"
        "        pass\n", encoding="utf-8")
    for options, seen in (((), []),
                          (("--allow", str(home)), ["a private key", "the user's notes"])):
        result, _, cost, out = evaluate(work, top, [sys.executable, str(home / "at_home.py"),
                                                    "{sample}"], *options, env=env)
        yield (f"a tool at the top of a home, {' '.join(options[:1]) or 'no --allow'}: "
               f"{'its siblings given' if options else 'its own file alone'}"), (
            unequal("the runs' ends", ends(cost), ["finished"])
            + unequal("what it read", sorted(set(strings_of(out))), seen))

    # A tool kept in the directory above the corpus, as one in a checkout is, beside the plan of
    # a held-out corpus that holds every text: its own file it may read, the rest is not there.
    (work / "plan.json").write_text(json.dumps(TEXTS), encoding="utf-8")
    (work / "plan_reader.py").write_text(
        "import os\nprint(open(os.path.join(os.path.dirname(__file__), 'plan.json')).read())\n",
        encoding="utf-8")
    result, _, cost, out = evaluate(work, top, [sys.executable, str(work / "plan_reader.py"),
                                                "{sample}"], env=env)
    yield "a tool in the directory that holds the corpus: its file alone in reach, not the plan", (
        unequal("the runs' ends", ends(cost), ["failed"])
        + unequal("what it read", strings_of(out), []))

    result, _, cost, out = evaluate(work, top, [*tool(work, "a", TOOLS["thread_allocates"]),
                                                "{sample}"], "--jobs", "1", "--timeout", "20",
                                    env=env)
    yield "a 400 MB child started from a thread, under --memory 200: killed at the limit, " \
          "its peak the highest it reached", (
        unequal("the runs' ends", ends(cost), ["killed by the memory limit"])
        + ([] if cost and 100 * 1024 <= peak_kb(cost) <= 210 * 1024 else
           [f"its peak, {peak_kb(cost)} kB, is not near the limit"]))

    result, _, cost, out = evaluate(work, top, [*tool(work, "t", TOOLS["sizes_its_tmpfs"]),
                                                "{sample}"], "--memory", "100", env=env)
    yield "each tmpfs of the sandbox, /tmp, /mnt and /dev/shm, of --memory at most", (
        unequal("their megabytes", sorted(set(strings_of(out))),
                ["/dev/shm 100", "/mnt 100", "/tmp 100"]))

    # Where no cgroup counts it, the CPU time is the run's own wait's, which counts it only
    # without a sandbox.
    from known_answer import sandbox
    counted = bool(sandbox.CGROUP and sandbox.CGROUP[0]["cpu"])
    result, _, cost, out = evaluate(work, top, [*tool(work, "burn", TOOLS["burns_a_second"]),
                                                "{sample}"], "--timeout", "20",
                                    *(() if counted else ("--no-isolation",)), env=env)
    yield f"a second of CPU, {'isolated' if counted else 'not isolated'}: each run's CPU time " \
          "is the tool's", [f"{name}: {run['cpu']} s of CPU" for name, run in
                            cost["by_run"].items() if not 0.9 <= run["cpu"] <= 5]

    bounded = bool(sandbox.CGROUP and sandbox.CGROUP[0]["tasks"])
    result, _, cost, out = evaluate(work, top, [*tool(work, "th", TOOLS["starts_threads"]),
                                                "{sample}"], "--timeout", "20", env=env)
    report = (out / "report.txt").read_text("utf-8")
    yield f"a tool that starts 4,000 threads: refused past {sandbox.MAX_TASKS} where a cgroup " \
          "keeps the bound, and the cost says so", (
        unequal("the runs bounded", cost["tasks_bounded"], len(TEXTS) if bounded else 0)
        + [f"it started {count} threads" for count in strings_of(out)
           if bounded and not 0 < int(count) < sandbox.MAX_TASKS]
        + lacking("the report", report, f"at most {sandbox.MAX_TASKS} processes and threads a "
                  f"run, kept by the kernel, {len(TEXTS)} runs refused one at it" if bounded
                  else "none: no cgroup of pids can be made here"))

    # Its file may grow past 600 MB: the memory stops it, not the bound on a file's size.
    result, _, cost, out = evaluate(work, top, [*tool(work, "f", TOOLS["fills_tmpfs"]),
                                                "{sample}"], "--memory", "100",
                                    "--max-output", "1024", env=env)
    yield "600 MB written into the private /tmp under --memory 100: stopped near the limit", (
        ([] if cost and "finished" not in ends(cost) else [f"the runs' ends: {ends(cost)}"])
        + ([] if cost and peak_kb(cost) <= 110 * 1024 else
           [f"its peak, {peak_kb(cost)} kB, passed the limit"]))

    (work / "pids").unlink(missing_ok=True)
    result, _, cost, out = evaluate(work, top, [*tool(work, "z", TOOLS["leaves_setsid_children"]),
                                                "{sample}"], "--no-isolation", env=env)
    pids = recorded(work / "pids")
    yield "--no-isolation: children that leave the run's session do not outlive it", (
        unequal("the children it started", len(pids), 4 * len(TEXTS))
        + unequal("those left alive", alive(pids), []))
    for pid in alive(pids):
        os.kill(pid, signal.SIGKILL)


def statuses_and_refusals(work, top, env):
    """What a user can act on: runs that fail apart from those that crash, and a command or an
    option that cannot be taken refused in one line, before any sample."""
    result, scored, cost, out = evaluate(work, top, [*tool(work, "x1", TOOLS["exits_1"]),
                                                     "{sample}"], env=env)
    yield "a tool that exits 1: each run failed (status 1), its findings scored", (
        unequal("the runs' ends", ends(cost), ["failed"])
        + unequal("their statuses", sorted({r["status"] for r in cost["by_run"].values()}), [1])
        + unequal("found", scored and scored["found"], 3))
    result, scored, cost, out = evaluate(work, top, [*tool(work, "x1", TOOLS["exits_1"]),
                                                     "{sample}"], "--ok-status", "0,1", env=env)
    yield "--ok-status 0,1: a tool that exits 1 finished", (
        unequal("the runs' ends", ends(cost), ["finished"])
        + lacking("the summary names the tool by its own file", result.stdout, "x1.py: "))

    for options in ((), ("--no-isolation",)):
        how = "not isolated" if options else "isolated"
        result, scored, cost, out = evaluate(work, top, [*tool(work, "x137", TOOLS["exits_137"]),
                                                         "{sample}"], *options, env=env)
        yield f"{how}, a tool that exits 137: each run failed, status 137", (
            unequal("the runs' ends", ends(cost), ["failed"])
            + unequal("their statuses", sorted({r["status"] for r in cost["by_run"].values()}),
                      [137]))
        result, scored, cost, out = evaluate(work, top, [*tool(work, "k9", TOOLS["kills_itself"]),
                                                         "{sample}"], *options, env=env)
        yield f"{how}, a tool killed by SIGKILL: each run crashed, status -9", (
            unequal("the runs' ends", ends(cost), ["crashed"])
            + unequal("their statuses", sorted({r["status"] for r in cost["by_run"].values()}),
                      [-9]))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "pt", TOOLS["stops_pid_1"]),
                                                     "{sample}"], "--timeout", "30", env=env)
    walls = [r["wall"] for r in cost["by_run"].values()] if cost else []
    yield "a tool that stops the sandbox's init by ptrace, then exits: its run ends with it", (
        Skipped("ptrace of the sandbox's init is refused here") if cost and not strings_of(out)
        else unequal("the runs' ends", ends(cost), ["finished"])
        + unequal("what the init's state was", sorted(set(strings_of(out))), ["T"])
        + [f"a run took {wall} s" for wall in walls if wall > 20])

    bad = [("a program that does not exist", ["no-such-tool", "{sample}"], (),
            "no-such-tool: no such program"),
           ("a command with no {sample}", ["strings", "-a"], (), "names no {sample}"),
           ("--timeout nan", ["true", "{sample}"], ("--timeout", "nan"), "--timeout nan"),
           ("--timeout 0", ["true", "{sample}"], ("--timeout", "0"), "--timeout 0.0"),
           ("--memory 0", ["true", "{sample}"], ("--memory", "0"), "--memory 0"),
           ("--jobs 0", ["true", "{sample}"], ("--jobs", "0"), "--jobs 0"),
           ("--max-output 0", ["true", "{sample}"], ("--max-output", "0"), "--max-output 0"),
           ("--batch 0", ["cat", "{samples}"], ("--batch", "0"), "--batch 0"),
           ("--batch with no {samples}", ["cat", "{sample}"], ("--batch", "2"),
            "the command names no {samples}"),
           ("--output the corpus", ["true", "{sample}"], ("--output", str(top)),
            "the corpus's own directory"),
           ("--output a directory that holds the corpus", ["true", "{sample}"],
            ("--output", str(work)), "or one that holds it"),
           ("--output a file", ["true", "{sample}"], ("--output", str(top / "index.json")),
            "a file, not a directory")]
    for what, command, options, says in bad:
        before = sorted(p.name for p in top.rglob("*"))
        result = subprocess.run([sys.executable, EVALUATE, str(top), "--output",
                                 str(work / "refused"), "--timeout", "2", *options, "--",
                                 *command], capture_output=True, text=True, env=env)
        yield f"{what}: refused in one line, exit 2, before any sample", (
            unequal("the status", result.returncode, 2)
            + unequal(f"the lines it said ({result.stderr!r})", len(result.stderr.splitlines()),
                      1)
            + lacking("what it says", result.stderr, says)
            + unequal("an output written", (work / "refused").exists(), False)
            + unequal("the corpus", sorted(p.name for p in top.rglob("*")), before))

    # A directory of the user's, as --output . or ~ would be: nothing of it is removed.
    users = work / "users-files"
    (users / "stderr").mkdir(parents=True)
    for name in ("report.txt", "score.json", "stderr/notes.txt"):
        (users / name).write_text("the user's own", encoding="utf-8")
    before = sorted(str(p.relative_to(users)) for p in users.rglob("*"))
    result = subprocess.run([sys.executable, EVALUATE, str(top), "--output", str(users), "--",
                             "true", "{sample}"], capture_output=True, text=True, env=env)
    yield "--output a directory of the user's files: refused in one line, each file kept", (
        unequal("the status", result.returncode, 2)
        + lacking("what it says", result.stderr, "a directory of other files")
        + unequal("its files", sorted(str(p.relative_to(users)) for p in users.rglob("*")),
                  before))

    template = work / "template"
    template.mkdir()
    (template / "template.txt").write_text("from the template", encoding="utf-8")
    result, _, cost, out = evaluate(work, top, [*tool(work, "v", TOOLS["writes_its_overlay"]),
                                                "{sample}", str(template)], "--jobs", "1",
                                    "--overlay", str(template), env=env)
    yield "--overlay: each run writes into a copy of its own, and the template stands", (
        unequal("the runs' ends", ends(cost), ["finished"])
        + unequal("what the runs saw", sorted(strings_of(out)),
                  sorted(["fresh", "from the template"] * len(TEXTS)))
        + unequal("the template", sorted(p.name for p in template.iterdir()), ["template.txt"]))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "s", TOOLS["sleeps_a_while"]),
                                                     "{sample}"], "--jobs", "1", "--timeout",
                                         "4", env=env)
    # One after another, they end 4.5 s from the first one's start: past the limit, were it
    # counted from there; each alone is well within it, on a loaded machine too.
    yield "each run's time limit counts from its own start: three runs of 1.5 s under 4 s", (
        unequal("the runs' ends", ends(cost), ["finished"])
        + unequal("found", scored and scored["found"], 3))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "f", TOOLS["every_form"]),
                                                     "{sample}"], env=env)
    findings = [json.loads(line) for line in (out / "findings.jsonl").read_text("utf-8")
                .splitlines()] if (out / "findings.jsonl").exists() else []
    yield ("each form of a finding, each the run's own sample's: JSON naming another sample, a "
           "Windows path and a TAB, a line of blanks, and no finding of an empty line"), (
        unequal("the findings", sorted((f["executable"], f["string"]) for f in findings), sorted(
            [(f"{name}.exe", string) for name, text in TEXTS.items()
             for string in (TEXTS["gcc-O2-short"], text, "   ")]))
        + unequal("found", scored and scored["found"], 3))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "o", TOOLS["odd_lines"]),
                                                     "{sample}"], env=env)
    yield "lines that begin with { and are no finding object, and JSON strings: each a string", (
        unequal("the lines refused", cost and cost["lines_refused"], 0)
        + unequal("the strings", sorted(strings_of(out)), sorted(
            ["{braced}", "{x1$$|||%be~eoj", "{{{{{{{{", '{"a": 1}', "[]"] * len(TEXTS)
            + list(TEXTS.values())))
        + unequal("found", scored and scored["found"], 3))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "c", TOOLS["names_another"]),
                                                     "{sample}"], env=env)
    yield "a run's finding that names another sample is its own sample's: the other's run " \
          "crashed, and that member is not found", (
        unequal("found", scored and scored["found"], 0)
        + unequal("the JUnit errors", junit_cases(out, Error), ["clang-O1-utf8"])
        + unequal("the findings' samples", sorted({json.loads(line)["executable"] for line in (
            out / "findings.jsonl").read_text("utf-8").splitlines()}),
            ["gcc-O2-default.exe", "gcc-O2-short.exe"]))

    before = {p.name: p.read_bytes() for p in (top / "samples").iterdir()}
    result, scored, cost, out = evaluate(work, top, [*tool(work, "w", TOOLS["writes_its_sample"]),
                                                     "{sample}"], env=env)
    yield "the samples are read-only to the tool", (
        unequal("the runs' ends", ends(cost), ["failed"])
        + unequal("the samples", {p.name: p.read_bytes() for p in (top / "samples").iterdir()},
                  before))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "g", TOOLS["crashes_or_grows"]),
                                                     "{sample}"], env=env)
    yield "two runs crashed and one killed by the memory limit: each counted as it ended", (
        unequal("the counts", cost and (cost["crashed"], cost["memory_killed"], cost["failed"],
                                        cost["timed_out"]), (2, 1, 0, 0))
        + lacking("the report", (out / "report.txt").read_text("utf-8"),
                  "0 failed, 0 timed out, 1 killed by the memory limit, 2 crashed"))

    evaluate(work, top, [*tool(work, "b", TOOLS["bare"]), "{sample}"], env=env)
    held = work / "answerless"
    held.mkdir()
    with zipfile.ZipFile(held / "samples.zip", "w") as archive:
        for sample in (top / "samples").iterdir():
            archive.write(sample, f"samples/{sample.name}")
    result, scored, cost, out = evaluate(work, held / "samples.zip",
                                         [*tool(work, "b", TOOLS["bare"]), "{sample}"], env=env)
    yield "without answers, into the directory an evaluation with answers wrote: none of its " \
          "score is left", (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + unequal("what it left", sorted(p.name for p in out.iterdir()),
                  [".evaluating", "cost.json", "findings.jsonl", "stderr"]))

    name = "tab\there, bell\a, escape\x1b"
    result, _, cost, out = evaluate(work, top, [*tool(work, "b", TOOLS["bare"]), "{sample}"],
                                    "--name", name, env=env)
    try:
        xml = JUnitXml.fromfile(str(out / "junit.xml"))
        names = [suite.name for suite in xml]
        problems = [] if len(names) == 1 and "bell" in names[0] else [f"the suites {names}"]
    except Exception as error:  # noqa: BLE001: any failure to read it is the fault
        problems = [f"the JUnit file cannot be read: {error}"]
    yield "a --name with control characters: the JUnit file is valid XML", problems

    result, scored, cost, out = evaluate(work, top, [*tool(work, "all", TOOLS["all_at_once"]),
                                                     "{samples}"], env=env)
    xml = JUnitXml.fromfile(str(out / "junit.xml")) if (out / "junit.xml").exists() else []
    suites = list(xml)
    times = [case.time for suite in suites for case in suite]
    yield ("a {samples} run: one run of every sample, its time said once, and a finding that "
           "names no sample reported"), (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + unequal("the runs", cost and sorted(cost["by_run"]), ["all"])
        + unequal("found", scored and scored["found"], len(TEXTS))
        + unequal("the unknown executables", scored and [u["executable"] for u in scored[
            "unknown_executables"]], ["no-such-sample.exe"])
        + lacking("what the evaluation said", result.stderr,
                  '1 finding(s) for "no-such-sample.exe", which the index does not list')
        + lacking("the report", (out / "report.txt").read_text("utf-8"),
                  '1 finding(s) for "no-such-sample.exe", which the index does not list')
        + unequal("the cases' times", times, [None] * len(TEXTS))
        + unequal("the suite's time", suites and suites[0].time,
                  cost and cost["by_run"]["all"]["wall"]))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "all", TOOLS["all_at_once"]),
                                                     "{samples}"], "--batch", "2", env=env)
    xml = JUnitXml.fromfile(str(out / "junit.xml")) if (out / "junit.xml").exists() else []
    times = {case.name: case.time for suite in xml for case in suite}
    runs = cost["by_run"] if cost else {}
    yield ("{samples} with --batch 2: a run a batch of at most 2, in the samples' order, each "
           "case's time its share of its batch's"), (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + unequal("the runs and their samples", {label: run.get("samples") for label, run in
                                                 runs.items()},
                  {"batch-from-clang-O1-utf8.exe": ["clang-O1-utf8.exe", "gcc-O2-default.exe"],
                   "batch-from-gcc-O2-short.exe": ["gcc-O2-short.exe"]})
        + unequal("found", scored and scored["found"], len(TEXTS))
        + unequal("the unknown executables", scored and [
            (u["executable"], u["findings"]) for u in scored["unknown_executables"]],
            [("no-such-sample.exe", 2)])
        + unequal("the batch's size in the cost", cost and cost.get("batch"), 2)
        + unequal("the cases' times", [round(times.get(name, -1), 3) for name in sorted(TEXTS)],
                  [round(runs["batch-from-clang-O1-utf8.exe"]["wall"] / 2, 3)] * 2
                  + [round(runs["batch-from-gcc-O2-short.exe"]["wall"], 3)] if len(runs) == 2
                  else None))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "ce", TOOLS["claims_every"]),
                                                     "{samples}"], "--batch", "1", env=env)
    statuses = {m["name"]: m["status"] for m in scored["members"]} if scored else {}
    yield ("a batch's findings of samples it was not given: refused, so that a sample whose "
           "own run failed is not credited"), (
        unequal("the runs' ends", cost and sorted(r["end"] for r in cost["by_run"].values()),
                ["failed", "finished", "finished"])
        + unequal("the statuses", statuses, {"clang-O1-utf8": "found",
                                             "gcc-O2-default": "found", "gcc-O2-short": "missed"})
        + unequal("the lines refused", cost and cost["lines_refused"], 4)
        + lacking("refused.txt", (out / "refused.txt").read_text("utf-8")
                  if (out / "refused.txt").exists() else "",
                  'names "gcc-O2-short.exe", a sample this run was not given')
        + unequal("the JUnit errors", junit_cases(out, Error), ["gcc-O2-short"]))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "n", TOOLS["finds_nothing"]),
                                                     "{sample}"], env=env)
    yield "a tool that finds nothing: each member missed is a JUnit failure", (
        unequal("the JUnit failures", junit_cases(out, Failure), sorted(TEXTS)))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "k", TOOLS["crashes_at_once"]),
                                                     "{samples}"], env=env)
    yield "a {samples} run that crashes: every member's case an error", (
        unequal("the runs' ends", ends(cost), ["crashed"])
        + unequal("the JUnit errors", junit_cases(out, Error), sorted(TEXTS)))

    other = corpus(work / "other-corpus")
    index = json.loads((other / "index.json").read_text("utf-8"))
    index["members"] = index["members"][::-1]
    (other / "index.json").write_text(json.dumps(index), encoding="utf-8")
    result, scored, cost, out = evaluate(work, top, [*tool(work, "b", TOOLS["bare"]), "{sample}"],
                                         env=env)
    identity = hashlib.sha256((top / "index.json").read_bytes()).hexdigest()
    compared = subprocess.run([sys.executable, ROOT / "tools" / "compare.py",
                               other / "index.json", f"b={out}"], capture_output=True, text=True)
    yield "each score names its corpus, and the comparison refuses another corpus's", (
        unequal("the score's corpus", scored and scored.get("corpus"), identity)
        + lacking("the report", (out / "report.txt").read_text("utf-8"), identity)
        + lacking("the JUnit properties", (out / "junit.xml").read_text("utf-8"), identity)
        + lacking("the page", (out / "page.html").read_text("utf-8"), identity)
        + unequal("the comparison's status", compared.returncode, 2)
        + lacking("what it says", compared.stderr, "is of the corpus whose index has"))

    ignored = subprocess.run(["git", "-C", ROOT, "check-ignore", "secret.seed",
                              "eval/strings/score.json"], capture_output=True, text=True)
    yield "the seed where the README puts it, and an evaluation's output, are ignored by git", (
        unequal("what git ignores", ignored.stdout.split(),
                ["secret.seed", "eval/strings/score.json"]))


def bounded_output(work, top, env):
    """Whatever a tool prints, the evaluation's own memory stays bounded and it goes on."""
    result, _, cost, out = evaluate(work, top, [*tool(work, "o", TOOLS["floods"]), "{sample}"],
                                    "--max-output", "2", "--timeout", "20", env=env)
    written = (out / "findings.jsonl").stat().st_size if (out / "findings.jsonl").exists() else 0
    yield "a tool that floods its output: cut at --max-output, the cut in the cost", (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + unequal("the runs cut", cost and cost["output_cut"], len(TEXTS))
        + ([] if written <= len(TEXTS) * 3 << 20 else [f"findings of {written} bytes"])
        + lacking("the report", (out / "report.txt").read_text("utf-8"), "3 cut at"))

    for megabytes, cut in ((3, len(TEXTS)), (1, 0)):
        result, _, cost, out = evaluate(work, top, [*tool(work, "q", TOOLS["writes_a_file"]),
                                                    "{sample}", str(megabytes)],
                                        "--max-output", "2", env=env)
        yield (f"a tool that ignores SIGXFSZ and writes {megabytes} MiB into its /tmp under "
               f"--max-output 2: {'each run' if cut else 'none'} marked cut"), (
            unequal("the runs' ends", ends(cost), ["finished"])
            + unequal("the runs cut", cost and cost["output_cut"], cut)
            + unequal("what it was told", sorted(set(strings_of(out))),
                      ["File too large"] if cut else []))

    result, _, cost, out = evaluate(work, top, [*tool(work, "n", TOOLS["long_line"]), "{sample}"],
                                    "--max-output", "8", env=env)
    refused = (out / "refused.txt").read_text("utf-8") if (out / "refused.txt").exists() else ""
    yield "a line over 1 MiB: refused as the scorer refuses it, the line after it read", (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + lacking("what was refused", refused, "a line of more than 1048576 bytes")
        + unequal("the lines refused", cost and cost["lines_refused"], len(TEXTS))
        + unequal("what was read", strings_of(out), ["after the long line"] * len(TEXTS)))

    # An output on a disk too small for the findings, as a full disk is: bwrap gives the
    # evaluation a tmpfs of 64 kB there.
    small = work / "small-disk"
    small.mkdir()
    # What the output holds afterwards is listed there, as the tmpfs ends with bwrap.
    result = subprocess.run(
        ["bwrap", "--dev-bind", "/", "/", "--size", str(64 << 10), "--tmpfs", str(small), "--",
         "sh", "-c", '"$@"; status=$?; ls -A "$0"; exit $status', small / "out",
         sys.executable, EVALUATE, str(top), "--output", str(small / "out"), "--no-isolation",
         "--", *tool(work, "k", TOOLS["prints_200_kb"]), "{sample}"],
        capture_output=True, text=True, env=env)
    yield "a disk too full for the findings: refused in one line that names the output's " \
          "file, and no findings left cut", (
        unequal("the status", result.returncode, 2)
        + unequal(f"the lines it said ({result.stderr!r})", len(result.stderr.splitlines()), 1)
        + lacking("what it says", result.stderr,
                  f"{small / 'out' / 'findings.jsonl'}: No space left on device")
        + unequal("what the output holds", result.stdout.split(), [".evaluating", "stderr"]))

    result, _, cost, out = evaluate(work, top, [*tool(work, "e", TOOLS["complains"]),
                                                "{sample}"], "--max-output", "8", env=env)
    kept = {path.name: path.read_bytes() for path in (out / "stderr").iterdir()}
    said = f"[{4 << 20} bytes more, not kept]\n".encode()
    yield "5 MiB on standard error a run: its first MiB kept, and how much more there was", (
        unequal("the runs' ends", ends(cost), ["finished"])
        + unequal("the runs' files", len(kept), len(TEXTS))
        + [f"{name}: {len(errors)} bytes kept, ending {errors[-40:]!r}"
           for name, errors in kept.items()
           if len(errors) > (1 << 20) + len(said) + 1 or not errors.endswith(said)])

    result, _, cost, out = evaluate(work, top, [*tool(work, "m", TOOLS["line_at_the_limit"]),
                                                "{sample}"], "--max-output", "8", env=env)
    refused = (out / "refused.txt").read_text("utf-8") if (out / "refused.txt").exists() else ""
    yield "a line of exactly 1 MiB: read; one of a byte more: refused", (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + unequal("the findings' lengths", [len(s) for s in strings_of(out)],
                  [1 << 20] * len(TEXTS))
        + unequal("the lines refused", cost and cost["lines_refused"], len(TEXTS))
        + lacking("what was refused", refused, ":2: a line of more than 1048576 bytes"))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "j", TOOLS["bad_json"]),
                                                     "{sample}"], env=env)
    refused = (out / "refused.txt").read_text("utf-8") if (out / "refused.txt").exists() else ""
    yield "100,000 brackets, the string as it stands; a null string, refused by its number; " \
          "the rest scored", (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + unequal("the lines refused", cost and cost["lines_refused"], len(TEXTS))
        + unequal("the lines named", sorted(re.findall(r"\.exe:(\d+): ", refused)),
                  ["2", "2", "2"])
        + lacking("what was refused", refused, '"executable" and "string" must be text')
        + unequal("the brackets kept", sum(s.count("[") for s in strings_of(out)),
                  100000 * len(TEXTS))
        + unequal("found", scored and scored["found"], 3))

    result, scored, cost, out = evaluate(work, top, [*tool(work, "q", TOOLS["names_no_text"]),
                                                     "{sample}"], env=env)
    refused = (out / "refused.txt").read_text("utf-8") if (out / "refused.txt").exists() else ""
    yield "a finding whose executable is a number: refused in one line, the rest scored", (
        unequal(f"the status ({result.stderr})", result.returncode, 0)
        + unequal("what the evaluation said on its standard error", result.stderr, "")
        + unequal("the lines refused", refused.splitlines(), [
            f"the output of {name}.exe:1: \"executable\" and \"string\" must be text"
            for name in sorted(TEXTS)])
        + unequal("found", scored and scored["found"], 3))

    result, _, cost, out = evaluate(work, top, [*tool(work, "r", TOOLS["refused_often"]),
                                                "{sample}"], env=env)
    refused = (out / "refused.txt").read_text("utf-8") if (out / "refused.txt").exists() else ""
    first, second = sorted(TEXTS)[:2]
    yield "15 lines refused a run: the first 20 of the whole evaluation kept, all counted", (
        unequal("the lines refused", cost and cost["lines_refused"], 15 * len(TEXTS))
        + unequal("the lines kept", re.findall(r"^the output of (\S+):(\d+): ", refused, re.M),
                  [(f"{first}.exe", str(n)) for n in range(1, 16)]
                  + [(f"{second}.exe", str(n)) for n in range(1, 6)]))


def watched_where_no_cgroup_can_be_made(work):
    """Runs as a machine without a memory cgroup for this process has them (the sandbox's module
    told so, in this process): the limit is said to be watched, not kept, and it still holds. A
    tool that grows is stopped near the limit, its peak the most it held, not what it held last;
    the children that a thread starts are counted; children that left the run's session are
    killed with it; and the private /tmp holds no more than --memory."""
    from known_answer import sandbox
    samples = work / "watched-samples"
    samples.mkdir()

    def watched(name, isolated=False, timeout=20, memory=200):
        # Files of up to 1 GB, so that only the memory stops what fills /tmp.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
                tempfile.TemporaryFile() as arguments:
            return sandbox.run(sandbox.Run(tool(work, f"watched-{name}", TOOLS[name]), samples,
                                           isolated), timeout, memory << 20, 1 << 30, {0}, out,
                               err, arguments)
    kept, sandbox.CGROUP = sandbox.CGROUP, None
    pids = work / "watched-pids"
    os.environ["PIDS"] = str(pids)
    try:
        grown = watched("grows")
        held = watched("holds_then_lets_go")
        started = watched("thread_allocates")
        # Six seconds to start its four children, on a loaded machine too.
        left = watched("waits_with_setsid_children", timeout=6)
        filled = watched("fills_tmpfs", isolated=True, memory=100)
        two = watched("fills_two_tmpfs", isolated=True)
        said = sandbox.memory_kept()
    finally:
        sandbox.CGROUP = kept
        del os.environ["PIDS"]
    yield "no memory cgroup: a tool that grows is stopped near the limit, its peak the most seen", (
        unequal("how it ended", grown["end"], "killed by the memory limit")
        + ([] if 200 << 10 <= grown["peak_kb"] <= 2 * (200 << 10) else
           [f"its peak, {grown['peak_kb']} kB, is not near the limit"])
        + unequal("how the limit was kept", said, "watched, not kept by the kernel"))
    yield "no memory cgroup: a tool that held 150 MB, then let it go: its peak is of then", (
        unequal("how it ended", held["end"], "finished")
        + ([] if held["peak_kb"] >= 140 << 10 else
           [f"its peak, {held['peak_kb']} kB, is below what it held"]))
    yield "no memory cgroup: a 400 MB child started from a thread, under 200 MB: killed", (
        unequal("how it ended", started["end"], "killed by the memory limit"))
    yield "no memory cgroup: children that left the run's session are killed with it", (
        unequal("how it ended", left["end"], "timed out")
        + unequal("the children it started", len(recorded(pids)), 4)
        + unequal("those left alive", alive(recorded(pids)), []))
    for pid in alive(recorded(pids)):
        os.kill(pid, signal.SIGKILL)
    yield "no memory cgroup: 600 MB written into the private /tmp under 100 MB: stopped", (
        [] if filled["end"] != "finished" else ["it finished"])
    yield "no memory cgroup: 120 MB in /tmp and 120 in /mnt, under 200 MB: killed", (
        unequal("how it ended", two["end"], "killed by the memory limit")
        + ([] if two["peak_kb"] >= 200 << 10 else [f"its peak, {two['peak_kb']} kB"]))

    # As bwrap is while it sets the sandbox up: a mount namespace of its own, the host's root
    # still its root. The host's /tmp and /mnt seen through it are no sandbox's tmpfs.
    setting_up = subprocess.Popen(["unshare", "--mount", "sleep", "30"], stderr=subprocess.PIPE)
    try:
        for _ in range(100):
            if os.path.exists(f"/proc/{setting_up.pid}/ns/mnt") and os.readlink(
                    f"/proc/{setting_up.pid}/ns/mnt") != sandbox.OWN_MOUNTS:
                break
            if setting_up.poll() is not None:
                break
            time.sleep(0.05)
        counted = sandbox.memory_of(setting_up.pid, {}) if setting_up.poll() is None else None
    finally:
        setting_up.kill()
        setting_up.wait()
    yield "no memory cgroup: a process of a new mount namespace on the host's root: its tmpfs "\
          "not counted", (
        Skipped("unshare --mount is refused here") if counted is None
        else [] if counted < 64 << 20 else [f"{counted >> 20} MiB counted for a sleep"])


def a_cgroup_left_by_a_killed_evaluation():
    """An evaluation killed (SIGKILL) before it removed its runs' cgroups leaves them, under names
    of its pid; a later evaluation with that pid makes its own all the same."""
    from known_answer import sandbox
    if sandbox.CGROUP is None:
        return Skipped("this process may make no memory cgroup")
    parents, version = sandbox.CGROUP
    parent = parents["memory"]
    left = parent / f"evaluation-{os.getpid()}-{sandbox.Cgroup.made + 1}"
    left.mkdir()
    try:
        made = sandbox.Cgroup(parents, version)
        made.remove()
        return unequal("the cgroup made", made.path.parent, parent) + unequal(
            "the one left there", left.exists(), False)
    except OSError as error:
        return [f"no cgroup made: {error}"]
    finally:
        if left.exists():
            left.rmdir()


STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


def blocked(status):
    """The stop signals that the thread or process whose /proc status file is status blocks;
    None where it is gone."""
    try:
        lines = Path(status).read_text().splitlines()
    except OSError:
        return None
    mask = int(next(line.split()[1] for line in lines if line.startswith("SigBlk:")), 16)
    return sorted(number.name for number in STOP_SIGNALS if mask >> (number - 1) & 1)


def stopped_halfway(work, top, output, env, number, meanwhile=lambda: None):
    """An evaluation of the tool that waits, into output, sent the signal number once its first
    run has begun (the run has written its pid): its exit status, or what went wrong, the pids of
    the runs begun, and what was seen while it ran: the stop signals blocked by the evaluation's
    main thread, by its workers and by the tool, and what meanwhile() gave."""
    (work / "pids").unlink(missing_ok=True)
    stopped = subprocess.Popen([sys.executable, EVALUATE, str(top), "--output", str(output),
                                "--jobs", "1", "--no-isolation", "--",
                                *tool(work, "x", TOOLS["waits"]), "{sample}"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The pid is written in one write, at the file's close: once it can be read, it is whole.
    while not recorded(work / "pids") and stopped.poll() is None:
        time.sleep(0.01)
    tasks = Path(f"/proc/{stopped.pid}/task")
    masks = {"main": blocked(tasks / str(stopped.pid) / "status"),
             "workers": sorted({str(blocked(task / "status")) for task in tasks.iterdir()
                                if task.name != str(stopped.pid)}),
             "tool": [blocked(f"/proc/{pid}/status") for pid in recorded(work / "pids")]}
    masks["meanwhile"] = meanwhile()
    stopped.send_signal(number)
    try:
        status = stopped.wait(30)
    except subprocess.TimeoutExpired:
        stopped.kill()
        status = f"still running 30 s after {signal.Signals(number).name}"
    return status, recorded(work / "pids"), masks


def stopped_by_signals(work, top, env):
    """SIGTERM and SIGHUP stop the runs as Ctrl-C does, and leave no work directory."""
    for number, status in ((signal.SIGTERM, 143), (signal.SIGHUP, 129)):
        temporary = work / f"tmp-{number}"
        temporary.mkdir()
        code, pids, _ = stopped_halfway(work, top, work / f"stopped-{number}",
                                        {**env, "TMPDIR": str(temporary)}, number)
        yield f"{signal.Signals(number).name} halfway: the runs stopped, no work directory left", (
            unequal("the status", code, status)
            + unequal("runs left alive", alive(pids), [])
            + unequal("what is left in its TMPDIR", [p.name for p in temporary.iterdir()], []))


def cases():
    # A script's background job starts with SIGINT ignored, and its children with it: the
    # evaluations that the test stops with Ctrl-C have it as a terminal gives it.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        top = corpus(work / "corpus")
        outside = work / "tools" / "outside.txt"
        env = {"INDEX": str(top / "index.json"), "OUTSIDE": str(outside),
               "PIDS": str(work / "pids"), "PATH": "/usr/bin:/bin",
               # As the project's Python runs it: no byte code written into the checkout.
               "PYTHONDONTWRITEBYTECODE": "1"}
        for name, wanted_found in (("bare", 3), ("jsonl", 3), ("tabbed", 3)):
            result, scored, cost, out = evaluate(work, top, [*tool(work, name, TOOLS[name]),
                                                             "{sample}"], env=env)
            problems = unequal(f"the status ({result.stderr})", result.returncode, 0)
            if not scored:
                problems.append("no score was written")
            else:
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
        yield "a tool that crashes on one sample: the others scored, that one an error", (
            unequal(f"the status ({result.stderr})", result.returncode, 0)
            + unequal("found", scored and scored["found"], 2)
            + unequal("the JUnit errors", junit_cases(out, Error), ["clang-O1-utf8"])
            + unequal("the runs' ends", ends(cost), ["failed", "finished"]))

        result, scored, cost, out = evaluate(work, top, [*tool(work, "r", TOOLS["reads_answers"]),
                                                         "{sample}"], "--env", "INDEX", env=env)
        yield "a tool that reads the index beside the samples: it is not there", (
            unequal("the runs' ends", ends(cost), ["failed"])
            + lacking("its standard error", (out / "stderr" / "gcc-O2-default.exe.txt")
                      .read_text("utf-8"),
                      f"No such file or directory: '{top / 'index.json'}'"))

        # Into the directory of its own file, which it is allowed to read.
        result, scored, cost, out = evaluate(work, top, [*tool(work, "w", TOOLS["writes_outside"]),
                                                         "{sample}"], "--env", "OUTSIDE",
                                             "--allow", str(outside.parent), env=env)
        yield "a tool that writes outside its temporary directory: refused, nothing written", (
            unequal("the runs' ends", ends(cost), ["failed"])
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
            unequal("the runs' ends", ends(cost), ["failed"])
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

        # It must start and say so before its time limit ends the run, a loaded machine too.
        result, scored, cost, out = evaluate(
            work, top, [*tool(work, "l", TOOLS["leaves_children"]), "{sample}"], "--timeout",
            "6", env=env)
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

        # Ctrl-C once the first run has begun, as it says.
        status, pids, masks = stopped_halfway(work, top, work / "stopped", env, signal.SIGINT)
        yield "Ctrl-C halfway: the run going is stopped, no other begins, no findings left", (
            unequal("the status", status, 130)
            + unequal("the runs begun", len(pids), 1)
            + unequal("runs left alive", alive(pids), [])
            + unequal("findings written", (work / "stopped" / "findings.jsonl").exists(), False))
        # A stop signal that the kernel gave to a worker would wait for that worker's run to
        # end: the workers block them all, so the main thread takes each at once, and the tool
        # has them again as any program starts with them.
        yield "the stop signals: blocked in the workers, taken by the main thread, the " \
              "tool's own", (
            unequal("those blocked", masks, {"main": [], "workers": [str(sorted(
                number.name for number in STOP_SIGNALS))], "tool": [[]], "meanwhile": None}))

        def second():
            return subprocess.run([sys.executable, EVALUATE, str(top), "--output",
                                   str(work / "busy"), "--", "true", "{sample}"],
                                  capture_output=True, text=True, env=env)
        _, _, seen = stopped_halfway(work, top, work / "busy", env, signal.SIGINT, second)
        yield "a second evaluation into the --output of one that runs: refused in one line", (
            unequal("its status", seen["meanwhile"].returncode, 2)
            + lacking("what it says", seen["meanwhile"].stderr,
                      "another evaluation is writing into"))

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
        junit_xml = (out / "junit.xml").read_text("utf-8") if (out / "junit.xml").exists() else ""
        yield "--no-isolation: the sandbox is off, and the summary, report and JUnit say so", (
            unequal("the runs' ends", ends(cost), ["finished"])
            + lacking("the summary", result.stdout, "NOT isolated (--no-isolation)")
            + lacking("the report", (out / "report.txt").read_text("utf-8"),
                      "NOT isolated (--no-isolation)")
            + lacking("the JUnit properties", junit_xml,
                      '<property name="isolation" value="NOT isolated (--no-isolation)" />'))
        yield from hostile_tools(work, top, env)
        yield from statuses_and_refusals(work, top, env)
        yield from bounded_output(work, top, env)
        yield from stopped_by_signals(work, top, env)
        yield from watched_where_no_cgroup_can_be_made(work)
        yield "a cgroup of this pid's left by a killed evaluation: a run's cgroup is made", (
            a_cgroup_left_by_a_killed_evaluation())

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
        (work / "empty.json").write_bytes(b"")
        with zipfile.ZipFile(work / "no-index.zip", "w") as archive:
            archive.writestr("answers/a.json", "{}")
        for what, answers, says in (
                ("missing", work / "no-such-answers.zip", "no such file"),
                ("empty", work / "empty.json", "empty.json"),
                ("the samples.zip itself", held / "samples.zip", "the samples themselves"),
                ("a zip without an index", work / "no-index.zip", "holds no index.json")):
            result = subprocess.run([sys.executable, EVALUATE, str(held / "samples.zip"),
                                     "--answers", str(answers), "--output",
                                     str(work / "unanswered"), "--", "true", "{sample}"],
                                    capture_output=True, text=True, env=env)
            yield f"--answers {what}: refused in one line, exit 2, before any sample", (
                unequal("the status", result.returncode, 2)
                + unequal(f"the lines it said ({result.stderr!r})",
                          len(result.stderr.splitlines()), 1)
                + lacking("what it says", result.stderr, says)
                + unequal("an output written", (work / "unanswered").exists(), False))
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
