"""A score as a JUnit XML report, as CI systems read one: a test suite for the tool, a test case
for each member. A member found passes, and one with nothing to find; within, split and missed
fail with the status and the pieces; a run that timed out, crashed or was killed is an error."""

import xml.etree.ElementTree as ElementTree

from known_answer.corpus_layout import SAMPLE_SUFFIX
from known_answer.sandbox import FINISHED


def sample(name):
    """The file name of a member's sample, as the runs are kept by."""
    return name + SAMPLE_SUFFIX


def suite(tool, result, runs):
    """The <testsuites> element of a result; runs, each sample's run by its file name (or the
    one run of them all, "all")."""
    cases = []
    for member in result["members"]:
        run = runs.get(sample(member["name"])) or runs.get("all")
        case = ElementTree.Element("testcase", name=member["name"],
                                   classname=f"{tool}.{member['toolchain']}",
                                   time=f"{run['wall'] if run else 0:.3f}")
        if run and run["end"] != FINISHED:
            ElementTree.SubElement(case, "error", message=run["end"],
                                   type=run["end"]).text = f"exit status {run['status']}"
        elif member["status"] not in ("found", "nothing to find"):
            pieces = " ".join(("+" if p["found"] else "-") + repr(p["piece"])
                              for p in member.get("pieces", []))
            ElementTree.SubElement(case, "failure", message=member["status"],
                                   type=member["status"]).text = (
                f"{member['status']}: {member['text']!r}" + (f"; pieces {pieces}" if pieces
                                                            else ""))
        cases.append(case)
    counts = {"tests": len(cases),
              "failures": sum(1 for c in cases if c.find("failure") is not None),
              "errors": sum(1 for c in cases if c.find("error") is not None)}
    top = ElementTree.Element("testsuites", **{k: str(v) for k, v in counts.items()})
    element = ElementTree.SubElement(top, "testsuite", name=tool,
                                     **{k: str(v) for k, v in counts.items()})
    element.extend(cases)
    return top


def write(path, tool, result, runs):
    tree = ElementTree.ElementTree(suite(tool, result, runs))
    ElementTree.indent(tree)
    tree.write(path, encoding="utf-8", xml_declaration=True)
