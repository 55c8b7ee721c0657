"""The native pipeline of ``vesk sort``, with the Python reader as its reference.

``vesk._records`` sorts a CSV, TSV or JSON Lines input in native code and
writes the records straight to standard output. It reads exactly what the
Python reader in ``vesk.formats`` reads, and reports the mistakes in the
input itself (worded here, by the reference's own functions); for the few
forms it leaves alone it writes nothing and says so, and the command runs
the Python reader on the same bytes. The output, the messages and the exit
status are therefore the same on either path.

``VESK_ENGINE=python`` in the environment always takes the Python path.
"""

from __future__ import annotations

import functools
import io
import mmap
import os
import sys
import types
from argparse import ArgumentParser, ArgumentTypeError, Namespace
from collections.abc import Callable, Sequence
from typing import Any, BinaryIO
from dataclasses import dataclass

from vesk import spill
from vesk.formats import (
    BOM,
    SNIFF_BYTES,
    JSON_LINES_HAVE_NO_HEADER,
    InputError,
    Lines,
    Locate,
    NotUtf8,
    csv_fault_error,
    first_row_positions,
    read_table,
    delimiter_for,
    sniff_escape,
    first_filled_line,
    format_from_name,
    format_of_first_line,
    header_position,
    write_failed,
)
from vesk.reading import AmbiguousDate, Mode, ambiguous_date_message, remembered_date_key
from vesk.sorting import SortColumn

_records: types.ModuleType | None
try:
    from vesk import _records
except ImportError:  # a source checkout without the built extension
    _records = None

#: A column's options, as flags above its mode (the native reader's
#: column_mode.hpp): texts compared without case, in natural order, numbers
#: written with a decimal comma.
IGNORE_CASE, NATURAL, DECIMAL_COMMA = 4, 8, 16


def column_mode_bits(mode: int, args: Namespace) -> int:
    """A column's mode with the options of ``args`` that it takes as flags."""
    return (
        mode
        | (IGNORE_CASE if getattr(args, "ignore_case", False) else 0)
        | (NATURAL if getattr(args, "natural", False) else 0)
        | (DECIMAL_COMMA if getattr(args, "decimal_comma", False) else 0)
    )

#: Where missing values go, as the native sort numbers it (0: first ascending, last descending).
_MISSING = {"first": 1, "last": 2}


def _placed(column_modes: list[tuple[bool, int]], nulls: str | None) -> list[tuple[bool, int]] | list[tuple[bool, int, int]]:
    """The columns as the native sort takes them, with where missing values go when asked."""
    if nulls is None:
        return column_modes
    return [(descending, mode, _MISSING[nulls]) for descending, mode in column_modes]


_MODES = {Mode.GUESS: 0, Mode.NUMERIC: 1, Mode.TEXT: 2, Mode.DATE: 3}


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
        type=_thread_count,
        default=None,
        metavar="N",
        help=f"sort on N threads, 1 to {MAX_THREADS} (default: one per processor)",
    )
    parser.add_argument(
        "--memory-limit",
        type=_size,
        default=None,
        metavar="SIZE",
        help="sort an input that needs more memory than this (e.g. 256M, 0.5G, 2G) in sorted runs "
        "on disk, in TMPDIR (default: half of the machine's memory)",
    )


def _size(text: str) -> int:
    try:
        return spill.parse_size(text)
    except ValueError as error:
        raise ArgumentTypeError(str(error)) from None


#: The most threads ``--threads`` may ask for.
MAX_THREADS = 4096


def _thread_count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if not 1 <= value <= MAX_THREADS:
        raise ArgumentTypeError(f"expected a whole number from 1 to {MAX_THREADS}, not {text!r}")
    return value


@dataclass
class OutOfOrder:
    """``--check``'s answer for input not in order: the first record that sorts
    before the one above it, by its number (from 0) and its text."""

    position: int
    record: str


@dataclass
class Fallback:
    """The Python path takes over; ``stdin`` holds standard input if it was read,
    ``resumed`` standard input to read on from where it was left (``--check``)."""

    stdin: bytes | bytearray | None = None
    resumed: BinaryIO | None = None


class _Resumed(io.RawIOBase):
    """Standard input read on from where the native pipeline stopped: the bytes
    it holds, then the rest of the stream."""

    def __init__(self, held: bytearray, rest: BinaryIO) -> None:
        super().__init__()
        self._held: bytearray | None = held
        self._at = 0
        self._rest = rest

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        if self._held is not None:
            count = min(len(buffer), len(self._held) - self._at)
            buffer[:count] = self._held[self._at : self._at + count]
            self._at += count
            if self._at == len(self._held):
                self._held = None  # freed once handed on
            if count:
                return count
        block = self._rest.read(len(buffer))
        buffer[: len(block)] = block
        return len(block)


def enabled() -> bool:
    return _records is not None and os.environ.get("VESK_ENGINE", "native") != "python"


def sniff(data: bytes | bytearray | mmap.mmap) -> str:
    """The format of input without a telling name, as ``Lines.sniff`` guesses it."""
    line = first_filled_line(data)
    return "csv" if line is None else format_of_first_line(line)


def _column_modes(
    columns: Sequence[SortColumn], modes: dict[str, Mode], args: Namespace
) -> list[tuple[bool, int]] | None:
    names = [column.name for column in columns]
    if len(set(names)) != len(names):
        return None
    return [
        (column.descending, column_mode_bits(_MODES[modes.get(column.name, Mode.GUESS)], args))
        for column in columns
    ]


def _named_column_modes(
    columns: Sequence[SortColumn], column_modes: list[tuple[bool, int]]
) -> list[tuple[bytes, bool, int]] | None:
    try:
        return [(column.name.encode("utf-8"), *modes) for column, modes in zip(columns, column_modes)]
    except UnicodeEncodeError:  # a name no JSON text can hold
        return None


def _positions_reader(columns: Sequence[SortColumn], header: bool) -> Callable[[list[str]], list[int]]:
    """The field of each sort column, found in the first record as the reference finds it
    (``InputError`` when there is none)."""

    def positions(fields: list[str]) -> list[int]:
        if header:
            return [header_position(column.name, fields) for column in columns]
        return first_row_positions([column.name for column in columns], len(fields))

    return positions


#: Whether the native reader reads a --date-format: it follows the strptime
#: of CPython 3.10 to 3.14; from 3.15 on, strptime reads some directives
#: otherwise (a leading space in %H, an empty %z) and refuses %d without a
#: year, so Python's own strptime reads the format there.
NATIVE_DATE_FORMATS = sys.version_info < (3, 15)


def _date_reader(date_format: str | None) -> Callable[[str], object] | None:
    """The reader of dates for a ``--date-format`` beyond the directives read natively."""
    if date_format is None:
        return None  # every date form is read natively
    date_of = remembered_date_key(date_format)

    def date(text: str) -> object:
        try:
            return date_of(text)
        except AmbiguousDate:
            return ...  # the reference reader words the error, or reads the column as text

    return date


@functools.cache
def byte_characters(encoding: str) -> bytes | None:
    """The table of a single-byte ``encoding`` as the native reader takes it:
    per byte, the length of its character in UTF-8 (0: the encoding has
    none), then that UTF-8, in four bytes. None when some character is no
    single byte that writes back as itself, or takes four bytes of UTF-8:
    the Python reader reads such an encoding."""
    table = bytearray()
    for byte in range(256):
        try:
            character = bytes([byte]).decode(encoding)
        except UnicodeDecodeError:
            table += bytes(4)
            continue
        try:
            utf8 = character.encode("utf-8")
            same = character.encode(encoding) == bytes([byte])
        except UnicodeError:
            return None
        if not same or not 1 <= len(utf8) <= 3:
            return None
        table += bytes([len(utf8)]) + utf8.ljust(3, b"\0")
    return bytes(table)


#: Standard input is read in blocks of this many bytes.
STDIN_BLOCK_BYTES = 16 << 20


class _Input:
    """The input's bytes: a mapped file, or standard input in memory or (when
    it outgrows the memory limit) in a temporary file with no name."""

    def __init__(self, path: str, args: Namespace, columns: int) -> None:
        self.from_stdin = path == "-"
        self.path = path
        self.data: bytes | bytearray | mmap.mmap | None = None
        self.was_read = False  # standard input (or the files given) read to its end
        self.resumed: _Resumed | None = None
        # A mapped file: its watch for being cut short while it is read
        # (which would otherwise end the process with SIGBUS), and its
        # descriptor, whose size tells whether it was.
        self._watch: int | None = None
        self._file: int | None = None
        self.cut = False
        self.shortened = False
        if self.from_stdin:
            stream = getattr(args, "stream", None) or (sys.stdin.buffer if sys.stdin is not None else None)
            if stream is not None:
                try:
                    self._read_stdin(stream, _memory_limit(args), columns, bool(getattr(args, "check", False)))
                except BaseException:  # Ctrl-C or a full disk: no copy is left behind
                    self.close()
                    raise
                self.was_read = True
            return
        try:
            with open(path, "rb") as stream:
                if os.fstat(stream.fileno()).st_size > 0:
                    self.data = mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ)
                    self._file = os.dup(stream.fileno())
                    if _records is not None:
                        self._watch = _records.watch_mapping(self.data, self._file)
        except (OSError, ValueError):
            pass  # the Python path opens it again and words the error

    def _read_stdin(self, stream: BinaryIO, limit: int, columns: int, check: bool) -> None:
        assert _records is not None
        held = bytearray()
        # The in-memory sort's memory adds up block by block; one more
        # record for a last line without a line break.
        needed = _records.sort_memory(0, 1, columns)
        while block := stream.read(STDIN_BLOCK_BYTES):
            held += block
            needed += _records.sort_memory(len(block), block.count(b"\n"), columns)
            if needed > limit:
                if check:
                    # The Python engine checks it record by record, in little memory.
                    self.resumed = _Resumed(held, stream)
                    return
                self._spill_stdin(held, stream)
                return
        self.data = held

    def _spill_stdin(self, held: bytearray, stream: BinaryIO) -> None:
        # The copy is written and mapped through the descriptor it was made
        # with: it has no name by which anything could be put in its place.
        assert _records is not None
        files = spill.TemporaryFiles(_records)
        try:
            fd = files.new_file()
        finally:
            files.close()
        with open(fd, "r+b") as copy:
            try:
                copy.write(held)
                del held[:]
                while block := stream.read(STDIN_BLOCK_BYTES):
                    copy.write(block)
                copy.flush()
            except OSError as error:
                raise spill.cannot_write(files.folder, error.strerror or str(error)) from None
            self.data = mmap.mmap(copy.fileno(), 0, access=mmap.ACCESS_READ)

    def fallback(self) -> Fallback:
        """The Python path's turn: it reads standard input from what was read here."""
        if self.resumed is not None:
            return Fallback(resumed=io.BufferedReader(self.resumed, STDIN_BLOCK_BYTES))
        if not self.from_stdin or self.data is None:
            return Fallback()
        return Fallback(self.data if not isinstance(self.data, mmap.mmap) else self.data[:])

    def close(self) -> None:
        """Unmaps the input; ``cut`` then tells whether a read found the file
        shorter than it was mapped, ``shortened`` whether it is so now."""
        if self._watch is not None and _records is not None:
            self.cut = _records.end_watch(self._watch)
            self._watch = None
        if self._file is not None:
            try:
                self.shortened = isinstance(self.data, mmap.mmap) and os.fstat(self._file).st_size < len(self.data)
            finally:
                os.close(self._file)
                self._file = None
        if isinstance(self.data, mmap.mmap):
            self.data.close()

    def cut_short(self) -> InputError:
        return InputError(f"cannot read {self.path!r}: it was cut short while it was being sorted")


def _memory_limit(args: Namespace) -> int:
    return getattr(args, "memory_limit", None) or spill.default_memory_limit()


def _too_large(data: mmap.mmap, limit: int, columns: int, threads: int, on_progress: _FirstStage) -> bool:
    """Whether an in-memory sort of ``data`` by ``columns`` columns would take
    more than ``limit``: the input and a cost per record (``sort_memory``),
    its lines counted only when its size alone does not tell."""
    assert _records is not None
    size = len(data)
    if _records.sort_memory(size, 0, columns) > limit:
        return True
    if _records.sort_memory(size, size // 2 + 1, columns) <= limit:  # a record takes 2 bytes or more
        return False
    on_progress.passes += 1
    return bool(_records.sort_memory(size, _records.count_lines(data, threads, on_progress) + 1, columns) > limit)


class _FirstStage:
    """Passes ``on_stage`` on, counting the bytes of the first stage once.

    Before the records are found, the native engine reads the input's bytes
    in several passes (the lines counted, when the size alone does not tell
    whether the input fits in memory; the text checked; the records found),
    each telling ("advanced", bytes) as it goes. The progress bar counts the
    input's bytes once, so each pass counts for its share.
    """

    def __init__(self, on_stage: Callable[[str, int], None]) -> None:
        self.on_stage = on_stage
        self.passes = 2
        self.first = True

    def __call__(self, stage: str, amount: int) -> None:
        if stage == "advanced" and self.first:
            amount //= self.passes
        elif stage not in ("advanced", "scanning"):
            self.first = False
        self.on_stage(stage, amount)


def _stdout_fd() -> int:
    """Standard output's file descriptor, flushed; -1 when it has none (a test's capture)."""
    try:
        sys.stdout.flush()
        return sys.stdout.fileno()
    except (AttributeError, OSError, ValueError):
        return -1


def _output_fd(out: BinaryIO) -> int:
    """The output's file descriptor, flushed (-1: it has none)."""
    if out is sys.stdout.buffer:
        return _stdout_fd()
    try:
        out.flush()
        return out.fileno()
    except (AttributeError, OSError, ValueError):
        return -1


def sort_to_stdout(
    args: Namespace,
    columns: Sequence[SortColumn],
    modes: dict[str, Mode],
    on_stage: Callable[[str, int], None],
    out: BinaryIO | None = None,
) -> int | OutOfOrder | Fallback:
    """Sort ``args.file`` natively onto ``out`` (default: standard output): an exit status, or ``Fallback``.

    With ``args.check``, nothing is written: 0 when the input is in order,
    else the ``OutOfOrder`` record.

    ``on_stage(stage, records)`` is told as "scanning", "reading" (the sort
    columns' values), "sorting", "writing" (for a check, "checking" in their
    place) and finally "done" begin, and ("advanced", amount) now and then
    within a stage: the input's bytes read before "reading", then values
    read, then records checked or written. An input
    sorted in runs tells the stages of ``spill.sort_in_runs`` instead, which
    count bytes.
    """
    if _records is None or not enabled():
        return Fallback()
    if out is None:
        out = sys.stdout.buffer
    column_modes = _column_modes(columns, modes, args)
    if column_modes is None:
        return Fallback()
    path = args.file
    native_format = args.date_format if NATIVE_DATE_FORMATS else None
    readers = (_positions_reader(columns, args.header), native_format, _date_reader(args.date_format))
    source = _Input(path, args, len(column_modes))
    try:
        try:
            written = _sort_input(source, args, column_modes, columns, readers, on_stage, out)
        finally:
            source.close()
    except Exception:
        if source.cut or source.shortened:
            raise source.cut_short() from None
        raise
    # Records read past the file's new end read as zeros: nothing sorted
    # from them stands. A write that failed or a fallback may come from a
    # file that shrank before its pages were touched.
    succeeded = isinstance(written, bytes) or written == 0
    if source.cut or (source.shortened and not succeeded):
        raise source.cut_short()
    if isinstance(written, (Fallback, OutOfOrder)):
        return written
    if isinstance(written, bytes):
        try:
            out.write(written)
            on_stage("done", 0)
            out.flush()
        except OSError as error:
            raise write_failed(error) from None
        return 0
    on_stage("done", 0)
    if written == 0:
        return 0
    raise write_failed(written)


def _sort_input(
    source: _Input,
    args: Namespace,
    column_modes: list[tuple[bool, int]],
    columns: Sequence[SortColumn],
    readers: tuple[Any, ...],
    on_stage: Callable[[str, int], None],
    out: BinaryIO,
) -> int | bytes | OutOfOrder | Fallback:
    """The native sort of the input's bytes onto ``out``: an errno (0: written), the
    sorted bytes, or ``Fallback``; with ``args.check``, 0 for input in order or the
    ``OutOfOrder`` record."""
    assert _records is not None
    path = args.file
    data = source.data
    if data is None:
        return source.fallback() if source.from_stdin and source.was_read else Fallback()
    fmt = args.format or format_from_name("<stdin>" if source.from_stdin else path) or sniff(data)
    parallelism = (getattr(args, "threads", None) or default_threads(), BLOCK_BYTES)
    named = _named_column_modes(columns, column_modes)
    if fmt == "jsonl" and not args.header:
        raise InputError(JSON_LINES_HAVE_NO_HEADER)
    if fmt == "jsonl" and named is None:
        return source.fallback()
    limit = getattr(args, "limit", None)
    unique = bool(getattr(args, "unique", False))
    check = bool(getattr(args, "check", False))
    nulls = getattr(args, "nulls", None)
    encoding = getattr(args, "encoding", "utf-8")
    characters = None if encoding == "utf-8" else byte_characters(encoding)
    if encoding != "utf-8" and (characters is None or fmt == "jsonl"):
        return source.fallback()  # JSON Lines is UTF-8
    delimiter = None
    escape = "double"
    dialect: tuple[str, bool, bytes | None] | None = None
    if fmt != "jsonl":
        sample = data[: SNIFF_BYTES + len(BOM)].removeprefix(BOM)
        delimiter = delimiter_for(fmt, getattr(args, "delimiter", None), sample)
        escape = getattr(args, "escape", None) or sniff_escape(sample, delimiter)
        backslash = escape == "backslash"
        if not delimiter.isascii() or (backslash and delimiter == "\\"):
            return source.fallback()
        dialect = (delimiter, backslash, characters)
    written: int | bytes | OutOfOrder | None = None
    kept_at_most = _kept_at_most(data, _memory_limit(args), len(column_modes))
    if dialect is not None and limit is not None and not unique and not check and kept_at_most > limit:
        # Only the records that can be among the first are kept, within the
        # memory limit: when that scan cannot take the input, it is sorted as
        # without it, in memory or in runs.
        written = _records.sort_delimited(
            data, dialect, _placed(column_modes, nulls), args.header, readers, _output_fd(out),
            _FirstStage(on_stage), parallelism, limit, unique, check, kept_at_most,
        )
    if written is None:
        written = _sort_whole(source, args, data, dialect, named, column_modes, columns, readers, on_stage, out)
    if isinstance(written, _records.InputFault):
        error = _fault_error(written, source, args, delimiter, escape, columns)
        if error is None:
            return source.fallback()  # a line that holds a form read only by the Python engine
        raise error
    if isinstance(written, _records.OutOfOrder):
        return OutOfOrder(written.record, bytes(data[written.begin : written.end]).decode(encoding))
    return source.fallback() if written is None else written


def _kept_at_most(data: bytes | bytearray | mmap.mmap, limit: int, columns: int) -> int:
    """The most records that a sort of ``data`` may hold within the memory ``limit``."""
    assert _records is not None
    held = int(_records.sort_memory(len(data), 0, columns))
    return max(0, (limit - held) // int(_records.sort_memory(0, 1, columns)))


def _sort_whole(
    source: _Input,
    args: Namespace,
    data: bytes | bytearray | mmap.mmap,
    dialect: tuple[str, bool, bytes | None] | None,
    named: list[tuple[bytes, bool, int]] | None,
    column_modes: list[tuple[bool, int]],
    columns: Sequence[SortColumn],
    readers: tuple[Any, ...],
    on_stage: Callable[[str, int], None],
    out: BinaryIO,
) -> Any:
    """Every record of the input sorted (or checked), in memory or in runs: what
    ``_records`` answers."""
    assert _records is not None
    path = args.file
    parallelism = (getattr(args, "threads", None) or default_threads(), BLOCK_BYTES)
    limit = getattr(args, "limit", None)
    unique = bool(getattr(args, "unique", False))
    check = bool(getattr(args, "check", False))
    nulls = getattr(args, "nulls", None)
    encoding = getattr(args, "encoding", "utf-8")
    delimiter = dialect[0] if dialect is not None else None
    escape = "backslash" if dialect is not None and dialect[1] else "double"
    on_stage = _FirstStage(on_stage)
    too_large = isinstance(data, mmap.mmap) and _too_large(
        data, _memory_limit(args), len(column_modes), parallelism[0], on_stage
    )

    def fault_error(fault: Any) -> InputError | None:
        return _fault_error(fault, source, args, delimiter, escape, columns)

    if too_large and check:
        # The Python engine checks record by record, in little memory.
        return source.fallback()
    if too_large and _output_fd(out) >= 0:
        assert isinstance(data, mmap.mmap)
        input_name = getattr(args, "stream_name", None) or ("<stdin>" if source.from_stdin else path)
        written = spill.sort_in_runs(
            _records, data, dialect, [name for name, _, _ in named or []],
            args.header, column_modes, readers, _output_fd(out), _memory_limit(args), parallelism[0],
            on_stage, input_name, limit=limit, unique=unique,
            missing=None if nulls is None else [_MISSING[nulls]] * len(column_modes),
            encoding=encoding,
            fault_error=fault_error,
        )
    elif dialect is None:  # JSON Lines
        named_placed = named if nulls is None or named is None else [(*c, _MISSING[nulls]) for c in named]
        written = _records.sort_json_lines(
            data, named_placed, readers[1:], -1 if check else _output_fd(out), on_stage, parallelism, limit,
            unique, check,
        )
    else:
        assert dialect is not None
        written = _records.sort_delimited(
            data, dialect, _placed(column_modes, nulls), args.header, readers,
            -1 if check else _output_fd(out), on_stage, parallelism, limit, unique, check,
        )
    return written


def _input_name(source: _Input, args: Namespace) -> tuple[str, Locate | None]:
    """How messages name the input, and the file and line of each of its lines
    when several files are read as one."""
    if not source.from_stdin:
        return source.path, None
    concatenation = getattr(args, "concatenation", None)
    return getattr(args, "stream_name", None) or "<stdin>", concatenation.where if concatenation else None


def _fault_error(
    fault: Any, source: _Input, args: Namespace, delimiter: str | None, escape: str, columns: Sequence[SortColumn]
) -> InputError | None:
    """The error the command ends with for a mistake that the native reader found,
    worded as the reference reader words it, with the same line numbers; None
    when the part of a JSON Lines input it names holds no mistake after all."""
    if fault.kind == "ambiguous_date":
        return InputError(ambiguous_date_message(columns[fault.column].name, fault.text.strip()))
    name, locate = _input_name(source, args)
    if delimiter is not None:
        return csv_fault_error(fault, name, locate, args.header, delimiter, escape)
    if fault.kind == "not_utf8":
        return NotUtf8(name, fault.line, fault.byte, locate)
    # The reference reader reads the part of the input that holds the mistake
    # (a line, or up to the end of the first record), its lines numbered as
    # in the whole input.
    assert source.data is not None
    shift = fault.record_line - 1

    def where(number: int) -> tuple[str, int]:
        return locate(number + shift) if locate is not None else (name, number + shift)

    begin, end = fault.span
    if begin == len(BOM) and source.data[:begin] == BOM:
        # The first line, after the input's byte order mark: given with the
        # mark, the reader takes it off once, as it does from the whole input.
        begin = 0
    absent = [columns[fault.column].name] if fault.kind == "absent_column" else []
    try:
        # Only the input's first line has a mark to leave out.
        lines = Lines(spill.raw_lines(source.data, begin, end), name, locate=where, at_start=begin == 0)
        read_table(lines, "jsonl", absent)
    except InputError as error:
        return error
    return None
