#!/usr/bin/env python3
"""Assembles the corpus from the build trees' members: the executables alone in samples/, each
named after its member, so that a tool pointed there meets nothing but them; their known answers
(manifest, map, and PDB where there is one) under the same names in answers/; index.json at the
top, listing them all; and a zip of the whole. The index is checked against its JSON Schema
first, as the build checked each manifest when it wrote it. The zip's entries are in a fixed
order with fixed times and modes, so the same members give the same bytes."""

import argparse
import hashlib
import json
import shutil
import sys
import zipfile
from pathlib import Path

from schema import schema_problems

# Each file of a member's build, and where it goes in the corpus.
SAMPLE = ("hidden_message.exe", "samples", ".exe")
ANSWERS = {"manifest": ("hidden_message.json", "answers", ".json"),
           "map": ("hidden_message.map", "answers", ".map"),
           "pdb": ("hidden_message.pdb", "answers", ".pdb")}
# The earliest time a zip can hold.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def read_listing(path):
    """The members a tree built: name, directory, level and message, tab-separated, one member a
    line."""
    with open(path, encoding="utf-8") as listing:
        return [tuple(line.rstrip("\n").split("\t")) for line in listing if line.strip()]


def write_zip(corpus, target):
    """corpus and everything in it under one top directory, in name order."""
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for path in sorted(corpus.rglob("*")):
            if path.is_file():
                entry = zipfile.ZipInfo(str(Path(corpus.name) / path.relative_to(corpus)),
                                        ZIP_TIME)
                entry.compress_type = zipfile.ZIP_DEFLATED
                entry.create_system = 3  # Unix, whatever system writes it
                entry.external_attr = 0o100644 << 16  # a regular file, rw-r--r--
                archive.writestr(entry, path.read_bytes(), compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--output", required=True, help="the corpus directory to write")
    parser.add_argument("--zip", required=True, help="the zip to write")
    parser.add_argument("--schemas", required=True, help="the directory of the JSON Schemas")
    parser.add_argument("listings", nargs="+", help="each tree's corpus-members.tsv")
    args = parser.parse_args()

    corpus = Path(args.output)
    shutil.rmtree(corpus, ignore_errors=True)
    for part in ("samples", "answers"):
        (corpus / part).mkdir(parents=True)
    members = []
    for listing in args.listings:
        for name, directory, level, message in read_listing(listing):
            built, part, suffix = SAMPLE
            executable = (Path(directory) / built).read_bytes()
            (corpus / part / f"{name}{suffix}").write_bytes(executable)
            paths = {"executable": f"{part}/{name}{suffix}"}
            for field, (built, part, suffix) in ANSWERS.items():
                if (Path(directory) / built).exists():
                    shutil.copyfile(Path(directory) / built, corpus / part / f"{name}{suffix}")
                    paths[field] = f"{part}/{name}{suffix}"
            manifest = json.loads((corpus / paths["manifest"]).read_text("utf-8"))
            if hashlib.sha256(executable).hexdigest() != manifest["sha256"]:
                sys.exit(f"{name}: the executable is not the one its manifest describes")
            # The manifest names the executable it describes as the corpus names it.
            manifest["executable"] = Path(paths["executable"]).name
            with open(corpus / paths["manifest"], "w", encoding="utf-8") as output:
                json.dump(manifest, output, ensure_ascii=False, indent=2)
                output.write("\n")
            members.append({"name": name, **paths, "toolchain": manifest["toolchain"],
                            "level": level, "message": message, "debug": level == "debug",
                            **{field: manifest[field] for field in
                               ("compiler", "flags", "text", "key", "sha256")}})
    index = {"members": members}
    problems = schema_problems(Path(args.schemas) / "index.schema.json", index)
    if problems:
        sys.exit("the index does not match its schema: " + "; ".join(problems))
    with open(corpus / "index.json", "w", encoding="utf-8") as output:
        json.dump(index, output, ensure_ascii=False, indent=2)
        output.write("\n")
    write_zip(corpus, args.zip)
    print(f"{len(members)} members in {corpus}, zipped in {args.zip}")


if __name__ == "__main__":
    main()
