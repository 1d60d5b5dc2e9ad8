#!/usr/bin/python3
"""GNU strings, a real tool and no part of the project, run over every sample of the corpus as
its users run it (strings -a, and strings -a -el for UTF-16LE): no member's text, nor any run of
8 bytes of it, may be among what it prints."""

import argparse
import json
import subprocess
import sys
from pathlib import Path

from outcome import report, summary
from known_answer.program import PLAIN_RUN, SHORTEST_STRING

MODES = (["-a"], ["-a", "-el"])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--strings", required=True, help="GNU strings")
    parser.add_argument("index", help="the corpus's index.json")
    args = parser.parse_args()
    top = Path(args.index).parent
    members = json.loads(Path(args.index).read_text("utf-8"))["members"]
    texts = {m["text"] for m in members if len(m["text"].encode()) >= SHORTEST_STRING}
    failed = 0
    for mode in MODES:
        printed = subprocess.run([args.strings, *mode, *(top / m["executable"] for m in members)],
                                 check=True, capture_output=True).stdout.decode(errors="replace")
        problems = []
        for text in sorted(texts):
            data = text.encode()
            runs = {data[i:i + PLAIN_RUN].decode(errors="replace")
                    for i in range(len(data) - PLAIN_RUN + 1)}
            found = sorted(run for run in runs | {text} if run in printed)
            if found:
                problems.append(f"{text!r}: {found}")
        failed += report(f"strings {' '.join(mode)}: no text of the corpus, nor {PLAIN_RUN} bytes "
                         f"of one, in {len(members)} samples", problems)
    return summary(failed, len(MODES))


if __name__ == "__main__":
    sys.exit(main())
