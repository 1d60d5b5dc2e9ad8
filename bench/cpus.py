"""The CPUs the bench's figures are measured on: the first of those this process is given, which
may be any of the machine's (taskset, a container's cpuset), never cores it was not given."""

import os

# The CPUs this run is given, which may be fewer than the machine has.
GIVEN = sorted(os.sched_getaffinity(0))


def pinned(count):
    """The command's prefix that runs it on the first count CPUs given alone."""
    if count > len(GIVEN):
        raise SystemExit(f"the bench needs {count} CPUs; it is given {len(GIVEN)}")
    return ["taskset", "-c", ",".join(str(cpu) for cpu in GIVEN[:count])]
