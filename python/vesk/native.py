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
from argparse import ArgumentParser, ArgumentTypeError, Namespace
from collections.abc import Callable, Sequence
from dataclasses import dataclass

from vesk import spill
from vesk.formats import InputError, format_from_name, header_position
from vesk.reading import AmbiguousDate, Mode, date_key, number_key
from vesk.sorting import SortColumn

_records: types.ModuleType | None
try:
    from vesk import _records
except ImportError:  # a source checkout without the built extension
    _records = None

_BOM = b"\xef\xbb\xbf"
_MODES = {Mode.GUESS: 0, Mode.NUMERIC: 1, Mode.TEXT: 2, Mode.DATE: 3}
_INT64_MIN = -(2**63)
_INT64_MAX = 2**63 - 1
_DELIMITERS = {"csv": ",", "tsv": "\t"}


#: The least bytes of input one thread scans at a time (tests make it small).
BLOCK_BYTES = 1 << 20


def default_threads() -> int:
    """The processors this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def add_options(parser: ArgumentParser) -> None:
    """The options of the native pipeline, on the ``sort`` command's parser."""
    parser.add_argument(
        "--threads",
        type=_positive,
        default=None,
        metavar="N",
        help="sort on N threads (default: one per processor)",
    )
    parser.add_argument(
        "--memory-limit",
        type=_size,
        default=None,
        metavar="SIZE",
        help="sort a CSV or TSV file larger than this (e.g. 256M, 2G) in sorted runs on disk, "
        "in TMPDIR (default: half of the machine's memory)",
    )


def _size(text: str) -> int:
    try:
        return spill.parse_size(text)
    except ValueError as error:
        raise ArgumentTypeError(str(error)) from None


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise ArgumentTypeError(f"expected a positive whole number, not {text!r}")
    return value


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
) -> list[tuple[bool, int]] | None:
    names = [column.name for column in columns]
    if len(set(names)) != len(names):
        return None
    return [(column.descending, _MODES[modes.get(column.name, Mode.GUESS)]) for column in columns]


def _named_specs(
    columns: Sequence[SortColumn], specs: list[tuple[bool, int]]
) -> list[tuple[bytes, bool, int]] | None:
    try:
        return [(column.name.encode("utf-8"), *spec) for column, spec in zip(columns, specs)]
    except UnicodeEncodeError:  # a name no JSON text can hold
        return None


def _positions_reader(
    columns: Sequence[SortColumn], header: bool
) -> Callable[[list[str]], list[int] | None]:
    """The field of each sort column, found in the first record as the reference finds it."""

    def positions(fields: list[str]) -> list[int] | None:
        try:
            if header:
                return [header_position(column.name, fields) for column in columns]
        except InputError:
            return None
        found = [int(column.name) - 1 for column in columns]
        return found if all(position < len(fields) for position in found) else None

    return positions


def _number(text: str) -> int | float | None:
    number = number_key(text)
    if type(number) is int and not _INT64_MIN <= number <= _INT64_MAX:
        try:
            return float(number)
        except OverflowError:
            return float("inf") if number > 0 else float("-inf")
    return number


def _date_reader(date_format: str | None) -> Callable[[str], object]:
    def date(text: str) -> object:
        try:
            return date_key(text, date_format)
        except AmbiguousDate:
            return ...  # the reference reader words the error, or reads the column as text

    return date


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


#: Memory an in-memory sort takes per byte of input, at most (its records,
#: sort keys and scratch space besides the input itself).
IN_MEMORY_FACTOR = 2.5


def _memory_limit(args: Namespace) -> int:
    return getattr(args, "memory_limit", None) or spill.default_memory_limit()


def _too_large(size: int, args: Namespace) -> bool:
    return size * IN_MEMORY_FACTOR > _memory_limit(args)


def _stdout_fd() -> int:
    """Standard output's file descriptor, flushed; -1 when it has none (a test's capture)."""
    try:
        sys.stdout.flush()
        return sys.stdout.fileno()
    except (AttributeError, OSError, ValueError):
        return -1


def sort_to_stdout(
    args: Namespace,
    columns: Sequence[SortColumn],
    modes: dict[str, Mode],
    on_stage: Callable[[str, int], None],
) -> int | Fallback:
    """Sort ``args.file`` natively onto standard output: an exit status, or ``Fallback``.

    ``on_stage(stage, records)`` is told as "scanning", "reading" (the sort
    columns' values), "sorting", "writing" and finally "done" begin.
    """
    if _records is None or not enabled():
        return Fallback()
    specs = _column_specs(columns, modes)
    if specs is None:
        return Fallback()
    path = args.file
    readers = (_positions_reader(columns, args.header), _number, _date_reader(args.date_format))
    data, from_stdin = _read_input(path)
    if data is None:
        return Fallback()
    fallback = Fallback(data if isinstance(data, bytes) else None)
    try:
        fmt = args.format or format_from_name("<stdin>" if from_stdin else path) or sniff(data)
        parallelism = (getattr(args, "threads", None) or default_threads(), BLOCK_BYTES)
        if fmt == "jsonl":
            named = _named_specs(columns, specs)
            if named is None or not args.header:
                return fallback
            written = _records.sort_json_lines(
                data, named, readers[1:], _stdout_fd(), on_stage, parallelism
            )
        elif isinstance(data, mmap.mmap) and _too_large(len(data), args) and _stdout_fd() >= 0:
            written = spill.sort_in_runs(
                _records, data, _DELIMITERS[fmt], args.header, specs, readers,
                _stdout_fd(), _memory_limit(args), parallelism[0],
            )
        else:
            written = _records.sort_delimited(
                data, _DELIMITERS[fmt], specs, args.header, readers, _stdout_fd(), on_stage, parallelism
            )
    finally:
        if isinstance(data, mmap.mmap):
            data.close()
    if written is None:
        return fallback
    if isinstance(written, bytes):
        sys.stdout.buffer.write(written)
        on_stage("done", 0)
        sys.stdout.buffer.flush()
        return 0
    on_stage("done", 0)
    if written == 0:
        return 0
    raise OSError(written, os.strerror(written))
