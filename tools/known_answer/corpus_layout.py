"""The corpus's names and layout, each stated once, here: what a member is named, where its
files lie under the corpus's root, and what a build tree names the files it builds of one. The
corpus writer writes by it, the checks hold a corpus to it, and the build names its members and
their files and registers their checks by it, through the matrix/matrix.cmake that
tools/matrix.py sync writes from this file."""

# A member of the public corpus: its toolchain, its level ("debug" for the debug build) and its
# message, and "-placed" after them where its record lies among other data, "-decoys" where
# decoys lie among that data too, "-referenced" where its code reads them behind a flag, or
# "-computed" where it reads the one entry that a fold computed at run time picks.
NAME = "{toolchain}-{level}-{message}"
PLACED = "-placed"
DECOYS = "-decoys"
REFERENCED = "-referenced"
COMPUTED = "-computed"
# The rungs of a member's decoys, from the easiest to tell from its record to the hardest:
# nothing refers to them; code that the program links reads each, as it reads the record, but
# only behind a flag that nothing sets, which reading the code decides; or every record, the
# member's too, is an entry of one table, and the program reveals the entry that a fold of its
# data picks, which only evaluating the fold decides.
RUNGS = ("unreferenced", "referenced", "computed")
SUFFIXES = {"unreferenced": DECOYS, "referenced": REFERENCED, "computed": COMPUTED}
# The index of the whole corpus, at its root.
INDEX = "index.json"
# The executables alone, each named after its member, so that a tool pointed there meets nothing
# but them; and their known answers, under the same names.
SAMPLES = "samples"
SAMPLE_SUFFIX = ".exe"
ANSWERS = "answers"
ANSWER_SUFFIXES = {"manifest": ".json", "map": ".map", "pdb": ".pdb"}
# A held-out corpus's two archives beside it: the samples with the sums of their bytes, to hand
# out, and the index with the answers, to keep.
SAMPLES_ZIP = "samples.zip"
SUMS = "SHA256SUMS"
ANSWERS_ZIP = "answers.zip"
# The plan a held-out corpus is built from, which holds each of its texts, as its build names it.
HELD_OUT_PLAN = "plan.json"


# What a build tree makes of the program or a member, in the directory of its own: the program's
# name with the suffix of each kind, as the corpus's are.
PROGRAM = "hidden_message"


def built(kind):
    """The name of the file of kind ("executable", or a kind of ANSWER_SUFFIXES) that a tree
    builds."""
    return PROGRAM + (SAMPLE_SUFFIX if kind == "executable" else ANSWER_SUFFIXES[kind])


def answer_names():
    """The names of the files and directories that hold known answers, of whatever corpus or
    build tree they lie in: a corpus's index, its answers, a held-out corpus's answers.zip and
    plan, and what a tree builds beside a member's executable."""
    return {INDEX, ANSWERS, ANSWERS_ZIP, HELD_OUT_PLAN,
            *(built(kind) for kind in ANSWER_SUFFIXES)}


def member_name(toolchain, level, message, placed=False, rung=""):
    """A public member's name; rung, one of RUNGS, for a member with decoys."""
    return NAME.format(toolchain=toolchain, level=level, message=message) + (
        SUFFIXES[rung] if rung else PLACED if placed else "")


def sample_file(name):
    """The file name of a member's executable: its sample's, wherever the sample lies."""
    return name + SAMPLE_SUFFIX


def sample_path(name):
    """Where a member's executable lies, from the corpus's root."""
    return f"{SAMPLES}/{sample_file(name)}"


def answer(name, kind):
    """Where a member's answer of kind ("manifest", "map" or "pdb") lies, from the root."""
    return f"{ANSWERS}/{name}{ANSWER_SUFFIXES[kind]}"
