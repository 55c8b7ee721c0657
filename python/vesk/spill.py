"""Sorting an input larger than memory (CSV, TSV, JSON Lines), in sorted runs on disk.

The input is read in segments of whole records, each small enough for the
memory limit. A first pass over the segments decides how each guessed
column reads over the whole input (numbers, dates or text, and whether its
numbers are compared as doubles), exactly as the in-memory sort decides it.
The second pass sorts each segment in that reading and writes it as a run
to a private temporary folder (in ``TMPDIR``); the runs are then merged onto
standard output. The folder is removed on every exit, Ctrl-C included.

Anything the native reader leaves to the reference reader (a malformed
record, an error to word) ends this path with ``None`` before anything is
written, and the command falls back as it does for an in-memory sort.
"""

from __future__ import annotations

import decimal
import mmap
import os
import shutil
import tempfile
from collections.abc import Callable
from typing import Any

from vesk.formats import BOM, InputError, first_filled_line, write_failed

# How a column read, as the native reader numbers the modes.
_GUESS, _NUMERIC, _TEXT, _DATE = 0, 1, 2, 3

#: Bytes of memory per byte of a segment: the segment itself, its records'
#: positions, sort keys and the sort's scratch space.
MEMORY_PER_SEGMENT_BYTE = 3

#: The least bytes of input in one segment (tests make it small).
MIN_SEGMENT_BYTES = 1 << 16


#: The largest memory limit: far beyond any machine's memory, and far from
#: the 64-bit sizes the native reader counts in.
MAX_SIZE = 1 << 50
_MAX_SIZE_TEXT = "1024T"


def parse_size(text: str) -> int:
    """``256M`` → 268435456, ``0.5G`` → 536870912: bytes, rounded down to a whole byte.

    A size is a decimal number (``2``, ``0.5``, ``1e3``), optionally followed
    by K, M, G or T (powers of 1024) and optionally by B. Raises
    ``ValueError`` for anything else, for less than one byte and for more
    than ``MAX_SIZE``.
    """
    value = text.strip().upper().removesuffix("B")
    scale = 1
    for power, suffix in enumerate("KMGT", start=1):
        if value.endswith(suffix):
            value, scale = value[:-1], 1024**power
            break
    try:
        number = decimal.Decimal(value)
    except decimal.InvalidOperation:
        number = decimal.Decimal("NaN")
    if not number.is_finite() or number.is_signed():
        raise ValueError(f"not a size: {text!r} (write it as 512M or 2G)")
    # Compared before multiplying, which overflows for a number such as 1e999999.
    if number > MAX_SIZE // scale:
        raise ValueError(f"{text!r} is more than {_MAX_SIZE_TEXT}")
    size = int(number * scale)
    if size < 1:
        raise ValueError(f"{text!r} is less than one byte")
    return size


def default_memory_limit() -> int:
    """Half of the machine's memory."""
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") // 2
    except (ValueError, OSError):
        return 4 << 30


def temporary_folder() -> str:
    """A new folder that only this user can enter, in ``TMPDIR`` (no other place if it is set)."""
    parent = os.environ.get("TMPDIR") or tempfile.gettempdir()
    try:
        return tempfile.mkdtemp(prefix="vesk-sort-", dir=parent)
    except OSError as error:
        raise cannot_write(parent, error.strerror or str(error)) from None


def _combined(modes: list[tuple[int, bool]]) -> tuple[int, bool] | None:
    """How a guessed column reads over the whole input, from its segments."""
    kinds = {mode for mode, _ in modes}
    reals = any(reals for _, reals in modes)
    if kinds <= {_NUMERIC}:
        return _NUMERIC, reals
    if kinds <= {_DATE}:
        return _DATE, False
    if _TEXT in kinds:
        return _TEXT, False
    return None  # numbers in some segments, dates in others: left to the reference


class _Segments:
    """Reads the body of the input segment by segment.

    ``wanted`` is, for CSV and TSV (``delimiter`` given), the sort column of
    each field; for JSON Lines (``delimiter`` None), the sort columns' keys.
    """

    def __init__(self, records: Any, data: mmap.mmap, bom: int, delimiter: str | None,
                 wanted: list[int] | list[bytes],
                 readers: tuple[Any, ...],
                 newline: bytes, size: int, threads: int) -> None:
        self.records, self.data, self.bom, self.delimiter = records, data, bom, delimiter
        self.wanted, self.readers, self.newline = wanted, readers, newline
        self.size, self.threads = size, threads
        self.present = [False] * len(wanted) if delimiter is None else []

    def read(self, start: int, run_fd: int, reading: list[tuple[bool, int, bool]]) -> object:
        if self.delimiter is None:
            result = self.records.sort_json_segment(
                self.data, start, start + self.size, self.wanted, reading,
                self.readers, run_fd, self.newline, self.threads,
            )
            if isinstance(result, tuple):
                self.present = [a or b for a, b in zip(self.present, result[2])]
        else:
            result = self.records.sort_segment(
                self.data, start, start + self.size, self.delimiter, self.wanted, reading,
                self.readers, run_fd, self.newline, self.threads,
            )
        if isinstance(result, tuple):
            # The segment's pages are read: they need not stay in memory.
            done = (self.bom + result[0]) // mmap.PAGESIZE * mmap.PAGESIZE
            if done > 0:
                self.data.madvise(mmap.MADV_DONTNEED, 0, done)
        return result


def sort_in_runs(
    records: Any,
    data: mmap.mmap,
    delimiter: str | None,
    names: list[bytes],
    header: bool,
    column_modes: list[tuple[bool, int]],
    readers: tuple[Any, ...],
    out_fd: int,
    limit: int,
    threads: int,
    on_stage: Callable[[str, int], None] = lambda stage, count: None,
    first_records: int | None = None,
) -> int | None:
    """Sort ``data`` in runs onto ``out_fd``: 0, or None when the reference must read it.

    ``delimiter`` is None for JSON Lines, whose sort columns' keys are ``names``.
    With ``first_records``, only that many first records are written.
    ``on_stage(stage, count)`` is told as "checking columns" (the first pass,
    over every guessed or numeric column), "sorting runs" and "merging runs"
    begin, each with the bytes of input it covers, and "advanced" with the
    bytes done whenever a segment is.
    """
    segment = max(limit // MEMORY_PER_SEGMENT_BYTE, MIN_SEGMENT_BYTES)
    wanted: list[int] | list[bytes]
    if delimiter is None:
        bom = len(BOM) if data[: len(BOM)] == BOM else 0
        first_line = first_filled_line(data, bom)
        if first_line is None:
            return None
        newline = b"\r\n" if first_line.endswith(b"\r\n") else b"\n"
        header_text, body_start, wanted = b"", 0, list(names)
    else:
        first = records.first_record(data, delimiter)
        if first is None:
            return None
        fields, header_start, header_end, crlf, bom = first
        positions = readers[0](fields)
        if positions is None:
            return None
        wanted = [-1] * len(fields)
        for k, position in enumerate(positions):
            wanted[position] = k
        newline = b"\r\n" if crlf else b"\n"
        header_text = bytes(data[bom + header_start : bom + header_end]) if header else b""
        if b"\x00" in header_text:
            return None
        if header_text and not header_text.endswith(b"\n"):
            header_text += newline
        body_start = header_end if header else 0
    end = len(data) - bom
    reader = _Segments(records, data, bom, delimiter, wanted, readers[1:], newline, segment, threads)

    # First pass: how each guessed or numeric column reads over the whole input.
    reading = [(descending, mode, False) for descending, mode in column_modes]
    if delimiter is None or any(mode in (_GUESS, _NUMERIC) for _, mode in column_modes):
        on_stage("checking columns", end - body_start)
        seen: list[list[tuple[int, bool]]] = [[] for _ in column_modes]
        start = body_start
        while start < end:
            result = reader.read(start, -1, reading)
            if not isinstance(result, tuple):
                return None
            for k, found in enumerate(result[1]):
                seen[k].append(found)
            on_stage("advanced", result[0] - start)
            start = result[0]
        for k, (descending, mode) in enumerate(column_modes):
            if mode in (_TEXT, _DATE):
                continue
            if mode == _NUMERIC:
                reading[k] = (descending, _NUMERIC, any(reals for _, reals in seen[k]))
                continue
            combined = _combined(seen[k]) if seen[k] else (_TEXT, False)
            if combined is None:
                return None
            reading[k] = (descending, *combined)

    # Second pass: one sorted run per segment, then the merge.
    folder = temporary_folder()
    runs: list[int] = []
    try:
        on_stage("sorting runs", end - body_start)
        start = body_start
        while start < end:
            path = os.path.join(folder, f"run-{len(runs)}")
            try:
                runs.append(os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600))
            except OSError as error:
                raise cannot_write(folder, error.strerror or str(error)) from None
            result = reader.read(start, runs[-1], reading)
            if result is None:
                return None
            if isinstance(result, int):
                raise cannot_write(folder, os.strerror(result))
            assert isinstance(result, tuple)
            on_stage("advanced", result[0] - start)
            start = result[0]
        if not all(reader.present):
            return None  # a column that no record has: the reference words the error
        for fd in runs:
            os.lseek(fd, 0, os.SEEK_SET)
        on_stage("merging runs", end - body_start)
        failed = records.merge_runs(
            runs, [int(descending) for descending, _ in column_modes], out_fd, header_text, first_records
        )
        if failed:
            raise write_failed(failed)
        return 0
    finally:
        for fd in runs:
            os.close(fd)
        shutil.rmtree(folder, ignore_errors=True)


def cannot_write(folder: str, reason: str) -> InputError:
    return InputError(f"cannot write temporary files in {folder!r}: {reason}")
