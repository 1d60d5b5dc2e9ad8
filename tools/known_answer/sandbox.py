"""Runs a tool under test over samples, each run bounded in time and memory and, by default,
isolated with bubblewrap: no network, the samples read-only in a directory of their own, the
corpus's directories (answers, index, manifests) hidden, a private writable temporary directory
(/var/tmp, which TMPDIR names), and the rest of the file system read-only, /tmp included: a tool
that lies there is run from there. Each run's wall and CPU time, peak memory, exit status and
end are kept."""

import os
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import time

# Where a run sees its samples, and its own temporary directory, inside the sandbox.
SAMPLES_INSIDE = "/mnt/samples"
TEMPORARY_INSIDE = "/var/tmp"
FINISHED, TIMED_OUT, MEMORY, CRASHED = "finished", "timed out", "killed by the memory limit", \
    "crashed"
STOPPED = "stopped"  # by its user: such a run is never reported, as its evaluation is not
# Set when the evaluation is stopped (Ctrl-C): every run going is killed, with all it started.
STOP = threading.Event()
# Seconds between looks at a run, from the first to the longest: a short run is seen to end at
# once, a long one costs little to watch.
FIRST_LOOK, LONGEST_LOOK = 0.0005, 0.05


class Unavailable(Exception):
    """The sandbox cannot be made on this machine."""


def sandbox(sample_dir, hidden, isolated):
    """The command that runs a tool with sample_dir as its samples, hidden unreachable."""
    if not isolated:
        return []
    bwrap = shutil.which("bwrap")
    if bwrap is None:
        raise Unavailable("bwrap is not installed (Debian's bubblewrap): install it, or run "
                          "with --no-isolation")
    command = [bwrap, "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
               "--tmpfs", TEMPORARY_INSIDE, "--setenv", "TMPDIR", TEMPORARY_INSIDE,
               "--unshare-all", "--die-with-parent"]
    for path in hidden:
        command += ["--tmpfs", str(path)]
    return command + ["--tmpfs", "/mnt", "--ro-bind", str(sample_dir), SAMPLES_INSIDE,
                      "--chdir", TEMPORARY_INSIDE]


def memory_of(pid):
    """The resident bytes of pid and every process it started, and they started."""
    total, left = 0, [pid]
    while left:
        pid = left.pop()
        try:
            with open(f"/proc/{pid}/statm", "rb") as statm:
                total += int(statm.read().split()[1]) * resource.getpagesize()
            with open(f"/proc/{pid}/task/{pid}/children", "rb") as children:
                left += [int(child) for child in children.read().split()]
        except (OSError, IndexError, ValueError):
            continue
    return total


def watch(process, start, timeout, memory):
    """Waits for process, killing it and all it started past timeout seconds from start or
    memory bytes; how it ended where it was killed (None where it ended by itself), its peak
    bytes as seen, its resource usage and its wait status."""
    end, peak, look = None, 0, FIRST_LOOK
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        used = memory_of(process.pid)
        peak = max(peak, used)
        if end is None and used > memory:
            end = MEMORY
        elif end is None and time.monotonic() - start > timeout:
            end = TIMED_OUT
        elif end is None and STOP.is_set():
            end = STOPPED
        if end is not None:
            os.killpg(process.pid, signal.SIGKILL)
        time.sleep(look)
        look = min(2 * look, LONGEST_LOOK)
    process.returncode = status
    # What the run left behind in its session goes with it.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return end, peak, usage, status


def run(command, timeout, memory, stdout, stderr):
    """Runs command, its output to the files stdout and stderr, killing it and all it started
    past timeout seconds or memory bytes; its end, exit status, wall and CPU seconds and peak
    kilobytes. The peak is GNU time's of what it runs: this process's own size, which a child
    has until it runs the command, is no part of it."""
    timer = shutil.which("time", path="/usr/bin")
    if timer is None:
        raise Unavailable("GNU time is not installed (Debian's time), which measures a run's "
                          "peak memory")
    with tempfile.NamedTemporaryFile("r", prefix="peak-") as figures:
        start = time.monotonic()
        try:
            process = subprocess.Popen(
                [timer, "-q", "-f", "%M", "-o", figures.name, "--", *command],
                stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, start_new_session=True)
        except OSError as error:
            stderr.write(f"cannot run {timer}: {error.strerror}\n".encode())
            return {"end": CRASHED, "status": None, "wall": 0.0, "cpu": 0.0, "peak_kb": 0}
        end, peak, usage, status = watch(process, start, timeout, memory)
        code = os.waitstatus_to_exitcode(status)
        if end is None:
            end = FINISHED if code == 0 else CRASHED
        measured = figures.read().split()
    return {"end": end, "status": code, "wall": round(time.monotonic() - start, 3),
            "cpu": round(usage.ru_utime + usage.ru_stime, 3),
            "peak_kb": max(int(measured[-1]) if measured and measured[-1].isdigit() else 0,
                           peak // 1024)}
