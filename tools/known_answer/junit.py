"""A score as a JUnit XML report, as CI systems read one: a test suite for the tool, a test case
for each member. A member found passes, and one with nothing to find; within, split and missed
fail with the status and the pieces; a run that failed, timed out, crashed or was killed is an
error. The suite's properties say how the tool ran (isolated or NOT, how its memory limit was
kept) and which corpus it ran on. A run of every sample at once has its time said once, on the
suite; each run of one sample, on its case; a run of a batch of samples, in equal shares on
theirs, so that the cases' times add up to the runs'."""

import io
import re
import xml.etree.ElementTree as ElementTree

from known_answer.corpus_layout import sample_file
from known_answer.files import write_whole
from known_answer.sandbox import FINISHED


# What XML 1.0 cannot hold, which a tool's name or a text may: control characters other than
# TAB, LF and CR, lone surrogates (bytes that were not UTF-8), U+FFFE and U+FFFF.
NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")


def xml_text(text):
    """text with each character that XML cannot hold as \\xNN or \\uNNNN."""
    return NOT_XML.sub(lambda m: f"\\x{ord(m[0]):02x}" if ord(m[0]) < 0x20
                       else f"\\u{ord(m[0]):04x}", text)


def suite(tool, result, runs, cost):
    """The <testsuites> element of a result; runs, each sample's run by its file name (or the
    one run of them all, "all", or a batch's, by its label, with its samples); cost, the
    evaluation's."""
    tool = xml_text(tool)
    cases = []
    one_run = runs.get("all")
    by_sample = {**{sample: run for run in runs.values() for sample in run.get("samples", ())},
                 **runs}
    for member in result["members"]:
        run = by_sample.get(sample_file(member["name"])) or one_run
        case = ElementTree.Element("testcase", name=xml_text(member["name"]),
                                   classname=f"{tool}.{xml_text(member['toolchain'])}")
        if run is not None and run is not one_run:
            case.set("time", f"{run['wall'] / len(run.get('samples', [member])):.3f}")
        if run and run["end"] != FINISHED:
            ElementTree.SubElement(case, "error", message=run["end"],
                                   type=run["end"]).text = f"exit status {run['status']}"
        elif member["status"] not in ("found", "nothing to find"):
            pieces = " ".join(("+" if p["found"] else "-") + repr(p["piece"])
                              for p in member.get("pieces", []))
            ElementTree.SubElement(case, "failure", message=member["status"],
                                   type=member["status"]).text = (
                xml_text(f"{member['status']}: {member['text']!r}"
                         + (f"; pieces {pieces}" if pieces else "")))
        cases.append(case)
    counts = {"tests": len(cases),
              "failures": sum(1 for c in cases if c.find("failure") is not None),
              "errors": sum(1 for c in cases if c.find("error") is not None)}
    top = ElementTree.Element("testsuites", **{k: str(v) for k, v in counts.items()})
    element = ElementTree.SubElement(top, "testsuite", name=tool,
                                     **{k: str(v) for k, v in counts.items()})
    if one_run is not None:
        element.set("time", f"{one_run['wall']:.3f}")
    properties = ElementTree.SubElement(element, "properties")
    for name, value in (("isolation", "isolated with bubblewrap" if cost["isolation"] ==
                         "bubblewrap" else "NOT isolated (--no-isolation)"),
                        ("memory limit", cost["memory_limit"]),
                        ("corpus", result.get("corpus") or "unknown")):
        ElementTree.SubElement(properties, "property", name=name, value=value)
    element.extend(cases)
    return top


def write(path, tool, result, runs, cost):
    tree = ElementTree.ElementTree(suite(tool, result, runs, cost))
    ElementTree.indent(tree)
    written = io.BytesIO()
    tree.write(written, encoding="utf-8", xml_declaration=True)
    write_whole(path, written.getvalue())
