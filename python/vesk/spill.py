"""Sorting an input larger than memory (CSV, TSV, JSON Lines), in sorted runs on disk.

The input is read in segments of whole records, each as large as the memory
limit allows by the in-memory sort's own estimate (its bytes and a cost per
record, ``_records.sort_memory``), less what the process holds already. The
runs are merged within the same share of the limit: each is read through a
buffer of its part of it, and more runs than may be open or than fit are
merged in passes. A first pass over the segments decides how each guessed
column reads over the whole input (numbers, dates or text, and whether its
numbers are compared as doubles), exactly as the in-memory sort decides it.
The second pass sorts each segment in that reading and writes it as a run
to files with no name in ``TMPDIR`` (see ``TemporaryFiles``); the runs are
then merged onto standard output. Whatever ends the process, nothing is left
behind.

A mistake in a CSV or TSV record comes back from the native reader as an
``InputFault``, which the caller's ``fault_error`` words. One that it leaves
to the reference reader (and any in JSON Lines) is worded by the reference
reader, which reads the segment it is in. Anything else the native reader
leaves to the reference reader ends this path with ``None`` before anything
is written, and the command falls back as it does for an in-memory sort.
"""

from __future__ import annotations

import decimal
import itertools
import mmap
import os
import resource
import stat
import tempfile
from collections.abc import Callable, Iterator
from typing import Any

from vesk.formats import BOM, InputError, Lines, csv_fault_error, read_table, write_failed
from vesk.reading import ambiguous_date_message

#: A sort column as a segment's sort takes it: (descending, mode, reals) and,
#: when its missing values are placed, where they go.
_Reading = tuple[bool, int, bool] | tuple[bool, int, bool, int]

# How a column read, as the native reader numbers the modes; a column's
# options are flags above them (``vesk.native.column_mode_bits``).
_GUESS, _NUMERIC, _TEXT, _DATE = 0, 1, 2, 3
_MODE_BITS = 3
_DECIMAL_COMMA = 16

#: The least bytes of input in one segment (tests make it small).
MIN_SEGMENT_BYTES = 1 << 16

#: Memory kept out of the segments' share of the limit: the output's and the
#: runs' write buffers, what the interpreter allocates along the way, and
#: the pages of its program and libraries.
RESERVED_BYTES = 16 << 20

#: Each run is read through a buffer of at most this many bytes in a merge,
#: and of at least the smaller size (more runs are merged in passes).
MERGE_BUFFER_BYTES = 1 << 20
MIN_MERGE_BUFFER_BYTES = 1 << 16

#: File descriptors left free for everything else the process opens while
#: runs are open (the input, standard streams, the interpreter's own).
SPARE_FILES = 64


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


class TemporaryFiles:
    """Files with no name in ``TMPDIR`` (no other place if it is set), for
    the runs and a copy of standard input.

    Nothing else can open, replace or read them, and they disappear with
    their descriptors, however the process ends (a signal included). The
    folder is opened once and used through its descriptor; one that another
    user could change (theirs, or writable by others without the sticky bit
    that protects ``/tmp``) is refused.
    """

    def __init__(self, records: Any) -> None:
        self.folder = os.environ.get("TMPDIR") or tempfile.gettempdir()
        self._records = records
        try:
            self._fd = os.open(self.folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as error:
            raise cannot_write(self.folder, error.strerror or str(error)) from None
        try:
            _check_private(self.folder, os.fstat(self._fd))
        except BaseException:
            os.close(self._fd)
            raise

    def new_file(self) -> int:
        """A new empty file, open for reading and writing."""
        try:
            fd: int = self._records.unnamed_file(self._fd)
        except OSError as error:
            raise cannot_write(self.folder, error.strerror or str(error)) from None
        return fd

    def close(self) -> None:
        os.close(self._fd)


def _check_private(folder: str, info: os.stat_result) -> None:
    if info.st_uid not in (os.geteuid(), 0):
        raise InputError(f"will not keep temporary files in {folder!r}: it belongs to another user")
    if info.st_mode & (stat.S_IWGRP | stat.S_IWOTH) and not info.st_mode & stat.S_ISVTX:
        raise InputError(
            f"will not keep temporary files in {folder!r}: other users can write into it "
            "and it has no sticky bit (as /tmp has)"
        )


#: How a segment's column read: (mode, reals, filled, ambiguous, comma_numbers,
#: comma_reals); ambiguous is the first date of it whose day and month could
#: be swapped, or None.
_Found = tuple[int, bool, bool, str | None, bool, bool]


def _combined(modes: list[_Found], flags: int) -> tuple[int, bool] | None:
    """How a guessed column reads over the whole input, from how its
    segments read, with its option ``flags``. A segment whose values are
    all missing tells nothing: it reads as numbers, as every value of it
    that is not missing (none) is a number, and as dates just as well.

    With a decimal comma, the column reads as such numbers when every
    segment's values do, and as without it otherwise."""
    filled = [(mode, reals) for mode, reals, filled, _, _, _ in modes if filled]
    if not filled:
        return _NUMERIC | flags, False
    if flags & _DECIMAL_COMMA:
        if all(comma for _, _, filled, _, comma, _ in modes if filled):
            return _NUMERIC | flags, any(reals for _, _, filled, _, _, reals in modes if filled)
        flags &= ~_DECIMAL_COMMA
    combined = _combined_modes(filled)
    return None if combined is None else (combined[0] | flags, combined[1])


def _combined_modes(filled: list[tuple[int, bool]]) -> tuple[int, bool] | None:
    kinds = {mode for mode, _ in filled}
    reals = any(reals for _, reals in filled)
    if kinds <= {_NUMERIC}:
        return _NUMERIC, reals
    if kinds <= {_DATE}:
        return _DATE, False
    if _TEXT in kinds:
        return _TEXT, False
    return None  # numbers in some segments, dates in others: left to the reference


class _Segments:
    """Reads the body of the input segment by segment.

    ``wanted`` is, for CSV and TSV (``dialect`` given), the sort column of
    each field; for JSON Lines (``dialect`` None), the sort columns' keys.
    """

    def __init__(self, records: Any, data: mmap.mmap, bom: int, dialect: Dialect | None,
                 wanted: list[int] | list[bytes],
                 readers: tuple[Any, ...],
                 newline: bytes, budget: int, threads: int) -> None:
        self.records, self.data, self.bom, self.dialect = records, data, bom, dialect
        self.delimiter, self.escape = _delimiter_and_escape(dialect)
        self.encoding = "utf-8"
        self.name, self.header, self.first_end = "<stdin>", True, 0
        self.first_record_end = 0  # JSON Lines: where the first record ends
        self.wanted, self.readers, self.newline = wanted, readers, newline
        self.budget, self.threads = budget, threads
        self.present = [False] * len(wanted) if dialect is None else []
        self.selection: tuple[int | None, bool] = (None, False)  # what a run keeps: (limit, unique)
        self.fault_error: Callable[[Any], InputError] | None = None  # words an InputFault

    def read(self, start: int, run_fd: int, reading: list[_Reading]) -> object:
        # The records whose sort fits in the budget, by the in-memory sort's estimate.
        soft_end = self.records.segment_end(self.data, start, self.budget, MIN_SEGMENT_BYTES, len(reading))
        if self.delimiter is None:
            result = self.records.sort_json_segment(
                self.data, start, soft_end, self.wanted, reading,
                self.readers, run_fd, self.newline, self.threads, *self.selection,
            )
            if isinstance(result, tuple):
                self.present = [a or b for a, b in zip(self.present, result[2])]
        else:
            result = self.records.sort_segment(
                self.data, start, soft_end, self.dialect, self.wanted, reading,
                self.readers, run_fd, self.newline, self.threads, *self.selection,
            )
        if isinstance(result, self.records.InputFault):
            assert self.fault_error is not None
            raise self.fault_error(result)
        if result is None:
            self._raise_reference_error(start, soft_end)
        if isinstance(result, tuple):
            # The segment's pages are read: they need not stay in memory.
            done = (self.bom + result[0]) // mmap.PAGESIZE * mmap.PAGESIZE
            if done > 0:
                self.data.madvise(mmap.MADV_DONTNEED, 0, done)
        return result

    def _raise_reference_error(self, start: int, soft_end: int) -> None:
        """Raises the error that the reference reader finds in the records
        from ``start`` on, if it finds one. Every record before ``start`` is
        well-formed, so it reads only the first record (for CSV and TSV the
        header, or the first row, which every record must match) and those
        from ``start`` on, its lines numbered as in the whole input: for JSON
        Lines up to the segment's end (each line is a record), for CSV and
        TSV, whose records may span lines, up to the error or the end."""
        data, start = self.data, self.bom + start
        stop = len(data)
        if self.delimiter is None:  # the segment ends with the line that holds its last byte
            stop = data.find(b"\n", self.bom + max(soft_end, start - self.bom + 1) - 1)
            stop = len(data) if stop < 0 else stop + 1
        first_end = self.bom + self.first_end if self.first_end else 0  # JSON Lines: none

        # The reader is handed the first record's lines, then those from
        # ``start`` on; a line it numbers n is line n + skipped of the input
        # once it is past the first record's ``first_lines``. (The reader
        # may take lines ahead before it counts them, so the numbering is a
        # mapping, not a count reset on the way.)
        begin = start if start > first_end else 0  # else the segment holds the first record
        first = list(raw_lines(data, 0, first_end)) if begin and first_end else []
        skipped = _lines_before(data, begin) - len(first) if begin else 0
        first_lines, name = len(first), self.name

        def locate(number: int) -> tuple[str, int]:
            return name, number if number <= first_lines else number + skipped

        lines = Lines(
            itertools.chain(first, raw_lines(data, begin, stop)), self.name, locate=locate, encoding=self.encoding,
            at_start=begin == 0 or bool(first),
        )
        fmt = "jsonl" if self.delimiter is None else "csv"
        read_table(lines, fmt, [], self.header, self.delimiter, self.escape)

    def raise_absent_columns(self, names: list[bytes]) -> None:
        """Raises the reference reader's error for the sort columns that no
        JSON Lines record has, which names the first record's keys: it reads
        the input up to the end of that record."""
        absent = [name.decode("utf-8") for name, found in zip(names, self.present) if not found]
        stop = self.bom + self.first_record_end
        read_table(Lines(raw_lines(self.data, 0, stop), self.name), "jsonl", absent)


def raw_lines(data: bytes | bytearray | mmap.mmap, begin: int, stop: int) -> Iterator[bytes]:
    """The lines of data[begin:stop], each with its line break, as a binary file gives them."""
    while begin < stop:
        at = data.find(b"\n", begin, stop)
        at = stop if at < 0 else at + 1
        yield bytes(data[begin:at])
        begin = at


def _lines_before(data: mmap.mmap, end: int) -> int:
    """The line breaks in data[:end], counted a megabyte at a time, whose
    pages need not stay in memory after."""
    step = 1 << 20
    count = 0
    for at in range(0, end, step):
        count += data[at : min(at + step, end)].count(b"\n")
        data.madvise(mmap.MADV_DONTNEED, at, min(step, end - at))
    return count


#: A CSV or TSV input's dialect as ``sort_delimited`` takes it.
Dialect = str | tuple[str, bool, bytes | None]


def _delimiter_and_escape(dialect: Dialect | None) -> tuple[str | None, str]:
    if dialect is None or isinstance(dialect, str):
        return dialect, "double"
    return dialect[0], "backslash" if dialect[1] else "double"


def sort_in_runs(
    records: Any,
    data: mmap.mmap,
    dialect: Dialect | None,
    names: list[bytes],
    header: bool,
    column_modes: list[tuple[bool, int]],
    readers: tuple[Any, ...],
    out_fd: int,
    memory_limit: int,
    threads: int,
    on_stage: Callable[[str, int], None] = lambda stage, count: None,
    name: str = "<stdin>",
    *,
    limit: int | None = None,
    unique: bool = False,
    missing: list[int] | None = None,
    encoding: str = "utf-8",
    fault_error: Callable[[Any], InputError] | None = None,
) -> int | None:
    """Sort ``data`` in runs onto ``out_fd``: 0, or None when the reference must read it.

    A malformed record is reported (InputError, before anything is written):
    ``fault_error`` (default: ``csv_fault_error`` of ``name``) words a CSV or
    TSV mistake that the native reader found (an ``InputFault``); the
    reference reader words the rest, reading only the segment it is in and
    what follows. ``name`` names the input in such messages.

    ``dialect`` is as ``sort_delimited`` takes it (a delimiter, or the
    delimiter, whether quotes are escaped with a backslash and the table of
    a single-byte ``encoding``), and None for JSON Lines, whose sort
    columns' keys are ``names``.
    ``limit`` (the most records written), ``unique`` (only the first of
    records equal on every sort column) and ``missing`` (where each column's
    missing values go, as ``sort_delimited`` numbers it) are applied by each
    run, which keeps only what can be among those written, and by the merges.
    ``on_stage(stage, count)`` is told as "checking columns" (the first pass,
    over every guessed or numeric column), "sorting runs" and "merging runs"
    begin, each with the bytes of input it covers, and "advanced" with the
    bytes done whenever a segment is.
    """
    # The input's pages, read when its lines were counted, need not stay in
    # memory: each segment's are read again in its turn. A segment's sort
    # takes what the limit leaves besides what the process holds already
    # and a reserve.
    data.madvise(mmap.MADV_DONTNEED)
    delimiter, escape = _delimiter_and_escape(dialect)
    words = fault_error or (lambda fault: csv_fault_error(fault, name, None, header, delimiter or ",", escape))
    budget = max(memory_limit - _resident_bytes() - RESERVED_BYTES, 0)
    wanted: list[int] | list[bytes]
    if dialect is None:
        # The line break of the first record, which the first pass finds.
        bom = len(BOM) if data[: len(BOM)] == BOM else 0
        newline = b""
        header_text, body_start, wanted = b"", 0, list(names)
    else:
        first = records.first_record(data, dialect)
        if isinstance(first, records.InputFault):
            raise words(first)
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
    reader = _Segments(records, data, bom, dialect, wanted, readers[1:], newline, budget, threads)
    reader.name, reader.header, reader.encoding, reader.fault_error = name, header, encoding, words
    if dialect is not None:
        reader.first_end = header_end

    # First pass: how each guessed or numeric column reads over the whole input.
    reading: list[_Reading] = [
        (descending, mode, False) for descending, mode in column_modes
    ]
    if dialect is None or any(mode & _MODE_BITS in (_GUESS, _NUMERIC) for _, mode in column_modes):
        on_stage("checking columns", end - body_start)
        seen: list[list[_Found]] = [[] for _ in column_modes]
        start = body_start
        while start < end:
            result = reader.read(start, -1, reading)
            if not isinstance(result, tuple):
                return None
            for k, found in enumerate(result[1]):
                seen[k].append(found)
            if dialect is None and not reader.newline:
                reader.newline, reader.first_record_end = result[3], result[4]
            on_stage("advanced", result[0] - start)
            start = result[0]
        for k, (descending, mode) in enumerate(column_modes):
            if mode & _MODE_BITS in (_TEXT, _DATE):
                continue
            if mode & _MODE_BITS == _NUMERIC:
                reading[k] = (descending, mode, any(found[1] for found in seen[k]))
                continue
            combined = _combined(seen[k], mode & ~_MODE_BITS)
            if combined is None:
                return None
            reading[k] = (descending, *combined)
        if not all(reader.present):
            reader.raise_absent_columns(names)
            return None  # no record at all
        # A column of dates over the whole input, one of them ambiguous: the
        # first one, of the first such column.
        for k, column in enumerate(reading):
            value = next((found[3] for found in seen[k] if found[3] is not None), None)
            if column[1] & _MODE_BITS == _DATE and value is not None:
                if k >= len(names):
                    return None  # a name with no UTF-8 form: the reference words it
                raise InputError(ambiguous_date_message(names[k].decode("utf-8"), value.strip()))

    # Second pass: one sorted run per segment, then the merge.
    directions = [int(descending) for descending, _ in column_modes]
    if missing is not None:
        reading = [(*column, placement) for column, placement in zip(reading, missing)]
    reader.selection = (limit, unique)
    selected = (limit, unique, missing)
    runs = _Runs(records, TemporaryFiles(records), directions, budget, selected)
    try:
        on_stage("sorting runs", end - body_start)
        start = body_start
        while start < end:
            result = reader.read(start, runs.create(), reading)
            if result is None:
                return None
            if isinstance(result, int):
                raise runs.cannot_write(result)
            assert isinstance(result, tuple)
            runs.written()
            on_stage("advanced", result[0] - start)
            start = result[0]
        final = runs.for_final_merge()
        on_stage("merging runs", end - body_start)
        failed = records.merge_runs(
            final, directions, out_fd, header_text, runs.buffer_size(len(final)),
            lambda done: on_stage("advanced", done), *selected,
        )
        if failed:
            raise write_failed(failed)
        return 0
    finally:
        runs.remove()


def _resident_bytes() -> int:
    """The memory this process holds now, not counting mapped files (the
    input's pages, which a segment's share counts and then lets go); 0 where
    that cannot be read."""
    try:
        with open("/proc/self/statm", "rb") as statm:
            fields = statm.read().split()
        return (int(fields[1]) - int(fields[2])) * mmap.PAGESIZE
    except (OSError, ValueError, IndexError):
        return 0


def merge_fan_in(budget: int) -> int:
    """How many runs one merge may read at once: as many as may be open
    besides what the process has open now (less a margin), and as many as
    fit in ``budget`` bytes with the smallest read buffer; at least 2."""
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    by_files = (1 << 20) if soft == resource.RLIM_INFINITY else soft
    try:
        by_files -= len(os.listdir("/proc/self/fd"))
    except OSError:
        pass
    by_memory = budget // MIN_MERGE_BUFFER_BYTES
    return max(2, min(by_files - SPARE_FILES, by_memory))


class _Runs:
    """The sorted runs on disk, in input order, each open by the descriptor
    that created it.

    When the runs written so far would outgrow what one merge can read
    (``merge_fan_in``), neighbouring runs are merged into one in passes, as
    in a counter: a group of runs of the same level at the end becomes one
    run of the next level, which takes their place, so that the input order
    of the runs (which keeps the merge stable) stays as it was.
    """

    def __init__(self, records: Any, files: TemporaryFiles, directions: list[int], budget: int,
                 selected: tuple[int | None, bool, list[int] | None] = (None, False, None)) -> None:
        self.records, self.files, self.directions, self.budget = records, files, directions, budget
        self.selected = selected  # (limit, unique, missing) of every merge
        self.fan_in = merge_fan_in(budget)
        # Runs of one level merged at a time: a few levels stay under the fan-in.
        self.group = max(2, self.fan_in // 4)
        self.runs: list[tuple[int, int]] = []  # (fd, level)

    def create(self) -> int:
        fd = self.files.new_file()
        self.runs.append((fd, 0))
        return fd

    def written(self) -> None:
        """The last run created is complete: merge groups of runs as they fill up."""
        while len(self.runs) >= self.group and len({level for _, level in self.runs[-self.group :]}) == 1:
            self._merge_last(self.group)

    def for_final_merge(self) -> list[int]:
        """The descriptors of the runs, at most ``fan_in`` of them, each read from its start."""
        while len(self.runs) > self.fan_in:
            self._merge_last(self.fan_in)
        for fd, _ in self.runs:
            os.lseek(fd, 0, os.SEEK_SET)
        return [fd for fd, _ in self.runs]

    def buffer_size(self, runs: int) -> int:
        """Each run's read buffer when ``runs`` are merged at once: the budget in all."""
        return min(MERGE_BUFFER_BYTES, max(MIN_MERGE_BUFFER_BYTES, self.budget // max(runs, 1)))

    def _merge_last(self, count: int) -> None:
        group = self.runs[-count:]
        level = max(level for _, level in group) + 1
        del self.runs[-count:]
        for fd, _ in group:
            os.lseek(fd, 0, os.SEEK_SET)
        merged = self.create()
        self.runs[-1] = (merged, level)
        try:
            failed = self.records.merge_into_run(
                [fd for fd, _ in group], self.directions, merged, self.buffer_size(count), *self.selected
            )
        finally:
            for fd, _ in group:
                os.close(fd)
        if failed:
            raise self.cannot_write(failed)

    def cannot_write(self, errno: int) -> InputError:
        return cannot_write(self.files.folder, os.strerror(errno))

    def remove(self) -> None:
        for fd, _ in self.runs:
            os.close(fd)
        self.runs.clear()
        self.files.close()


def cannot_write(folder: str, reason: str) -> InputError:
    return InputError(f"cannot write temporary files in {folder!r}: {reason}")
