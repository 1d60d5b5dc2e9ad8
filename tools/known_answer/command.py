"""How each command ends: the exit statuses that every command of tools/ gives, in one place.

  0    done (and, for a command that judges, passed)
  1    judged and failed
  2    an input refused, or an output that cannot be written, with one line that says why
  130  stopped by its user (Ctrl-C), with no traceback; 143 and 129 for SIGTERM and SIGHUP,
       where the command takes them as it takes Ctrl-C (stop_on_signals)"""

import signal
import sys

from known_answer.files import Refused

REFUSED = 2
# The signals that stop a command as Ctrl-C does.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(KeyboardInterrupt):
    """SIGTERM or SIGHUP, raised where it arrives, as Ctrl-C raises KeyboardInterrupt."""

    def __init__(self, number):
        super().__init__()
        self.number = number


def stop(number, _frame):
    raise Stopped(number)


def stop_on_signals():
    """From now on SIGTERM (a CI's cancel) and SIGHUP stop the command as Ctrl-C does: what it
    has begun is unwound, its temporary files removed."""
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)


def leave_stop_signals_to_the_main_thread():
    """Blocks the stop signals in the calling thread (a worker's). Python runs a signal's handler
    in the main thread alone, and a main thread that waits for a worker wakes to it only where the
    kernel gave the signal to the main thread itself: one given to a worker would wait until
    that worker's job ends."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)


def refused(program, why):
    """Says why in one line on standard error, naming the program; the exit status."""
    print(f"{program}: {why}", file=sys.stderr)
    return REFUSED


def run(program, body, refusals=(), unwritable=None):
    """body()'s exit status, with Refused, any of refusals and an OSError each said in one line
    (status 2), an OSError by unwritable(program, error) where given (a report that standard
    output cannot take), and Ctrl-C, or a signal stop_on_signals took, ending it quietly."""
    try:
        return body()
    except (Refused, *refusals) as error:
        return refused(program, error)
    except OSError as error:
        if unwritable is not None:
            return unwritable(program, error)
        where = f"{error.filename}: " if error.filename else ""
        return refused(program, f"{where}{error.strerror or error}")
    except KeyboardInterrupt as error:
        return 128 + getattr(error, "number", signal.SIGINT)
