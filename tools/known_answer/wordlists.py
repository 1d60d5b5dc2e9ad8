"""The word list and the list of public suffixes that held-out texts are drawn from, each as one
version of its Debian package ships it. A seed must give the same corpus on every machine that
builds it, so a list that differs from the pinned one by a byte is refused, not drawn from."""

import hashlib
import subprocess

# Each list: the package that installs it, the version pinned, where it lies and its SHA-256.
LISTS = {
    "words": ("wamerican", "2020.12.07-2", "/usr/share/dict/american-english",
              "9f513f1ceadb6a01c5485b7dbdfd5118dc66cd70b59cae2851292112d4066a32"),
    "suffixes": ("publicsuffix", "20230209.2326-1",
                 "/usr/share/publicsuffix/public_suffix_list.dat",
                 "87d2e11f3602b504fc5dbea9218429a4ce3c0f62aa6ce7a1371024add024baed"),
}
LONGEST_WORD = 12


class Unpinned(Exception):
    """A list missing, or not the version pinned."""


def installed_version(package):
    """The package's version as dpkg has it installed, or None."""
    try:
        found = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                               capture_output=True, text=True, check=False)
    except OSError:
        return None
    return found.stdout.strip() if found.returncode == 0 and found.stdout.strip() else None


def read_list(name, path=None):
    """The lines of the list, checked against its pinned digest."""
    package, version, default, digest = LISTS[name]
    path = path or default
    try:
        with open(path, "rb") as listed:
            data = listed.read()
    except OSError as error:
        raise Unpinned(f"{path} cannot be read ({error.strerror}): install {package} "
                       f"{version}") from error
    if hashlib.sha256(data).hexdigest() != digest:
        installed = installed_version(package)
        raise Unpinned(f"{path} is not the list of {package} {version}"
                       + (f" but of {installed}" if installed and installed != version else "")
                       + f"; held-out texts are drawn from {package} {version} alone, so that a "
                       "seed gives the same corpus on every machine")
    return data.decode("utf-8").splitlines()


def words(path=None):
    """The list's words of lowercase letters alone, at most LONGEST_WORD long, in its order."""
    return [word for word in read_list("words", path)
            if word.isascii() and word.isalpha() and word.islower()
            and len(word) <= LONGEST_WORD]


def suffixes(path=None):
    """The public suffixes that registries hand out (the list's ICANN part) in ASCII, with no
    wildcard or exception rule."""
    found, icann = [], False
    for line in read_list("suffixes", path):
        if line.startswith("// ===BEGIN ICANN"):
            icann = True
        elif line.startswith("// ===END ICANN"):
            break
        elif icann and line and not line.startswith("//") and line.isascii() and all(
                part.isalnum() for part in line.split(".")):
            found.append(line)
    return found
