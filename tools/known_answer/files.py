"""What every command shares in taking its inputs and writing its outputs: the one refusal of an
input that cannot be taken, and the one way a file is written, whole or not at all."""

import os
import shutil
import tempfile


class Refused(Exception):
    """An input a command cannot take: says which and why, in one line."""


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
    directory = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile("wb", dir=directory, prefix=f".{os.path.basename(path)}.",
                                     delete=False) as staged:
        try:
            staged.write(data)
            staged.close()
            os.chmod(staged.name, mode)
            os.replace(staged.name, path)
        except BaseException:
            os.unlink(staged.name)
            raise
    return True


def move_whole(source, path):
    """Moves the file source to path, whole or not at all: copied beside path first (the two may
    lie on two file systems), then renamed over it. A copy that fails, on a full disk say, leaves
    nothing at path and is said of path."""
    directory = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile("wb", dir=directory, prefix=f".{os.path.basename(path)}.",
                                     delete=False) as staged:
        try:
            with open(source, "rb") as data:
                shutil.copyfileobj(data, staged)
            staged.close()
            os.chmod(staged.name, 0o666 & ~current_umask())
            os.replace(staged.name, path)
        except OSError as error:
            os.unlink(staged.name)
            raise OSError(error.errno, error.strerror, str(path)) from error
        except BaseException:
            os.unlink(staged.name)
            raise
    os.unlink(source)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
