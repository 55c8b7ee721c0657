"""The ``vesk`` command line.

``vesk sort FILE --by -revenue,name`` sorts the records of a CSV, TSV or JSON
Lines file (or standard input) and writes them, unchanged, in sorted order to
standard output. Problems with the input end the command with a one-line
message and exit status 2, before anything is written.
"""

from __future__ import annotations

import argparse
import csv
import importlib
import io
import os
import stat
import sys
from collections.abc import Sequence
from typing import BinaryIO

from vesk import __version__, native
from vesk.formats import FORMATS, InputError, Lines, format_from_name, read_table
from vesk.sorting import Mode, SortColumn, column_keys, parse_sort_columns, sort_order

EXIT_INPUT_ERROR = 2

# Inputs smaller than this are read too quickly for a progress bar to matter;
# larger ones get a bar that still only appears after a couple of seconds.
PROGRESS_MIN_BYTES = 16 << 20
PROGRESS_DELAY_SECONDS = 2.0

_SORT_EPILOG = """\
A column is read as numbers when every value in it that is neither empty nor
a placeholder (n/a, NA, null, none, -, in any case) gives a number, as in
"1,200", "$3.5", "(40)" or "12%"; otherwise it is read as text. Empty and
placeholder values sort first ascending and last descending. JSON numbers
stay numbers. Records are written exactly as read, in sorted order; records
that compare equal keep their input order.

examples:
  vesk sort examples/sales.csv --by -revenue,name
  cat data.jsonl | vesk sort --format jsonl --by city,-age
"""


class _Progress:
    """A byte-count progress bar on standard error, drawn by tqdm."""

    def __init__(self, total: int | None) -> None:
        # Imported by name so that type checkers don't require tqdm's stubs
        # for an optional dependency.
        tqdm = importlib.import_module("tqdm").tqdm
        self._bar = tqdm(
            total=total,
            unit="B",
            unit_scale=True,
            unit_divisor=1024,
            desc="vesk: reading",
            file=sys.stderr,
            delay=PROGRESS_DELAY_SECONDS,
            leave=False,
        )
        self._unreported = 0

    def advance(self, nbytes: int) -> None:
        # Updating the bar for each line would cost more than reading it.
        self._unreported += nbytes
        if self._unreported >= 1 << 20:
            self._bar.update(self._unreported)
            self._unreported = 0

    def stage(self, description: str) -> None:
        self._bar.update(self._unreported)
        self._unreported = 0
        self._bar.set_description(description)

    def close(self) -> None:
        self._bar.close()


def _open_progress(size: int | None, enabled: bool) -> _Progress | None:
    if not enabled or not sys.stderr.isatty():
        return None
    if size is not None and size < PROGRESS_MIN_BYTES:
        return None
    try:
        return _Progress(size)
    except ImportError:  # tqdm is optional: no bar without it
        return None


def _regular_file_size(stream: BinaryIO) -> int | None:
    try:
        info = os.fstat(stream.fileno())
    except (OSError, ValueError):
        return None
    return info.st_size if stat.S_ISREG(info.st_mode) else None


def _join_option_values(argv: Sequence[str]) -> list[str]:
    """Turn ``--by -revenue`` into ``--by=-revenue``.

    argparse takes a value that starts with "-" for an option of its own, but
    a leading "-" is how a descending column is written.
    """
    joined: list[str] = []
    tokens = iter(argv)
    for token in tokens:
        if token == "--":
            joined.append(token)
            joined.extend(tokens)
            break
        if token == "--by":
            value = next(tokens, None)
            if value is not None and value.startswith("-") and not value.startswith("--"):
                joined.append(f"--by={value}")
                continue
            joined.append(token)
            if value is not None:
                joined.append(value)
            continue
        joined.append(token)
    return joined


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vesk",
        description="Sort CSV and JSON Lines records by several columns, "
        "reading human-formatted numbers as numbers.",
        allow_abbrev=False,
    )
    parser.add_argument("--version", action="version", version=f"vesk {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    sort = commands.add_parser(
        "sort",
        help="sort the records of a CSV or JSON Lines file",
        description="Sort the records of a CSV, TSV or JSON Lines file by one or more columns.",
        epilog=_SORT_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        allow_abbrev=False,
    )
    sort.add_argument(
        "file",
        nargs="?",
        default="-",
        metavar="FILE",
        help="the input file; '-' or none reads standard input",
    )
    sort.add_argument(
        "--by",
        action="append",
        required=True,
        metavar="COLUMNS",
        help="comma-separated sort columns, most significant first; "
        "a leading '-' sorts that column descending (may be repeated)",
    )
    sort.add_argument(
        "--numeric",
        action="append",
        default=[],
        metavar="COLUMNS",
        help="read these sort columns as numbers; values that give none sort as missing",
    )
    sort.add_argument(
        "--text",
        action="append",
        default=[],
        metavar="COLUMNS",
        help="read these sort columns as text, even if they look like numbers",
    )
    sort.add_argument(
        "--format",
        choices=FORMATS,
        help="the input format (default: from the file extension, else from the first line)",
    )
    sort.add_argument(
        "--no-progress",
        dest="progress",
        action="store_false",
        help="never show a progress bar",
    )
    sort.set_defaults(command_parser=sort)
    return parser


def _names(values: Sequence[str]) -> list[str]:
    return [name.strip() for value in values for name in value.split(",") if name.strip()]


def _sort_columns(
    parser: argparse.ArgumentParser, args: argparse.Namespace
) -> tuple[list[SortColumn], dict[str, Mode]]:
    columns: list[SortColumn] = []
    for value in args.by:
        try:
            columns.extend(parse_sort_columns(value))
        except ValueError as error:
            parser.error(f"--by: {error}")
    sorted_names = {column.name for column in columns}
    modes: dict[str, Mode] = {}
    for option, mode in (("--numeric", Mode.NUMERIC), ("--text", Mode.TEXT)):
        for name in _names(getattr(args, option[2:])):
            if name not in sorted_names:
                parser.error(f"{option}: {name!r} is not one of the --by columns")
            if modes.get(name, mode) is not mode:
                parser.error(f"{name!r} cannot be both --numeric and --text")
            modes[name] = mode
    return columns, modes


def _sort(
    args: argparse.Namespace,
    columns: list[SortColumn],
    modes: dict[str, Mode],
    stdin: bytes | None = None,
) -> bytes:
    from_stdin = args.file == "-"
    if from_stdin:
        if sys.stdin is None and stdin is None:
            raise InputError("no standard input to read")
        stream: BinaryIO = sys.stdin.buffer if stdin is None else io.BytesIO(stdin)
        name = "<stdin>"
    else:
        try:
            stream = open(args.file, "rb")
        except OSError as error:
            raise InputError(f"cannot read {args.file!r}: {error.strerror or error}") from None
        name = args.file
    try:
        progress = _open_progress(_regular_file_size(stream), args.progress)
        try:
            lines = Lines(stream, name, progress.advance if progress else None)
            names = list(dict.fromkeys(column.name for column in columns))
            try:
                fmt = args.format or format_from_name(name) or lines.sniff()
                table = read_table(lines, fmt, names)
            except OSError as error:
                raise InputError(f"cannot read {name!r}: {error.strerror or error}") from None
            if progress:
                progress.stage("vesk: sorting")
            keys_of = {
                column: column_keys(values, modes.get(column, Mode.GUESS))
                for column, values in zip(names, table.values)
            }
            order = sort_order(columns, [keys_of[column.name] for column in columns])
        finally:
            if progress:
                progress.close()
    finally:
        if not from_stdin:
            stream.close()
    records = table.records
    return (table.header + "".join([records[position] for position in order])).encode("utf-8")


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with ``argv`` (default: ``sys.argv[1:]``); return the exit status."""
    parser = build_parser()
    args = parser.parse_args(_join_option_values(sys.argv[1:] if argv is None else argv))
    columns, modes = _sort_columns(args.command_parser, args)
    csv.field_size_limit(min(sys.maxsize, 2**31 - 1))
    try:
        outcome = _sort_natively(args, columns, modes)
        if not isinstance(outcome, native.Fallback):
            return outcome
        output = _sort(args, columns, modes, outcome.stdin)
    except InputError as error:
        print(f"vesk: error: {error}", file=sys.stderr)
        return EXIT_INPUT_ERROR
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        return _reader_gone()
    # The whole result is written at once, after every check has passed, so
    # that an error never leaves half an output behind.
    try:
        sys.stdout.buffer.write(output)
        sys.stdout.buffer.flush()
    except BrokenPipeError:
        return _reader_gone()
    return 0


def _reader_gone() -> int:
    # The reader went away (as `| head` does); say nothing more.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    return 1


def _sort_natively(
    args: argparse.Namespace, columns: list[SortColumn], modes: dict[str, Mode]
) -> int | native.Fallback:
    """The native pipeline, with a progress bar over its stages on a terminal."""
    size = None if args.file == "-" else _path_size(args.file)
    progress = _open_progress(size, args.progress)
    try:
        def on_stage(stage: str) -> None:
            if progress:
                progress.stage(f"vesk: {stage}")

        return native.sort_to_stdout(args.file, args.format, columns, modes, on_stage)
    finally:
        if progress:
            progress.close()


def _path_size(path: str) -> int | None:
    try:
        info = os.stat(path)
    except OSError:
        return None
    return info.st_size if stat.S_ISREG(info.st_mode) else None
