#!/usr/bin/python3
"""Checks the corpus as the test build assembled it:

  contents  the corpus holds every member, as its index, its schemas and its zip say
  levels    each level gives code of its own, compiled with the options its manifest lists
  ranks     where the members' own record and reader lie among the decoys' is chance's
"""

import argparse
import hashlib
import json
import math
import sys
import zipfile
from pathlib import Path

import pefile

from known_answer import disassembly, matrix
from known_answer.corpus_layout import (ANSWERS, INDEX, PROGRAM, SAMPLES, answer, member_name,
                                        sample_path)
from known_answer.linker_map import end_of, read_map
from outcome import report, summary
from known_answer.program import AVX2_ISA
from known_answer.schema import schema_problems


def corpus(args):
    """The corpus as the test build assembled it: the index lists every member, in the table's
    order, each file is there and is what the index and the member's manifest say, both match
    their schemas, and the zip holds exactly the same files."""
    root = Path(args.corpus)
    schemas = Path(args.schemas)
    index = json.loads((root / INDEX).read_text("utf-8"))
    problems = [f"{INDEX}: {p}" for p in schema_problems(schemas / "index.schema.json", index)]
    members = index.get("members", [])
    names = [member.get("name") for member in members]
    if names != args.members:
        problems.append(f"the index lists {names}, expected {args.members}")
    failed = report(f"{INDEX} lists every member and matches its schema", problems)

    # One case for every member, which names each member that fails beneath it, rather than a
    # line a member in which a failure would be lost.
    disagreeing = []
    for member in members:
        problems = []
        executable = (root / member["executable"]).read_bytes()
        manifest = json.loads((root / member["manifest"]).read_text("utf-8"))
        problems += [f"{member['manifest']}: {p}"
                     for p in schema_problems(schemas / "manifest.schema.json", manifest)]
        if hashlib.sha256(executable).hexdigest() != member["sha256"]:
            problems.append("the executable's sha256 is not the index's")
        problems += [f"index {field} {member[field]!r}, manifest {manifest.get(field)!r}"
                     for field in ("text", "key", "toolchain", "compiler", "flags", "sha256")
                     if manifest.get(field) != member[field]]
        if not (root / member["map"]).is_file():
            problems.append("no map")
        if manifest["executable"] != Path(sample_path(member["name"])).name:
            problems.append(f"the manifest names the executable {manifest['executable']!r}")
        disagreeing += [f"{member['name']}: {problem}" for problem in problems]
    failed += report(f"each of the {len(members)} members: files, index and manifest agree",
                     disagreeing)

    # The samples hold the executables alone, the answers what the index says of each, and no
    # more.
    listed = {member[field] for member in members
              for field in ("executable", "manifest", "map", "pdb") if field in member}
    present = {str(path.relative_to(root)) for path in root.rglob("*") if path.is_file()}
    problems = [f"{path}: in the corpus, not in the index" for path in
                sorted(present - listed - {INDEX})]
    problems += [f"{member['executable']} is not {sample_path(member['name'])}"
                 for member in members if member["executable"] != sample_path(member["name"])]
    problems += [f"{member[field]} is not {answer(member['name'], field)}" for member in members
                 for field in ("manifest", "map", "pdb")
                 if field in member and member[field] != answer(member["name"], field)]
    failed += report(f"{SAMPLES}/ holds the executables alone, {ANSWERS}/ the rest", problems)

    in_directory = {str(Path(root.name) / path.relative_to(root)): path.read_bytes()
                    for path in root.rglob("*") if path.is_file()}
    with zipfile.ZipFile(f"{root}.zip") as archive:
        entries = archive.infolist()
        zipped = {entry.filename: archive.read(entry) for entry in entries}
    problems = [f"{name} differs or is missing" for name in sorted(in_directory.keys()
                                                                   | zipped.keys())
                if in_directory.get(name) != zipped.get(name)]
    names = [entry.filename for entry in entries]
    if names != sorted(names):
        problems.append("the entries are not in name order")
    # Each entry is a regular file, rw-r--r--, made on Unix at the earliest time a zip can hold.
    problems += [f"{entry.filename}: time {entry.date_time}, mode {entry.external_attr >> 16:o}, "
                 f"made on system {entry.create_system}" for entry in entries
                 if (entry.date_time, entry.external_attr, entry.create_system)
                 != ((1980, 1, 1, 0, 0, 0), 0o100644 << 16, 3)]
    failed += report(f"{root.name}.zip holds the corpus as it is", problems)
    return summary(failed, 4)


def code_of(path):
    """The bytes of every code section of the executable at path."""
    with open(path, "rb") as executable:
        data = executable.read()
    pe = pefile.PE(data=data, fast_load=True)
    code = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_CNT_CODE"]
    return b"".join(section.get_data() for section in pe.sections
                    if section.Characteristics & code)


def uses_ymm(root, member):
    """Whether the member's reveal_string uses 256-bit (ymm) registers."""
    manifest = json.loads((root / member["manifest"]).read_text("utf-8"))
    start = manifest["reveal_string"]["va"]
    end = end_of(read_map(root / member["map"], manifest["image_base"]), start)
    return disassembly.uses_ymm(pefile.PE(str(root / member["executable"]), fast_load=True), start,
                                end)


def levels(args):
    """Each level takes effect: the default message's members of one toolchain differ in their
    code from level to level; each member was compiled with the options its manifest lists, and
    with no other level's; and reveal_string uses 256-bit registers at the levels for AVX2, and
    at no other."""
    root = Path(args.corpus)
    index = json.loads((root / INDEX).read_text("utf-8"))
    default = matrix.default_message()["name"]
    failed = 0
    for row in matrix.toolchains():
        names = [level["name"] for level in row["levels"]]
        # Levels the matrix says the compiler makes one, at this size.
        alike = {frozenset((level["name"], level["same_code_as"])) for level in row["levels"]
                 if "same_code_as" in level}
        code = {level: code_of(root / sample_path(member_name(row["name"], level, default)))
                for level in names}
        problems = [f"{a} and {b} give the same code" for i, a in enumerate(names)
                    for b in names[i + 1:]
                    if code[a] == code[b] and frozenset((a, b)) not in alike]
        failed += report(f"{row['name']}: each level gives code of its own", problems)

    commands = []
    for tree in args.trees:
        commands += json.loads((Path(tree) / "compile_commands.json").read_text("utf-8"))
    for member in index["members"]:
        row = next(row for row in matrix.toolchains() if row["name"] == member["toolchain"])
        other = {flag for level in row["levels"] for flag in level["flags"]} - set(member["flags"])
        # The member's program: its own target's objects, or the tree's own program's.
        own = [c for c in commands if f"/{member['name']}.dir/" in c["command"]]
        if not own:
            preset = row["debug" if member["debug"] else "release"]["preset"]
            own = [c for c in commands if f"/{preset}/" in c["directory"] + "/"
                   and f"/{PROGRAM}.dir/" in c["command"]]
        problems = [] if own else ["no compile command found"]
        for command in own:
            words = command["command"].split()
            problems += [f"{Path(command['file']).name}: {flag} missing" for flag in member["flags"]
                         if flag not in words]
            problems += [f"{Path(command['file']).name}: {flag} too" for flag in other
                         if flag in words]
        vector = member["isa"] == AVX2_ISA
        if uses_ymm(root, member) != vector:
            problems.append(f"reveal_string uses {'no ymm' if vector else 'ymm'} registers, at "
                            f"{member['isa']}")
        failed += report(f"{member['name']}: compiled with {' '.join(member['flags'])}, "
                         f"reveal_string {'with' if vector else 'without'} ymm registers",
                         problems)
    return summary(failed, len(matrix.toolchains()) + len(index["members"]))


# How far from chance's count a rank may stand, in standard deviations: a corpus drawn as it
# should be stands within it at every rank but once in some hundreds of corpora.
RANK_DEVIATIONS = 3


def ranks(args):
    """Over the members with decoys, the rank of the member's own record among the records of
    .data, and over those whose code holds readers, the rank of reveal_string among the readers
    in .text: at the first rank and at the last, the members whose own lies there stand within
    RANK_DEVIATIONS standard deviations of chance's count, so that neither the first nor the last
    record, nor reader, is more often the member's own than a decoy's."""
    root = Path(args.corpus)
    index = json.loads((root / INDEX).read_text("utf-8"))
    places = {"record in .data": [], "reader in .text": []}
    for member in index["members"]:
        manifest = json.loads((root / member["manifest"]).read_text("utf-8"))
        decoys = manifest["decoys"]
        if not decoys:
            continue
        records = [manifest["record"]["va"], *(d["record"]["va"] for d in decoys)]
        places["record in .data"].append((sorted(records).index(records[0]), len(records)))
        if all(d["reader"] for d in decoys):
            readers = [manifest["reveal_string"]["va"], *(d["reader"]["va"] for d in decoys)]
            places["reader in .text"].append((sorted(readers).index(readers[0]), len(readers)))
    failed = 0
    for what, found in places.items():
        problems, counts = [], []
        for rank, name in ((0, "first"), (-1, "last")):
            count = sum(1 for at, of in found if at == rank % of)
            counts.append(f"{name} in {count}")
            mean = sum(1 / of for _, of in found)
            deviation = math.sqrt(sum(1 / of * (1 - 1 / of) for _, of in found))
            if abs(count - mean) > RANK_DEVIATIONS * deviation:
                problems.append(f"the member's own is the {name} in {count} of {len(found)} "
                                f"members; chance gives {mean:.1f}, sd {deviation:.1f}")
        failed += report(f"the member's own {what} is first and last as often as chance "
                         f"makes it, over {len(found)} members ({', '.join(counts)})", problems)
    return summary(failed, len(places))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", required=True, help="the assembled corpus directory")
    commands = parser.add_subparsers(dest="command", required=True)
    contents_parser = commands.add_parser("contents")
    contents_parser.add_argument("--schemas", required=True)
    contents_parser.add_argument("members", nargs="+", help="the members expected, in order")
    contents_parser.set_defaults(action=corpus)
    levels_parser = commands.add_parser("levels")
    levels_parser.add_argument("trees", nargs="+", help="the build trees of the corpus")
    levels_parser.set_defaults(action=levels)
    commands.add_parser("ranks").set_defaults(action=ranks)
    args = parser.parse_args()
    return args.action(args)


if __name__ == "__main__":
    sys.exit(main())
