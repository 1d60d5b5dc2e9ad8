"""Runs a tool under test on a sample, bounded and, by default, isolated with bubblewrap.

Isolated, the tool sees an allow-list and nothing else: the system's read-only directories (/usr and
the links to it, /etc), its program's file and the files its command line names (a script an
interpreter runs), each without its directory, and what the user allows, all read-only; each
directory the user overlays, writable in a copy of the run's own whose writes end with it (a Wine
prefix, made once as a template); the sample, read-only, in SAMPLES_INSIDE; a private /tmp and a
/mnt of bounded size, which TMPDIR and HOME name; /dev with its devices alone, read-only, and a
bounded /dev/shm. Within what it is allowed, the corpus's places (its answers, index and samples,
the evaluation's work and output) and each unix socket are masked. The tool is the child of REAPER,
which tells how it ended; the run ends when it has. It has a namespace of its own of every kind (no
network, so no socket of the host; no other process), no capability, a session of its own, a new
environment (PATH, LANG, TMPDIR, HOME, the variables the user passes, and PWD, which bubblewrap
sets) and descriptors 0, 1 and 2 alone; the sandbox's own command line reaches it through a file, so
that /proc names none of the places it hides.

Every run, isolated or not, is bounded. Where the kernel lets this process make a memory cgroup
(version 2 with its memory controller delegated, or version 1's memory hierarchy), each run has
one of its own: the kernel keeps the memory limit over all its processes, whatever thread
started them, and what they hold in tmpfs; its peak is the kernel's; and when the run ends every
process in it is killed, one that left its session too. Beside it, where they can be made, a
cgroup counts the run's CPU time (bwrap's own wait leaves out the tool's) and one bounds its
processes and threads at MAX_TASKS. Elsewhere the run is watched: its process tree's resident
memory (each thread's children), and what the sandbox's tmpfs mounts hold, is summed every few
milliseconds, and its session killed at the end; the cost says that the limit is watched, not
kept. What a run writes to any file, its standard output and error too, is bounded by
RLIMIT_FSIZE: a run that reaches it is cut there."""

import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import threading
import time
from pathlib import Path

from known_answer import command

# Where a run sees its samples, and its own temporary directory, inside the sandbox.
SAMPLES_INSIDE = "/mnt/samples"
TEMPORARY_INSIDE = "/tmp"
# The system's directories a tool may read, and the links to them that a merged /usr has.
SYSTEM = ("/usr", "/etc")
SYSTEM_LINKS = ("/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32")
FINISHED, FAILED, TIMED_OUT, MEMORY, CRASHED = "finished", "failed", "timed out", \
    "killed by the memory limit", "crashed"
UNFINISHED = (FAILED, TIMED_OUT, MEMORY, CRASHED)
STOPPED = "stopped"  # by its user: such a run is never reported, as its evaluation is not
# How a memory limit is kept: by the kernel, or by watching.
KEPT, WATCHED = "kept by the kernel (a memory cgroup a run)", "watched, not kept by the kernel"
# Set when the evaluation is stopped (Ctrl-C, SIGTERM, SIGHUP): every run going is killed, with
# all it started.
STOP = threading.Event()
# Seconds between looks at a run, from the first to the longest: a short run is seen to end at
# once, a long one costs little to watch.
FIRST_LOOK, LONGEST_LOOK = 0.0005, 0.02
# Joins the run's cgroups (the cgroup.procs files before "--"), bounds its files, and runs the
# command with the stop signals, which the evaluation's workers block, unblocked and at their
# defaults again.
START = ('while [ "$1" != -- ]; do echo $$ > "$1" || exit 1; shift; done; shift; '
         'ulimit -f "$1"; shift; exec env --default-signal='
         + ",".join(number.name.removeprefix("SIG") for number in command.STOP_SIGNALS)
         + ' -- "$@"')
# The processes and threads a run may have at once, where a cgroup keeps the bound: enough for
# any tool, Wine's many threads too, and few enough that the runs at once leave the machine
# room to start more.
MAX_TASKS = 1024
# The sandbox's own tmpfs mounts, each of --memory at most, and the mount namespace that this
# process and a run without a sandbox share, which a sandbox's processes do not.
SANDBOX_TMPFS = (TEMPORARY_INSIDE, "/mnt", "/dev/shm")
OWN_MOUNTS = os.readlink("/proc/self/ns/mnt")
OWN_ROOT = (os.stat("/").st_dev, os.stat("/").st_ino)
# dash's ulimit -f counts blocks of this size.
BLOCK = 512
# The environment that the shell and bwrap start in, for an isolated run: enough to find env.
STARTER_ENVIRONMENT = {"PATH": "/usr/bin:/bin"}
# In the sandbox, the tool is this one's child: it says through a pipe how the tool ended, its
# exit status or the signal that killed it (as -N), which bwrap's own status cannot tell apart
# (an exit of 137 and a SIGKILL are both 137 there), and whether a file the run wrote in its
# writable places reached the bound on a file's size, which a tool that ignores SIGXFSZ is cut at
# unseen; then it exits as bwrap would. Once it has said, the run is over, as one that is not
# isolated is when the tool exits: what the tool left behind, a sandbox's init it stopped by
# ptrace among them, cannot hold it. Perl, since every Debian has it (perl-base is essential)
# and it sets nothing in the tool's environment.
#   perl -e REAPER DESCRIPTOR BOUND SKIPPED PLACE ... -- COMMAND ...
REAPER = r"""
my ($fd, $bound, $skipped) = splice(@ARGV, 0, 3);
my @places;
push @places, shift @ARGV while $ARGV[0] ne "--";
shift @ARGV;
open(my $told, ">&=", $fd) or die "descriptor $fd: $!\n";
my $since = time;
my $pid = fork // die "fork: $!\n";
if (!$pid) { close $told; exec { $ARGV[0] } @ARGV; print STDERR "$ARGV[0]: $!\n"; exit 127 }
waitpid($pid, 0);
my $status = $?;
sub cut_within {
    my ($dir) = @_;
    opendir(my $listed, $dir) or return 0;
    for my $name (readdir $listed) {
        my $path = "$dir/$name";
        next if $name eq "." || $name eq ".." || $path eq $skipped;
        my @found = lstat $path or next;
        return 1 if -d _ ? cut_within($path) : -f _ && $found[7] >= $bound && $found[9] >= $since;
    }
    return 0;
}
my $cut = grep { cut_within($_) } @places;
print $told ($status & 127 ? -($status & 127) : $status >> 8), $cut ? " cut" : "", "\n";
close $told;
exit($status & 127 ? 128 + ($status & 127) : $status >> 8);
"""


class Unavailable(Exception):
    """The sandbox cannot be made on this machine."""


class Cgroup:
    """The cgroups of one run's, under this process's own: its memory cgroup, and beside it,
    where they can be made, the one that counts its CPU time and the one that bounds its tasks
    (in version 2, all three are one)."""

    made = 0
    lock = threading.Lock()

    def __init__(self, parents, version):
        self.version = version
        self.path = Cgroup.directory(parents["memory"])
        made = {parents["memory"]: self.path}
        for kind in ("cpu", "tasks"):
            if parents[kind] is not None and parents[kind] not in made:
                made[parents[kind]] = Cgroup.directory(parents[kind])
        self.cpu, self.tasks = (made.get(parents[kind]) for kind in ("cpu", "tasks"))
        self.paths = list(made.values())

    @staticmethod
    def directory(parent):
        """A new cgroup of this process's under parent."""
        with Cgroup.lock:
            while True:
                Cgroup.made += 1
                path = parent / f"evaluation-{os.getpid()}-{Cgroup.made}"
                try:
                    path.mkdir()
                    return path
                except FileExistsError:
                    # Left by an evaluation that had this pid and was killed before it could
                    # remove it: an empty one goes, one still in use is passed over.
                    try:
                        path.rmdir()
                    except OSError:
                        continue
                    path.mkdir()
                    return path

    def set_limit(self, limit):
        if self.version == 2:
            (self.path / "memory.max").write_text(str(limit))
            if (self.path / "memory.swap.max").exists():
                (self.path / "memory.swap.max").write_text("0")
        else:
            (self.path / "memory.limit_in_bytes").write_text(str(limit))
            if (self.path / "memory.memsw.limit_in_bytes").exists():
                (self.path / "memory.memsw.limit_in_bytes").write_text(str(limit))
        if self.tasks:
            (self.tasks / "pids.max").write_text(str(MAX_TASKS))

    def procs(self):
        """The files that a process joins the run's cgroups by."""
        return [path / "cgroup.procs" for path in self.paths]

    def peak(self):
        name = "memory.peak" if self.version == 2 else "memory.max_usage_in_bytes"
        try:
            return int((self.path / name).read_text())
        except (OSError, ValueError):
            return 0

    def cpu_seconds(self):
        """The CPU time of every process the run had, or None where no cgroup counts it."""
        if self.cpu is None:
            return None
        if self.version == 2:
            usage = dict(line.split() for line in (self.cpu / "cpu.stat").read_text().splitlines())
            return int(usage["usage_usec"]) / 1e6
        return int((self.cpu / "cpuacct.usage").read_text()) / 1e9

    def reached(self, events, key):
        """Whether the count of key in the events file is above 0."""
        for line in events.read_text().splitlines():
            name, _, value = line.partition(" ")
            if name == key and int(value) > 0:
                return True
        return False

    def killed_for_memory(self):
        name = "memory.events" if self.version == 2 else "memory.oom_control"
        return self.reached(self.path / name, "oom_kill")

    def tasks_bounded(self):
        """Whether the run was refused a process or thread at MAX_TASKS."""
        return bool(self.tasks) and self.reached(self.tasks / "pids.events", "max")

    def kill(self):
        """Kills every process in it, those that left their session too."""
        if self.version == 2 and (self.path / "cgroup.kill").exists():
            (self.path / "cgroup.kill").write_text("1")
        for _ in range(1000):
            pids = [int(pid) for pid in (self.path / "cgroup.procs").read_text().split()]
            if not pids:
                return
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.001)

    def remove(self):
        for path in self.paths:
            for _ in range(1000):
                try:
                    path.rmdir()
                    break
                except FileNotFoundError:
                    break
                except OSError:
                    time.sleep(0.001)  # its last process not yet reaped


def writable(path, file):
    """Whether this process may make a cgroup under path, a cgroup that holds file."""
    return path is not None and os.access(path, os.W_OK) and (path / file).exists()


def cgroup_parent():
    """Where this process may make the cgroups of each run, by kind ("memory", "cpu" and "tasks";
    None for a kind it may not make), and their version; or None where it may make no memory
    cgroup."""
    try:
        lines = Path("/proc/self/cgroup").read_text().splitlines()
    except OSError:
        return None
    v1 = {}
    for line in lines:
        _, controllers, path = line.split(":", 2)
        if controllers == "" and Path("/sys/fs/cgroup/cgroup.controllers").exists():
            parent = Path("/sys/fs/cgroup" + path)
            enabled = (parent / "cgroup.subtree_control").read_text().split()
            if "memory" in enabled and os.access(parent, os.W_OK):
                # cpu.stat counts the CPU time of every cgroup, its controller on or not.
                return {"memory": parent, "cpu": parent,
                        "tasks": parent if "pids" in enabled else None}, 2
        for controller in controllers.split(","):
            v1[controller] = Path(f"/sys/fs/cgroup/{controller}{path}")
    if not writable(v1.get("memory"), "memory.limit_in_bytes"):
        return None
    cpu, tasks = v1.get("cpuacct"), v1.get("pids")
    return {"memory": v1["memory"], "cpu": cpu if writable(cpu, "cgroup.procs") else None,
            "tasks": tasks if writable(tasks, "cgroup.procs") else None}, 1


CGROUP = cgroup_parent()


def memory_kept():
    return KEPT if CGROUP else WATCHED


def tasks_kept():
    """How the bound on a run's processes and threads is kept, or that none is."""
    return (f"at most {MAX_TASKS} processes and threads a run, kept by the kernel"
            if CGROUP and CGROUP[0]["tasks"] else "none: no cgroup of pids can be made here")


def program_of(command):
    """The program that command runs, found on PATH as a shell would; None where it is none."""
    found = shutil.which(command[0])
    return str(Path(found).resolve()) if found else None


def binds_of(command, allowed):
    """The paths a run may read beside the system's: the program's file, each file that the
    command names, and what the user allows. No file brings its directory: a tool kept at the top
    of a home or a checkout would bring all of it."""
    places = []
    for argument in command:
        if "{sample" in argument:
            continue
        found = shutil.which(argument) if argument == command[0] else argument
        if found and os.path.isfile(found):
            places.append(str(Path(found).resolve()))
    places += [str(Path(path).resolve()) for path in allowed]
    return [place for place in dict.fromkeys(places)
            if not any(place == system or place.startswith(system + "/") for system in SYSTEM)]


def sockets_within(places):
    """The unix sockets that lie within places: a socket in a directory that a run may read
    takes its connect() from any namespace, the network's too, so each is masked."""
    found = []
    for place in places:
        for root, _, files in os.walk(place):
            found += [path for path in (os.path.join(root, name) for name in files)
                      if stat.S_ISSOCK(os.lstat(path).st_mode)]
    return found


def within(path, places):
    return any(path == place or path.startswith(place.rstrip("/") + "/") for place in places)


def sandbox_arguments(sample_dir, command, allowed, overlaid, hidden, environment, memory):
    """bwrap's options for a run of command with sample_dir as its samples, allowed readable,
    each of overlaid writable in a copy of the run's own, hidden masked where they lie within
    what it may read."""
    # The private /tmp first, so that what is bound within it stands over it.
    arguments = ["--size", str(memory), "--tmpfs", TEMPORARY_INSIDE]
    for path in SYSTEM:
        if os.path.isdir(path):
            arguments += ["--ro-bind", path, path]
    for link in SYSTEM_LINKS:
        if os.path.islink(link):
            arguments += ["--symlink", os.readlink(link), link]
        elif os.path.isdir(link):
            arguments += ["--ro-bind", link, link]
    places = binds_of(command, allowed)
    for place in places:
        arguments += ["--ro-bind", place, place]
    # Its writes go to a tmpfs of the run's, which ends with it.
    for place in (str(Path(path).resolve()) for path in overlaid):
        arguments += ["--overlay-src", place, "--tmp-overlay", place]
        places.append(place)
    # What does not exist needs no mask, and bwrap could make none in a read-only place.
    for path in sorted(str(Path(p).resolve()) for p in hidden):
        if within(path, places) and os.path.lexists(path):
            arguments += (["--tmpfs", path] if os.path.isdir(path)
                          else ["--ro-bind", os.devnull, path])
    arguments += ["--dev", "/dev", "--remount-ro", "/dev", "--size", str(memory),
                  "--tmpfs", "/dev/shm", "--proc", "/proc", "--size", str(memory),
                  "--tmpfs", "/mnt",
                  "--ro-bind", str(sample_dir), SAMPLES_INSIDE,
                  "--unshare-all", "--cap-drop", "ALL", "--die-with-parent", "--new-session",
                  "--clearenv"]
    for name, value in environment.items():
        arguments += ["--setenv", name, value]
    cwd = os.getcwd()
    return arguments + ["--chdir", cwd if within(cwd, places) else TEMPORARY_INSIDE]


def environment_of(passed):
    """The run's new environment: PATH, LANG, TMPDIR and HOME, and the variables passed on, as
    this process has them."""
    fresh = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": os.environ.get("LANG", "C.UTF-8"),
             "TMPDIR": TEMPORARY_INSIDE, "HOME": TEMPORARY_INSIDE}
    return {**fresh, **{name: os.environ[name] for name in passed if name in os.environ}}


class Run:
    """One run's command line, made once the samples are staged."""

    def __init__(self, command, sample_dir, isolated, allowed=(), overlaid=(), hidden=(),
                 passed=()):
        self.isolated = isolated
        self.command, self.sample_dir = command, sample_dir
        self.allowed, self.overlaid, self.hidden, self.passed = allowed, overlaid, hidden, passed

    def line(self, memory, max_output, arguments_file, told):
        """The command line to start, with the file that bwrap reads its options from and the
        descriptor that the tool's end is told on."""
        if not self.isolated:
            return self.command
        bwrap = shutil.which("bwrap")
        if bwrap is None:
            raise Unavailable("bwrap is not installed (Debian's bubblewrap): install it, or run "
                              "with --no-isolation")
        options = sandbox_arguments(self.sample_dir, self.command, self.allowed, self.overlaid,
                                    self.hidden, environment_of(self.passed), memory)
        arguments_file.write("".join(f"{option}\0" for option in options).encode())
        arguments_file.flush()
        arguments_file.seek(0)
        # A program given by a path from here is run by its whole path, as the run may start
        # elsewhere.
        program = program_of(self.command) if "/" in self.command[0] else self.command[0]
        writable = [*SANDBOX_TMPFS, *(str(Path(path).resolve()) for path in self.overlaid)]
        return [bwrap, "--args", str(arguments_file.fileno()), "/usr/bin/perl", "-e", REAPER,
                str(told), str(max_output), SAMPLES_INSIDE, *writable, "--", program,
                *self.command[1:]]


def started(pid):
    """When pid started, in clock ticks since boot, or None where it is gone: with its pid, what
    tells it from a later process that took the pid over."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return int(stat.read().rsplit(b")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def tmpfs_held(pid):
    """The bytes that the sandbox's own tmpfs mounts hold, seen through pid, a process in the
    sandbox: memory that no process's resident set counts."""
    total = 0
    for place in SANDBOX_TMPFS:
        try:
            found = os.statvfs(f"/proc/{pid}/root{place}")
        except OSError:
            continue
        total += (found.f_blocks - found.f_bfree) * found.f_frsize
    return total


def in_a_sandbox(pid):
    """Whether pid stands in a sandbox already set up: a mount namespace of its own, and a root
    of its own. While bwrap sets one up, its new namespace still has the host's root, whose
    /tmp and /mnt are no tmpfs of the run's. A process that can no longer be looked at is
    none."""
    try:
        if os.readlink(f"/proc/{pid}/ns/mnt") == OWN_MOUNTS:
            return False
        root = os.stat(f"/proc/{pid}/root")
    except OSError:
        return False
    return (root.st_dev, root.st_ino) != OWN_ROOT


def memory_of(pid, seen):
    """The resident bytes of pid and every process it started, and they started, by any of
    their threads, and what the tmpfs mounts of a sandbox among them hold; each process found is
    added to seen, by its pid, with when it started."""
    total, left, inside = 0, [pid], None
    while left:
        pid = left.pop()
        try:
            with open(f"/proc/{pid}/statm", "rb") as statm:
                total += int(statm.read().split()[1]) * resource.getpagesize()
            seen.setdefault(pid, started(pid))
            if inside is None and in_a_sandbox(pid):
                inside = pid
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children", "rb") as children:
                    left += [int(child) for child in children.read().split()]
        except (OSError, IndexError, ValueError):
            continue
    return total + (tmpfs_held(inside) if inside is not None else 0)


def watch(process, start, timeout, memory, cgroup, told):
    """Waits for process, killing it and all it started past timeout seconds from start or
    memory bytes, or once the reaper has said on the descriptor told (None where there is none)
    how the tool ended; how it ended where it was killed (None where it ended by itself), its
    peak bytes as seen, its resource usage, its wait status, and the tool's exit code and
    whether a file of its was cut, as the reaper told them (None and False where it did not)."""
    end, peak, look, seen, said = None, 0, FIRST_LOOK, {}, b""

    def hear():
        nonlocal said
        if told is not None and not said.endswith(b"\n"):
            try:
                said += os.read(told, 16)
            except BlockingIOError:
                pass
        return said.endswith(b"\n")
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            # What the reaper said before the run ended is still in the pipe.
            hear()
            break
        if hear():
            kill(process, cgroup, seen)
        if cgroup is None:
            used = memory_of(process.pid, seen)
            peak = max(peak, used)
            if end is None and used > memory:
                end = MEMORY
        elif end is None and cgroup.killed_for_memory():
            # The kernel killed a process of the run at the limit: the run ends there.
            end = MEMORY
        if end is None and time.monotonic() - start > timeout:
            end = TIMED_OUT
        elif end is None and STOP.is_set():
            end = STOPPED
        if end is not None:
            kill(process, cgroup, seen)
        time.sleep(look)
        look = min(2 * look, LONGEST_LOOK)
    process.returncode = status
    # What the run left behind goes with it.
    kill(process, cgroup, seen)
    # Only the reaper writes there, but a tool of the same user could reach it by /proc.
    heard = re.fullmatch(r"(-?\d{1,3})( cut)?\n", said.decode("ascii", "replace"))
    return end, peak, usage, status, (int(heard[1]), bool(heard[2])) if heard else (None, False)


def kill(process, cgroup, seen):
    if cgroup is not None:
        cgroup.kill()
        return
    for pid, when in seen.items():
        # A pid seen may since have been taken by another process, which is no part of the run.
        if when is not None and started(pid) == when:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run(planned, timeout, memory, max_output, ok_statuses, stdout, stderr, arguments_file):
    """Runs planned (a Run), its output to the files stdout and stderr, killing it and all it
    started past timeout seconds or memory bytes, its files bounded to max_output bytes; its
    end, exit status, wall and CPU seconds, peak kilobytes, whether its output was cut and
    whether it was refused a process or thread at MAX_TASKS."""
    cgroup = Cgroup(*CGROUP) if CGROUP else None
    told, telling = os.pipe() if planned.isolated else (None, None)
    try:
        if cgroup:
            cgroup.set_limit(memory)
        line = planned.line(memory, max_output, arguments_file, telling)
        start = time.monotonic()
        try:
            process = subprocess.Popen(
                ["/bin/sh", "-c", START, "sh", *(cgroup.procs() if cgroup else ()), "--",
                 str(max(1, max_output // BLOCK)), *line],
                stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, start_new_session=True,
                pass_fds=(arguments_file.fileno(), telling) if planned.isolated else (),
                # bwrap's own environment stands in the sandbox, as /proc/1/environ: it is
                # given none of this process's, which may hold a secret.
                env=STARTER_ENVIRONMENT if planned.isolated else None)
        except OSError as error:
            stderr.write(f"cannot run the sandbox: {error.strerror}\n".encode())
            return {"end": CRASHED, "status": None, "wall": 0.0, "cpu": 0.0, "peak_kb": 0,
                    "cut": False, "tasks_bounded": False}
        if planned.isolated:
            os.close(telling)
            telling = None
            os.set_blocking(told, False)
        end, peak, usage, status, (tool_code, tool_cut) = watch(process, start, timeout,
                                                                memory, cgroup, told)
        # What the run's own wait counts leaves out what bwrap's init in the sandbox reaped:
        # the tool's processes, every one of them. The cgroup counts them all, where there is one.
        cpu = usage.ru_utime + usage.ru_stime
        bounded = False
        if cgroup:
            peak = cgroup.peak()
            if end is None and cgroup.killed_for_memory():
                end = MEMORY
            if (counted := cgroup.cpu_seconds()) is not None:
                cpu = counted
            bounded = cgroup.tasks_bounded()
    finally:
        if cgroup:
            cgroup.remove()
        for descriptor in (told, telling):
            if descriptor is not None:
                os.close(descriptor)
    # The tool's own end, where the reaper told it; else the run's, where a signal is 128 + it
    # in bwrap's status, as in a shell's.
    code = tool_code if tool_code is not None else os.waitstatus_to_exitcode(status)
    bwraps_own = planned.isolated and tool_code is None
    cut = (tool_cut or code == -signal.SIGXFSZ or (bwraps_own and code == 128 + signal.SIGXFSZ)
           or any(os.fstat(file.fileno()).st_size >= max_output for file in (stdout, stderr)))
    if end is None:
        if code in ok_statuses:
            end = FINISHED
        elif code < 0 or (bwraps_own and code > 128):
            end = CRASHED
        else:
            end = FAILED
    return {"end": end, "status": code, "wall": round(time.monotonic() - start, 3),
            "cpu": round(cpu, 3), "peak_kb": peak // 1024, "cut": cut, "tasks_bounded": bounded}
