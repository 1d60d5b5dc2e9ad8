"""How each command ends: the exit statuses that every command of tools/ gives, in one place.

  0    done (and, for a command that judges, passed)
  1    judged and failed
  2    an input refused, or an output that cannot be written, with one line that says why
  130  stopped by its user (Ctrl-C), with no traceback"""

import sys

from known_answer.files import Refused

REFUSED, STOPPED = 2, 130


def refused(program, why):
    """Says why in one line on standard error, naming the program; the exit status."""
    print(f"{program}: {why}", file=sys.stderr)
    return REFUSED


def run(program, body, refusals=()):
    """body()'s exit status, with Refused, any of refusals and an OSError each said in one line
    (status 2) and Ctrl-C ending it quietly (130)."""
    try:
        return body()
    except (Refused, *refusals) as error:
        return refused(program, error)
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        return refused(program, f"{where}{error.strerror or error}")
    except KeyboardInterrupt:
        return STOPPED
