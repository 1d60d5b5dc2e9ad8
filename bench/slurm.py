#!/usr/bin/python3
"""An evaluation run as a Slurm job array, as the scoring guide shows it, on a Slurm of one node
started here for it: munge, slurmctld and slurmd on localhost, their configuration, keys, state
and logs in a temporary directory, all of it ended afterwards. Then the shards merged, and their
score held to that of one evaluation of every sample on this machine.

  bench/slurm.py --shards N --work DIR [--allow PATH ...] SAMPLES --answers ANSWERS -- COMMAND

Prints the commands as they ran, each array task's state as Slurm reports it, and each field of
the merged score that differs from the unsharded one's (none, where they agree). It prints
figures; it judges nothing, but fails where Slurm cannot be started or the array fails."""

import argparse
import getpass
import json
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EVALUATE, MERGE = ROOT / "tools" / "evaluate.py", ROOT / "tools" / "merge.py"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def configuration(place, node, user):
    """slurm.conf for one node, node, on localhost, everything it keeps under place."""
    return "\n".join([
        "ClusterName=bench", f"SlurmctldHost={node}(127.0.0.1)",
        f"SlurmctldPort={free_port()}", f"SlurmdPort={free_port()}",
        f"SlurmUser={user}", f"SlurmdUser={user}",
        "AuthType=auth/munge", f"AuthInfo=socket={place}/munge.socket", "CredType=cred/munge",
        f"StateSaveLocation={place}/state", f"SlurmdSpoolDir={place}/spool",
        f"SlurmctldPidFile={place}/slurmctld.pid", f"SlurmdPidFile={place}/slurmd.pid",
        f"SlurmctldLogFile={place}/slurmctld.log", f"SlurmdLogFile={place}/slurmd.log",
        # No cgroup of Slurm's own: each run of tools/evaluate.py makes its own.
        "ProctrackType=proctrack/linuxproc", "TaskPlugin=task/none",
        "SelectType=select/cons_tres", "SelectTypeParameters=CR_CPU",
        "AccountingStorageType=accounting_storage/none", "JobCompType=jobcomp/none",
        "MpiDefault=none", "ReturnToService=2",
        f"NodeName={node} NodeAddr=127.0.0.1 CPUs={os.cpu_count()} State=UNKNOWN",
        "PartitionName=bench Nodes=ALL Default=YES MaxTime=INFINITE State=UP", ""])


class Slurm:
    """munged, slurmctld and slurmd, started in place, and stopped with all they started."""

    def __init__(self, place):
        self.place, self.daemons = Path(place), []
        self.env = dict(os.environ, SLURM_CONF=str(self.place / "slurm.conf"))

    def __enter__(self):
        place = self.place
        (place / "state").mkdir()
        (place / "spool").mkdir()
        node = socket.gethostname().split(".")[0]
        (place / "slurm.conf").write_text(configuration(place, node, getpass.getuser()))
        subprocess.run(["mungekey", "--create", f"--keyfile={place}/munge.key"], check=True)
        self.start(["munged", "--foreground", "--force", f"--socket={place}/munge.socket",
                    f"--key-file={place}/munge.key", f"--log-file={place}/munged.log",
                    f"--pid-file={place}/munged.pid", f"--seed-file={place}/munged.seed"])
        self.wait_for(lambda: (place / "munge.socket").exists(), "munged's socket")
        self.start(["slurmctld", "-D", "-i"])
        self.start(["slurmd", "-D", "-N", node])
        self.wait_for(lambda: "idle" in self.said(["sinfo", "--noheader", "-o", "%T"]),
                      "the node idle")
        return self

    def start(self, command):
        log = open(self.place / f"{Path(command[0]).name}.out", "wb")
        self.daemons.append(subprocess.Popen(command, env=self.env, stdout=log, stderr=log,
                                             start_new_session=True))

    def said(self, command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True).stdout

    def wait_for(self, ready, what, seconds=60):
        deadline = time.monotonic() + seconds
        while not ready():
            if time.monotonic() > deadline or any(d.poll() is not None for d in self.daemons):
                logs = "".join(p.read_text(errors="replace")[-2000:]
                               for p in sorted(self.place.glob("*.out")))
                raise SystemExit(f"slurm.py: Slurm did not start ({what} not seen):\n{logs}")
            time.sleep(0.2)

    def __exit__(self, *_):
        for daemon in reversed(self.daemons):
            try:
                os.killpg(daemon.pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            try:
                daemon.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(daemon.pid, signal.SIGKILL)
                daemon.wait()


def shown(command):
    print("$ " + shlex.join(map(str, command)), flush=True)
    return command


def differences(merged, whole, path=""):
    """The fields in which two scores differ, by their path."""
    if isinstance(merged, dict) and isinstance(whole, dict):
        return [found for key in sorted(set(merged) | set(whole))
                for found in differences(merged.get(key), whole.get(key), f"{path}.{key}")]
    return [] if merged == whole else [path]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shards", type=int, default=3)
    parser.add_argument("--work", required=True, help="where the evaluations go, a directory "
                                                      "that every node can reach")
    parser.add_argument("--answers", required=True)
    parser.add_argument("--allow", action="append", default=[],
                        help="a path the tool may read, as tools/evaluate.py takes it")
    parser.add_argument("samples")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    work = Path(args.work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    allowed = [option for path in args.allow for option in ("--allow", str(Path(path).resolve()))]
    subprocess.run([sys.executable, EVALUATE, args.samples, "--answers", args.answers,
                    "--output", work / "whole", *allowed, "--", *args.command], check=True,
                   stdout=subprocess.DEVNULL)
    cpus = max(1, (os.cpu_count() or 1) // args.shards)
    # Each argument quoted for the task's shell, and the task's number put in by that shell: the
    # paths and the command are the user's, and may hold anything.
    number = '"$SLURM_ARRAY_TASK_ID"'
    task = " ".join([shlex.join([str(EVALUATE), str(Path(args.samples).resolve()), "--shard"]),
                     f"{number}/{args.shards}", shlex.join(["--jobs", str(cpus), "--output"]),
                     shlex.quote(f"{work}/shards/") + number,
                     shlex.join([*allowed, "--", *args.command])])
    with tempfile.TemporaryDirectory(prefix="slurm-") as place, Slurm(place) as slurm:
        started = time.monotonic()
        submitted = subprocess.run(shown(
            ["sbatch", "--wait", "--parsable", f"--array=1-{args.shards}",
             f"--cpus-per-task={cpus}", f"--output={work}/slurm-%A_%a.out", f"--chdir={ROOT}",
             f"--wrap={task}"]), env=slurm.env, capture_output=True, text=True)
        elapsed = time.monotonic() - started
        job = submitted.stdout.strip().split(";")[0]
        tasks = [dict(part.split("=", 1) for part in line.split() if "=" in part)
                 for line in slurm.said(["scontrol", "show", "job", job, "--oneliner"])
                 .splitlines()]
        for fields in sorted(tasks, key=lambda fields: int(fields.get("ArrayTaskId", 0))):
            print(f"  task {fields.get('ArrayTaskId')}: {fields.get('JobState')}, exit "
                  f"{fields.get('ExitCode')}, {fields.get('RunTime')}")
        if submitted.returncode:
            raise SystemExit(f"slurm.py: the job array failed ({submitted.stderr.strip()})")
    merged = subprocess.run(shown([sys.executable, MERGE,
                                   *sorted((work / "shards").iterdir()), "--answers",
                                   args.answers, "--output", work / "merged"]),
                            capture_output=True, text=True, check=True)
    print(f"  {merged.stdout.strip()}")
    read = (lambda name: json.loads((work / name / "score.json").read_text("utf-8")))
    unequal = differences(read("merged"), read("whole"))
    print(f"The job array of {args.shards} shards ran in {elapsed:.1f} s; its merged score "
          + (f"differs from the unsharded run's in {', '.join(unequal)}." if unequal else
             f"equals the unsharded run's field by field ({read('merged')['found']} of "
             f"{read('merged')['findable']} found)."))


if __name__ == "__main__":
    main()
