"""The native pipeline of ``vesk sort``, with the Python reader as its reference.

``vesk._records`` sorts a CSV or TSV input in native code and writes the
records straight to standard output. It reads exactly what the Python reader
in ``vesk.formats`` reads; for any input it does not handle itself (an error
to report, JSON Lines, a form it leaves alone) it writes nothing and says so,
and the command runs the Python reader on the same bytes. The output, the
messages and the exit status are therefore the same on either path.

``VESK_ENGINE=python`` in the environment always takes the Python path.
"""

from __future__ import annotations

import mmap
import os
import sys
import types
from collections.abc import Callable, Sequence
from dataclasses import dataclass

from vesk.formats import format_from_name
from vesk.sorting import Mode, SortColumn

_records: types.ModuleType | None
try:
    from vesk import _records
except ImportError:  # a source checkout without the built extension
    _records = None

_BOM = b"\xef\xbb\xbf"
_MODES = {Mode.GUESS: 0, Mode.NUMERIC: 1, Mode.TEXT: 2}
_DELIMITERS = {"csv": ",", "tsv": "\t"}


@dataclass
class Fallback:
    """The Python path takes over; ``stdin`` holds standard input if it was read."""

    stdin: bytes | None = None


def enabled() -> bool:
    return _records is not None and os.environ.get("VESK_ENGINE", "native") != "python"


def sniff(data: bytes | mmap.mmap) -> str:
    """The format of input without a telling name, as ``Lines.sniff`` guesses it."""
    start = 0
    size = len(data)
    while start < size:
        end = data.find(b"\n", start)
        end = size if end < 0 else end + 1
        line = data[start:end]
        if line.strip():
            first = line.lstrip(_BOM).lstrip()[:1]
            return "jsonl" if first in (b"{", b"[") else "csv"
        start = end
    return "csv"


def _column_specs(
    columns: Sequence[SortColumn], modes: dict[str, Mode]
) -> list[tuple[bytes, bool, int]] | None:
    names = [column.name for column in columns]
    if len(set(names)) != len(names):
        return None
    try:
        return [
            (
                column.name.encode("utf-8"),
                column.descending,
                _MODES[modes.get(column.name, Mode.GUESS)],
            )
            for column in columns
        ]
    except UnicodeEncodeError:  # a name no UTF-8 header can hold
        return None


def _read_input(path: str) -> tuple[bytes | mmap.mmap | None, bool]:
    """The input's bytes (None if the Python path should open it) and whether it is stdin."""
    if path == "-":
        if sys.stdin is None:
            return None, True
        return sys.stdin.buffer.read(), True
    try:
        with open(path, "rb") as stream:
            if os.fstat(stream.fileno()).st_size == 0:
                return None, False
            return mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ), False
    except (OSError, ValueError):
        return None, False


def _stdout_fd() -> int:
    """Standard output's file descriptor, flushed; -1 when it has none (a test's capture)."""
    try:
        sys.stdout.flush()
        return sys.stdout.fileno()
    except (AttributeError, OSError, ValueError):
        return -1


def sort_to_stdout(
    path: str,
    fmt: str | None,
    columns: Sequence[SortColumn],
    modes: dict[str, Mode],
    on_stage: Callable[[str], None] | None = None,
) -> int | Fallback:
    """Sort ``path`` natively onto standard output: an exit status, or ``Fallback``."""
    if _records is None or not enabled():
        return Fallback()
    specs = _column_specs(columns, modes)
    if specs is None:
        return Fallback()
    data, from_stdin = _read_input(path)
    if data is None:
        return Fallback()
    fallback = Fallback(data if isinstance(data, bytes) else None)
    try:
        fmt = fmt or format_from_name("<stdin>" if from_stdin else path) or sniff(data)
        if fmt not in _DELIMITERS:
            return fallback
        fd = _stdout_fd()
        written = _records.sort_delimited(data, _DELIMITERS[fmt], specs, fd, on_stage)
    finally:
        if isinstance(data, mmap.mmap):
            data.close()
    if written is None:
        return fallback
    if isinstance(written, bytes):
        sys.stdout.buffer.write(written)
        sys.stdout.buffer.flush()
        return 0
    if written == 0:
        return 0
    raise OSError(written, os.strerror(written))
