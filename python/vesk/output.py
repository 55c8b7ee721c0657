"""Where ``vesk sort`` writes: standard output, or a file given with ``-o``.

A file is written as a new temporary file beside it (in the same folder, so
on the same file system), flushed to disk and then renamed over it in one
step. The file may therefore also be one of the inputs (``vesk sort f.csv
-o f.csv``), and it is never left half written: on any error, Ctrl-C or a
termination signal, the file is as it was and the temporary file is gone.
"""

from __future__ import annotations

import contextlib
import os
import signal
import stat
import sys
import tempfile
from collections.abc import Iterator
from types import FrameType
from typing import BinaryIO

from vesk.formats import InputError

#: Signals that end the command while a file is written: the temporary file
#: is removed, then the signal ends the process as it would have.
_TERMINATING = (signal.SIGTERM, signal.SIGHUP)


class Terminated(BaseException):
    """A termination signal arrived; raised to unwind, like ``KeyboardInterrupt``."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def _raise_terminated(signum: int, frame: FrameType | None) -> None:
    raise Terminated(signum)


@contextlib.contextmanager
def _signals_unwind() -> Iterator[None]:
    previous = {}
    try:
        for signum in _TERMINATING:
            if signal.getsignal(signum) is signal.SIG_DFL:
                previous[signum] = signal.signal(signum, _raise_terminated)
    except ValueError:  # not the main thread: leave the signals alone
        pass
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def _new_file_mode() -> int:
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


def _cannot_write(path: str, error: OSError) -> InputError:
    return InputError(f"cannot write {path!r}: {error.strerror or error}")


@contextlib.contextmanager
def replacing(path: str) -> Iterator[BinaryIO]:
    """A stream whose bytes replace the file ``path`` once the block ends without an error.

    ``path`` keeps its permission bits (a new file gets those the umask
    allows); a symbolic link is followed, so the file it points to is
    replaced. A path that is no regular file (``/dev/null``, a named pipe) is
    written in place.
    """
    target = os.path.realpath(path)
    try:
        info: os.stat_result | None = os.stat(target)
    except FileNotFoundError:
        info = None
    except OSError as error:
        raise _cannot_write(path, error) from None
    if info is not None and not stat.S_ISREG(info.st_mode):
        try:
            stream = open(target, "wb")
        except OSError as error:
            raise _cannot_write(path, error) from None
        with stream:
            yield stream
        return
    folder, name = os.path.split(target)
    try:
        fd, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=folder)
    except OSError as error:
        raise _cannot_write(path, error) from None
    mode = stat.S_IMODE(info.st_mode) if info is not None else _new_file_mode()
    try:
        with _signals_unwind():
            with os.fdopen(fd, "wb") as stream:
                yield stream
                stream.flush()
                os.fchmod(stream.fileno(), mode)
                os.fsync(stream.fileno())
            os.replace(temporary, target)
    except Terminated as stop:
        _remove(temporary)
        signal.signal(stop.signum, signal.SIG_DFL)
        os.kill(os.getpid(), stop.signum)
        raise  # a signal that does not end the process (it is blocked): unwind still
    except BaseException:
        _remove(temporary)
        raise
    _sync_folder(folder)


def _remove(path: str) -> None:
    with contextlib.suppress(OSError):
        os.unlink(path)


def _sync_folder(folder: str) -> None:
    # The rename itself reaches the disk only with its folder.
    with contextlib.suppress(OSError):
        fd = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


@contextlib.contextmanager
def destination(path: str | None) -> Iterator[BinaryIO]:
    """Standard output (``path`` None or ``-``), or ``replacing(path)``."""
    if path is None or path == "-":
        yield sys.stdout.buffer
        return
    with replacing(path) as stream:
        yield stream
