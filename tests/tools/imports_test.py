#!/usr/bin/python3
"""The package beneath the commands keeps its layers: each module of tools/known_answer/ imports
only the package's own top and modules of the layers above its own in known_answer.LAYERS, and
each module of its scorer only those its subpackage lists before it. So each can be read, and
tested, with only those beneath it, and no two import each other."""

import ast
import re
import sys
import tempfile
from pathlib import Path

from known_answer import LAYERS
from outcome import run_cases, unequal

PACKAGE = Path(__file__).resolve().parents[2] / "tools" / "known_answer"
SCORING = "scoring"


def module_names(root):
    """Each module under root by its name within the package: matrix, scoring.judge, ..."""
    names = {}
    for path in sorted(root.rglob("*.py")):
        parts = path.relative_to(root).with_suffix("").parts
        names[".".join(parts[:-1] if parts[-1] == "__init__" else parts)] = path
    return names


def imports(path, known):
    """The modules of known that the module at path imports, by their names within the
    package."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text("utf-8"))):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module:
            found.add(node.module)
            found.update(f"{node.module}.{alias.name}" for alias in node.names)
    inside = {name.removeprefix("known_answer.") for name in found
              if name.startswith("known_answer.")}
    return {name for name in inside if name in known}


def scoring_order(path):
    """The scorer's modules in the order its docstring lists them."""
    return re.findall(r"^  (\w+) ", ast.get_docstring(ast.parse(path.read_text("utf-8"))),
                      re.MULTILINE)


def layer_problems(graph, layers, order):
    """Each import of graph (module: the modules it imports) that reaches a module of its own
    layer or one beneath it, or a scorer's module not listed before its own."""
    layer = {name: i for i, names in enumerate(layers) for name in names}
    problems = []
    for name, imported in sorted(graph.items()):
        top = name.split(".")[0]
        if top not in layer:
            problems.append(f"{name} is in no layer")
            continue
        for other in sorted(imported):
            other_top = other.split(".")[0]
            if top == other_top == SCORING:
                own = name.split(".")[1] if "." in name else None
                there = other.split(".")[1] if "." in other else None
                if there is not None and (own is None or there not in order
                                          or own not in order
                                          or order.index(there) >= order.index(own)):
                    problems.append(f"{name} imports {other}, not listed before it")
            elif other_top not in layer:
                problems.append(f"{name} imports {other}, which is in no layer")
            elif layer[other_top] >= layer[top]:
                problems.append(f"{name} imports {other}, of a layer not above its own")
    return problems


def graph_of(root):
    """Each module of the package at root: the modules of it that it imports."""
    known = module_names(root)
    return {name: imports(path, known) - {name, ""} for name, path in known.items() if name}


# A package written for the test, with each form of import of the package's own modules, and
# one of another package: what reading its imports must find.
PLANTED = {
    "__init__.py": "",
    "a.py": "import os\nimport known_answer.b\nfrom known_answer import c as d\n",
    "b.py": "from known_answer.scoring import report\nimport elsewhere.b\n",
    "c.py": "def later():\n    from known_answer import b\n",
    "scoring/__init__.py": "",
    "scoring/report.py": "from known_answer.scoring.page import write\n",
    "scoring/page.py": "",
}
PLANTED_GRAPH = {"a": {"b", "c"}, "b": {"scoring", "scoring.report"}, "c": {"b"},
                 "scoring": set(), "scoring.report": {"scoring.page"}, "scoring.page": set()}


def planted_imports():
    with tempfile.TemporaryDirectory() as work:
        for name, source in PLANTED.items():
            (Path(work) / name).parent.mkdir(parents=True, exist_ok=True)
            (Path(work) / name).write_text(source, "utf-8")
        return graph_of(Path(work))


def cases(root):
    graph = graph_of(root)
    order = scoring_order(root / SCORING / "__init__.py")
    yield "every module of the package is in a layer, and imports only the layers above it", \
        layer_problems(graph, LAYERS, order)
    # A reading that missed imports would pass every package.
    yield "each form of import of the package's own modules is read, and no other", unequal(
        "the imports read", planted_imports(), PLANTED_GRAPH)
    # Imports made on purpose against the rule must be seen, or the case above could not fail.
    planted = {"a": {"b"}, "b": set(), "c": {"a"}, "scoring.report": {"scoring.page"},
               "scoring.page": {"scoring.report"}}
    seen = layer_problems(planted, (("a", "c"), ("b",), (SCORING,)), ["report", "page"])
    wanted = ["a imports b, of a layer not above its own",
              "c imports a, of a layer not above its own",
              "scoring.report imports scoring.page, not listed before it"]
    yield "an import of a layer beneath, of one's own layer, or of a later scorer is seen", (
        [] if seen == wanted else [f"seen {seen}, not {wanted}"])


if __name__ == "__main__":
    sys.exit(run_cases(cases(PACKAGE)))
