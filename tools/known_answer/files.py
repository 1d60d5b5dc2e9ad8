"""What every command shares in taking its inputs and writing its outputs: the one refusal of an
input that cannot be taken, and the one way a file is written, whole or not at all."""

import contextlib
import os
import shutil
import tempfile


class Refused(Exception):
    """An input a command cannot take: says which and why, in one line."""


@contextlib.contextmanager
def staged(path, mode):
    """A file to write beside path, given mode and renamed over path once it is written whole;
    removed where writing it fails or is stopped."""
    directory = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile("wb", dir=directory, prefix=f".{os.path.basename(path)}.",
                                     delete=False) as file:
        try:
            yield file
            file.close()
            os.chmod(file.name, mode)
            os.replace(file.name, path)
        except BaseException:
            os.unlink(file.name)
            raise


def write_whole(path, data, only_if_changed=False):
    """Writes data (text as UTF-8, or bytes) to path beside it first, then renamed over it, so
    that a stopped writer leaves the file whole, old or new; the file keeps its mode (a program
    stays one). With only_if_changed, a file that already holds data is left as it is, its time
    with it. Whether it was written."""
    data = data.encode("utf-8") if isinstance(data, str) else data
    try:
        with open(path, "rb") as old:
            if only_if_changed and old.read() == data:
                return False
        mode = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        mode = 0o666 & ~current_umask()
    with staged(path, mode) as file:
        file.write(data)
    return True


def move_whole(source, path):
    """Moves the file source to path, whole or not at all: copied beside path first (the two may
    lie on two file systems), then renamed over it. A copy that fails, on a full disk say, leaves
    nothing at path and is said of path."""
    try:
        with staged(path, 0o666 & ~current_umask()) as file, open(source, "rb") as data:
            shutil.copyfileobj(data, file)
    except OSError as error:
        raise OSError(error.errno, error.strerror, str(path)) from error
    os.unlink(source)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
