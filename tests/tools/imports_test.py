#!/usr/bin/python3
"""The modules of tools/ import one another without a circle: each can be read, and tested, with
only those beneath it."""

import ast
import sys
from pathlib import Path

from outcome import run_cases

TOOLS = Path(__file__).resolve().parents[2] / "tools"


def module_names(root):
    """Each module under root by its import name: score, scoring.judge, ..."""
    names = {}
    for path in sorted(root.rglob("*.py")):
        parts = path.relative_to(root).with_suffix("").parts
        names[".".join(parts[:-1] if parts[-1] == "__init__" else parts)] = path
    return names


def imports(path, known):
    """The modules of known that the module at path imports."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text("utf-8"))):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module:
            found.add(node.module)
            found.update(f"{node.module}.{alias.name}" for alias in node.names)
    return {name for name in found if name in known}


def circles(graph):
    """Each circle of imports in graph, as the modules around it."""
    found, done = [], set()

    def visit(name, path):
        if name in path:
            found.append(path[path.index(name):] + [name])
            return
        if name in done:
            return
        for imported in sorted(graph[name]):
            visit(imported, path + [name])
        done.add(name)

    for name in sorted(graph):
        visit(name, [])
    return found


def cases(root):
    known = module_names(root)
    graph = {name: imports(path, known) - {name} for name, path in known.items()}
    yield "no circle of imports among the modules of tools/", [
        " -> ".join(circle) for circle in circles(graph)]
    # A circle made on purpose must be seen, or the case above could not fail.
    yield "a circle is seen where two modules import each other", (
        [] if circles({"a": {"b"}, "b": {"a"}, "c": set()}) == [["a", "b", "a"]]
        else ["the circle a -> b -> a is not found"])


if __name__ == "__main__":
    sys.exit(run_cases(cases(TOOLS)))
