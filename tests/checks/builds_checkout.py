#!/usr/bin/python3
"""Builds the program again, from other checkouts, generators and toolchain files, and checks what
comes out:

  reproducible  two checkouts at different paths, built in different trees, give the same bytes,
                and the same corpus; a corpus tree is configured again only when its inputs change
  incremental   a change to the manifest's writer writes the manifest again, and one that fails
                leaves no executable
  package       cmake --install and cpack deliver the executable, its manifest and the README
  make          each ABI's tree builds with make, as with Ninja
  row-version   a toolchain file that runs another version than its row's is refused
"""

import fcntl
import hashlib
import json
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

from known_answer import corpus_layout, matrix
from build_trees import (DEFAULT_KEY, EXE, MANIFEST, OUTPUTS, PDB, TOOLCHAIN, cmake,
                         configure_and_build, copy_checkout, environment, file_check, run,
                         write_table)
from outcome import report, summary


def reproducible(args):
    """The test build's own trees and corpus, from this checkout, against a corpus built as the
    README builds it in a copy of the checkout at a path of another depth: every preset's tree and
    the corpus hold the same bytes, and no file names the path of its checkout or its tree. The
    copy's table is cut to a sample (sample_the_table), and the corpus assembled from it, with
    its index and zip, is held to the one that the test build's trees give of the same members."""
    source = Path(args.source)
    copy = Path(args.work) / "another" / "place" / "second-checkout"
    copy_checkout(source, copy)
    messages = sample_the_table(copy)
    error = build_corpus(args, copy)
    if error:
        return summary(report("the corpus builds in a copy of the checkout", [error]), 1)
    failed = 0
    trees = {Path(tree).name: Path(tree) for tree in args.trees}
    for preset, tree in trees.items():
        other = copy / "build" / "corpus-trees" / preset
        names = [*OUTPUTS, *([PDB] if (tree / PDB).exists() else [])]
        problems = [f"{name} differs between {tree} and {other}" for name in names
                    if (tree / name).read_bytes() != (other / name).read_bytes()]
        problems += paths_held(tree, names, (source, tree))
        problems += paths_held(other, names, (copy, other))
        failed += report(f"{preset}: the same bytes from two checkouts and build trees", problems)
    sampled = Path(args.work) / "sampled" / "corpus"
    error = write_sampled_corpus(args, messages, sampled)
    failed += report("corpus: the same bytes from two checkouts",
                     [error] if error else corpus_differences(sampled, copy / "build" / "corpus"))
    failed += report("the corpus built again configures no tree, and after a change to the "
                     "presets configures each", configured_again(args, copy, trees))
    # The reference toolchain's debug tree: a tree of the corpus, and the one of fewest members.
    preset = TOOLCHAIN["debug"]["preset"]
    failed += report(f"{preset}: a tree that a stopped run left configured for this machine is "
                     "made again", made_again(args, copy, preset, trees[preset]))
    failed += report(f"{preset}: a build of the tree waits while another holds it",
                     waits_for_the_tree(args, copy, preset))
    return summary(failed, len(trees) + 4)


def made_again(args, checkout, preset, own):
    """What a build of the corpus stopped as it configured a tree can leave: the tree configured
    as this machine's (here, by a configure of the host project in it), and the configure step
    not marked done. The next build must make the tree again, with its own toolchain, and build
    the same bytes as own, the test build's tree."""
    corpus_trees = checkout / "build" / "corpus-trees"
    tree = corpus_trees / preset
    shutil.rmtree(tree)
    result = cmake(args, "-S", checkout, "-B", tree, f"-DHIDDEN_MESSAGE_CORPUS_DIR={tree}/corpus")
    if result.returncode != 0:
        return ["the tree could not be configured for this machine: "
                + (result.stdout + result.stderr).decode(errors="replace")[-600:]]
    (corpus_trees / "trees" / preset / "src" / f"{preset}-stamp" / f"{preset}-configure").unlink()
    result = cmake(args, "--build", corpus_trees, "--target", preset, "--parallel",
                   str(args.jobs))
    if result.returncode != 0:
        return ["the next build failed: "
                + (result.stdout + result.stderr).decode(errors="replace")[-600:]]
    return [f"{name} differs from {own / name}" for name in OUTPUTS
            if not (tree / name).exists()
            or (tree / name).read_bytes() != (own / name).read_bytes()]


def waits_for_the_tree(args, checkout, preset):
    """While one build holds a tree's lock, another build of that tree, which has a source to
    compile again, changes nothing in it; once let go, it builds."""
    corpus_trees = checkout / "build" / "corpus-trees"
    executable = corpus_trees / preset / "hidden_message.exe"
    built = executable.stat().st_mtime_ns
    (checkout / "src" / "main.cpp").touch()
    problems = []
    with open(corpus_trees / f"{preset}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        build = subprocess.Popen([args.cmake, "--build", corpus_trees, "--target", preset],
                                 env=environment(args), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        try:
            build.wait(timeout=5)
            problems.append("the build ended while another held the tree")
        except subprocess.TimeoutExpired:
            pass
        if executable.stat().st_mtime_ns != built:
            problems.append("the tree was built again while another held it")
    _, err = build.communicate(timeout=600)
    if build.returncode != 0:
        problems.append(f"once let go, the build failed: {err.decode(errors='replace')[-600:]}")
    elif executable.stat().st_mtime_ns == built:
        problems.append("once let go, the tree was not built again")
    return problems


def configured_again(args, checkout, presets):
    """Runs the corpus build's configure steps in checkout again, as it stands and then with its
    presets changed: the trees that were configured the first time, and those that were not the
    second."""
    trees = [checkout / "build" / "corpus-trees" / preset for preset in presets]

    def configured_trees():
        before = {tree: (tree / "CMakeCache.txt").stat().st_mtime_ns for tree in trees}
        result = cmake(args, "--build", checkout / "build" / "corpus-trees", "--target",
                       *(f"{preset}-configure" for preset in presets))
        if result.returncode != 0:
            raise SystemExit("the corpus's configure steps failed:\n"
                             + (result.stdout + result.stderr).decode(errors="replace"))
        return {tree for tree in trees if (tree / "CMakeCache.txt").stat().st_mtime_ns
                != before[tree]}

    problems = [f"{tree.name} was configured again with nothing changed"
                for tree in sorted(configured_trees())]
    presets_file = checkout / "CMakePresets.json"
    presets_file.write_text(presets_file.read_text("utf-8"), "utf-8")
    problems += [f"{tree.name} was not configured again after its presets changed"
                 for tree in sorted(set(trees) - configured_trees())]
    return problems


# What the copy builds of the corpus: every row, level and debug build, of the default message,
# which the debug builds take, with its decoys at every level, and one placed member a row, of its
# own message. A fault of reproducibility lies in a toolchain, a level, a build type, the
# placement, the decoys or the corpus's assembly, and shows in every message's member alike.
def sample_the_table(checkout):
    """Cuts the checkout's table to the sample; the names of the messages that it keeps."""
    table = json.loads((checkout / "matrix" / "matrix.json").read_text("utf-8"))
    table["placed"] = table["placed"][:1]
    keep = {matrix.default_message(table)["name"], table["placed"][0]["message"]}
    table["messages"] = [m for m in table["messages"] if m["name"] in keep]
    write_table(checkout, table)
    return keep


def write_sampled_corpus(args, messages, corpus):
    """The corpus that the test build's trees give of the sample's members (of messages, and the
    first placed entry's, and those with decoys of each rung), written as the build writes the
    whole one; the failure, or None."""
    placed = matrix.load()["placed"][0]
    placed = f"-{placed['level']}-{placed['message']}-placed"
    listings = []
    shutil.rmtree(corpus.parent, ignore_errors=True)
    corpus.parent.mkdir(parents=True)
    for tree in map(Path, args.trees):
        listed = json.loads((tree / "corpus-members.json").read_text("utf-8"))["members"]
        listing = corpus.parent / f"{tree.name}.json"
        listing.write_text(json.dumps({"members": [
            m for m in listed if m["message"] in messages
            and (not m["placed"] or m["name"].endswith((placed,
                                                        *corpus_layout.SUFFIXES.values())))]}),
            "utf-8")
        listings.append(listing)
    writer = Path(args.source) / "cmake" / "scripts" / "write_corpus.py"
    result = subprocess.run([sys.executable, writer, "--output", corpus, "--zip", f"{corpus}.zip",
                             "--schemas", Path(args.source) / "schemas", *listings],
                            capture_output=True, text=True)
    return result.stderr if result.returncode else None


def paths_held(tree, names, places):
    """Where the executable or its PDB in tree names one of places (in UTF-8 or UTF-16LE)."""
    problems = []
    for name in (EXE, PDB):
        if name in names:
            data = (tree / name).read_bytes()
            problems += [f"{name} holds the path {place}" for place in places
                         if str(place).encode() in data
                         or str(place).encode("utf-16-le") in data]
    return problems


def build_corpus(args, checkout):
    """Builds the whole corpus in checkout, as the README does; the failure, or None."""
    shutil.rmtree(checkout / "build", ignore_errors=True)
    for step in ([b"--preset", b"corpus"],
                 [b"--build", b"--preset", b"corpus", b"--parallel", str(args.jobs)]):
        result = cmake(args, *step, cwd=checkout)
        if result.returncode != 0:
            return (f"corpus build in {checkout} failed:\n"
                    + (result.stdout + result.stderr).decode(errors="replace")[-3000:])
    return None


def corpus_differences(*corpora):
    """What differs between two corpus directories and their zips."""
    outputs = [{path.relative_to(corpus.parent): path.read_bytes()
                for path in [*corpus.rglob("*"), corpus.with_name(f"{corpus.name}.zip")]
                if path.is_file()}
               for corpus in corpora]
    if not outputs[1]:
        return ["the corpus build wrote nothing"]
    names = sorted(outputs[0].keys() | outputs[1].keys())
    return [f"{name} differs or is missing" for name in names
            if outputs[0].get(name) != outputs[1].get(name)]


def incremental(args):
    """A change to the tool that writes the manifest writes it again on the next build."""
    checkout = Path(args.work) / "checkout"
    copy_checkout(args.source, checkout)
    tree = checkout / "build" / "tree"
    error = configure_and_build(args, checkout, tree, TOOLCHAIN["release"]["preset"])
    problems = [f"build failed:\n{error}"] if error else []
    if not error:
        manifest = tree / MANIFEST
        before = manifest.stat().st_mtime_ns
        writer = checkout / "cmake" / "scripts" / "write_manifest.py"
        with open(writer, "a", encoding="utf-8") as script:
            script.write("# changed\n")
        result = cmake(args, "--build", tree)
        if result.returncode != 0:
            problems.append("rebuild failed:\n" + (result.stdout + result.stderr).decode())
        elif manifest.stat().st_mtime_ns == before:
            problems.append("the manifest was not written again")
    failed = report("the manifest is written again when its writer changes", problems)
    if not error:
        failed += report("a manifest writer that fails leaves no executable, and the next build "
                         "writes both", failing_writer(args, tree, writer))
    return summary(failed, 2)


def failing_writer(args, tree, writer):
    """The writer of tree's manifest made to fail as it reads the executable, the tree built,
    then the writer mended and the tree built again."""
    kept = writer.read_text("utf-8")
    sha256 = '"sha256": hashlib.sha256(image).hexdigest(),'
    writer.write_text(kept.replace(sha256, sha256.replace("(),", "()[99],")), "utf-8")
    problems = [] if cmake(args, "--build", tree).returncode else ["the build went on"]
    left = [name for name in (EXE, MANIFEST) if (tree / name).exists()]
    problems += [f"{name} left in the tree" for name in left]
    writer.write_text(kept, "utf-8")
    result = cmake(args, "--build", tree)
    if result.returncode != 0:
        problems.append("the next build failed:\n" + (result.stdout + result.stderr).decode())
    elif json.loads((tree / MANIFEST).read_text("utf-8"))["sha256"] != hashlib.sha256(
            (tree / EXE).read_bytes()).hexdigest():
        problems.append("the next build left a manifest that is not the executable's")
    return problems


def package(args):
    tree, work = Path(args.tree), Path(args.work)
    expected = {name: (tree / name).read_bytes() for name in (EXE, MANIFEST)}
    expected["README.md"] = (Path(args.source) / "README.md").read_bytes()
    failed = 0

    prefix = work / "prefix"
    shutil.rmtree(prefix, ignore_errors=True)
    result = cmake(args, b"--install", tree, b"--prefix", prefix)
    problems = [result.stderr.decode(errors="replace")] if result.returncode else []
    installed = {p.name: p.read_bytes() for p in prefix.rglob("*") if p.is_file()}
    if installed != expected:
        problems.append(f"installed {sorted(installed)}, expected {sorted(expected)} as built")
    failed += report(
        "cmake --install puts the executable, manifest and README in the prefix", problems)

    out = work / "package"
    shutil.rmtree(out, ignore_errors=True)
    result = subprocess.run([args.cpack, "--config", tree / "CPackConfig.cmake", "-B", out],
                            capture_output=True, timeout=120)
    problems = [result.stderr.decode(errors="replace")] if result.returncode else []
    zips = list(out.glob("*.zip"))
    if len(zips) != 1:
        problems.append(f"made {[z.name for z in zips]}, expected one zip")
    else:
        with zipfile.ZipFile(zips[0]) as archive:
            packed = {Path(i.filename).name: archive.read(i) for i in archive.infolist()
                      if not i.is_dir()}
        if packed != expected:
            problems.append(f"zipped {sorted(packed)}, expected {sorted(expected)} as built")
    failed += report("cpack zips the same", problems)
    return summary(failed, 2)


def row_version(args):
    """A toolchain file that runs another compiler than its row's version stops the configure
    step and says so: here, in a copy of the checkout, the Clang row says one version more, and
    then one less, than its toolchain file is made to run."""
    checkout = Path(args.work) / "checkout"
    copy_checkout(args.source, checkout)
    row = next(row for row in matrix.toolchains() if row["family"] == "clang")
    toolchain_file = checkout / "cmake" / "toolchains" / "clang.cmake"
    toolchain_file.write_text(toolchain_file.read_text().replace(
        "llvm-${HIDDEN_MESSAGE_VERSION}", f"llvm-{row['version']}"))
    failed = 0
    for delta, than in ((1, "older"), (-1, "newer")):
        table = json.loads((Path(args.source) / "matrix" / "matrix.json").read_text("utf-8"))
        next(r for r in table["toolchains"] if r["name"] == row["name"])["version"] += delta
        write_table(checkout, table)
        tree = Path(args.work) / f"tree-{than}"
        shutil.rmtree(tree, ignore_errors=True)
        result = cmake(args, "-S", checkout, f"--preset={row['release']['preset']}", "-B", tree)
        said = " ".join((result.stdout + result.stderr).decode(errors="replace").split())
        expected = (rf"the toolchain {row['name']} is version {row['version'] + delta} in "
                    rf"matrix/matrix.json, but its compiler, .* is version {row['version']}\.")
        problems = ["the configure step went on"] if result.returncode == 0 else []
        if not re.search(expected, said):
            problems.append(f"did not say /{expected}/; said: {said[-600:]}")
        failed += report(f"{row['name']}: a row whose compiler is {than} than the version it "
                         "names is refused", problems)
    return summary(failed, 2)


def make(args):
    """Each ABI's tree builds with make as with Ninja, the presets' generator, and its file checks
    pass: the reference toolchain's release preset, the same executable as its Ninja tree's, and
    the MSVC ABI's debug preset."""
    reference = matrix.reference()
    msvc = next(row for row in matrix.toolchains() if row["family"] == "clang-cl")
    failed = 0
    for row, config in ((reference, "release"), (msvc, "debug")):
        preset = row[config]["preset"]
        tree = Path(args.work) / preset
        error = configure_and_build(args, args.source, tree, preset, ["-G", "Unix Makefiles"])
        problems = [f"build failed:\n{error}"] if error else []
        if not error:
            ninja_tree = Path(args.trees) / preset
            # The map names the objects as the generator does; the rest is the same.
            if config == "release":
                problems += [f"{name} differs from the Ninja tree's"
                             for name in (EXE, MANIFEST)
                             if (tree / name).read_bytes() != (ninja_tree / name).read_bytes()]
            problems += file_check(args, row, config, tree, DEFAULT_KEY,
                                   matrix.default_message()["text"].encode())
        failed += report(f"{preset}: built with make", problems)
    return summary(failed, 2)


REQUIRED = {"required": True}

if __name__ == "__main__":
    sys.exit(run(__doc__, {
        "reproducible": (reproducible, [
            ("trees", {"nargs": "+", "help": "the test build's preset trees"})]),
        "incremental": (incremental, []),
        "package": (package, [("--cpack", REQUIRED),
                              ("--tree", {"required": True, "help": "the program's own tree"})]),
        "make": (make, [("--trees", {"required": True,
                                     "help": "where the presets' Ninja trees lie"})]),
        "row-version": (row_version, []),
    }))
