"""How the checks report: one line a case, its problems beneath it, and a closing count."""


def report(name, problems):
    print(f"{'FAIL' if problems else 'ok  '} {name}" + "".join(f"\n     {p}" for p in problems))
    return 1 if problems else 0


def summary(failed, total):
    print(f"{failed} of {total} failed" if failed else f"all {total} passed")
    return 1 if failed else 0


def printed(message):
    """What the program writes for message: the text and a newline, each newline as CR LF."""
    return message.replace(b"\n", b"\r\n") + b"\r\n"
