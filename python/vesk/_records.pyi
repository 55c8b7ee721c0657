# The native pipeline of the vesk command line (private to the package).
from collections.abc import Callable

from typing import NamedTuple

from typing_extensions import Buffer

#: (delimiter, quotes escaped with a backslash, None for UTF-8 input or a
#: single-byte encoding's table: per byte its character's UTF-8 length, then
#: up to three bytes of UTF-8, in four bytes); a delimiter alone is (delimiter, False, None)
Dialect = str | tuple[str, bool, bytes | None]

class InputFault(NamedTuple):
    """A mistake in the input that ends the command (a named tuple)."""

    kind: str  # not_utf8, quote_expected, unclosed_quote, carriage_return, field_count, ambiguous_date
    record_line: int
    line: int
    byte: int
    fields: int
    width: int
    backslash_quote: bool
    column: int
    text: str | None

class OutOfOrder(NamedTuple):
    """The first record that sorts before the one above it, found by a check of the order."""

    record: int  # from 0, the header not counted
    begin: int  # where its bytes begin in the input (its byte order mark included)
    end: int

def sort_delimited(
    data: Buffer,
    dialect: Dialect,
    columns: list[tuple[bool, int]] | list[tuple[bool, int, int]],
    header: bool,
    readers: tuple[Callable[[list[str]], list[int]], str | None, Callable[[str], object] | None],
    fd: int,
    on_stage: Callable[[str, int], None],
    parallelism: tuple[int, int],
    limit: int | None = None,
    unique: bool = False,
    check: bool = False,
    kept_at_most: int | None = None,
    /,
) -> int | bytes | InputFault | OutOfOrder | None: ...

def sort_json_lines(
    data: Buffer,
    columns: list[tuple[bytes, bool, int]] | list[tuple[bytes, bool, int, int]],
    readers: tuple[str | None, Callable[[str], object] | None],
    fd: int,
    on_stage: Callable[[str, int], None],
    parallelism: tuple[int, int],
    limit: int | None = None,
    unique: bool = False,
    check: bool = False,
    /,
) -> int | bytes | InputFault | OutOfOrder | None: ...

# Sorting in runs (vesk.spill): offsets count from after the byte order mark.

def sort_memory(bytes: int, records: int, columns: int, /) -> int: ...
def count_lines(data: Buffer, threads: int, on_stage: Callable[[str, int], None] | None = None, /) -> int: ...
def segment_end(data: Buffer, start: int, budget: int, min_bytes: int, columns: int, /) -> int: ...
def first_record(data: Buffer, dialect: Dialect, /) -> tuple[list[str], int, int, bool, int] | InputFault | None: ...
def sort_segment(
    data: Buffer,
    start: int,
    soft_end: int,
    dialect: Dialect,
    wanted: list[int],
    columns: list[tuple[bool, int, bool]] | list[tuple[bool, int, bool, int]],
    readers: tuple[Callable[[str], int | float | None], Callable[[str], object], bool],
    run_fd: int,
    newline: bytes,
    threads: int,
    limit: int | None = None,
    unique: bool = False,
    /,
) -> int | tuple[int, list[tuple[int, bool, bool, str | None, bool, bool]]] | InputFault | None: ...
def sort_json_segment(
    data: Buffer,
    start: int,
    soft_end: int,
    names: list[bytes],
    columns: list[tuple[bool, int, bool]] | list[tuple[bool, int, bool, int]],
    readers: tuple[Callable[[str], int | float | None], Callable[[str], object], bool],
    run_fd: int,
    newline: bytes,
    threads: int,
    limit: int | None = None,
    unique: bool = False,
    /,
) -> int | tuple[int, list[tuple[int, bool, bool, str | None, bool, bool]], list[bool], bytes, int] | None: ...
def merge_runs(
    run_fds: list[int],
    descending: list[int],
    out_fd: int,
    header: bytes,
    buffer_size: int,
    advance: Callable[[int], object] | None,
    limit: int | None = None,
    unique: bool = False,
    missing: list[int] | None = None,
    /,
) -> int: ...
def merge_into_run(
    run_fds: list[int],
    descending: list[int],
    run_fd: int,
    buffer_size: int,
    limit: int | None = None,
    unique: bool = False,
    missing: list[int] | None = None,
    /,
) -> int: ...

# Scratch files and the watch of a mapped input (vesk.spill, vesk.native).

def unnamed_file(folder_fd: int, /) -> int: ...
def watch_mapping(data: Buffer, fd: int, /) -> int | None: ...
def end_watch(watch: int, /) -> bool: ...
