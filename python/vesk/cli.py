"""The ``vesk`` command line.

``vesk sort FILE --by -revenue,name`` sorts the records of a CSV, TSV or JSON
Lines file (or standard input) and writes them, unchanged, in sorted order to
standard output. Problems with the input end the command with a one-line
message and exit status 2, before anything is written.
"""

from __future__ import annotations

import argparse
import contextlib
import csv
import importlib
import io
import os
import stat
import sys
import time
from collections.abc import Sequence
from typing import BinaryIO

from vesk import __version__, inputs, native
from vesk.checking import AmbiguousColumn, OrderCheck
from vesk.formats import (
    BOM,
    ESCAPES,
    FORMATS,
    SNIFF_BYTES,
    InputError,
    Lines,
    OutputError,
    Table,
    field_number,
    format_from_name,
    format_of_first_line,
    read_table,
    sample_values,
    single_byte_encoding,
    write_failed,
)
from vesk.output import destination
from vesk.reading import (
    AmbiguousDate,
    Mode,
    ambiguous_date_message,
    check_date_format,
    column_kind_and_keys,
    decimal_comma_column,
    number_key,
)
from vesk.sorting import (
    SortColumn,
    first_of_runs,
    first_out_of_order,
    parse_sort_columns,
    sort_order,
    split_names,
    text_keys,
    with_missing_placed,
)

EXIT_INPUT_ERROR = 2
#: A closed pipe (``| head``) ends the command quietly, with the status a
#: shell reports for a command that SIGPIPE ended (128 + 13), as ``sort`` does.
EXIT_CLOSED_PIPE = 141

# Inputs smaller than this are read too quickly for a progress bar to matter;
# larger ones get a bar that appears once the sort has run a quarter of a
# second (shorter sorts draw nothing).
PROGRESS_MIN_BYTES = 16 << 20
PROGRESS_DELAY_SECONDS = 0.25

# Records are written in batches of this many, each encoded on its own, so
# that the output never has to exist twice in memory.
WRITE_BATCH_RECORDS = 1 << 16

_SORT_EPILOG = """\
How a column is read: a value is missing when it is empty or a placeholder
(n/a, NA, null, none, -, in any case). A column is numbers when every other
value is one number as a person writes it: "1,200", "12,34,567", "$3.5",
"(40)" (-40), "12%", "1e+05", "8.99E-05", "USD 12", "3.5 kg". Digits split
by anything else are no number ("Jan 1 2000", "12:30", "CR7", "3,5").
Otherwise the column is dates when every value is a date in a form that
says which number is the day ("2024-01-05", "Jan 1 2000", "1 January 2000",
each with or without a time); dates sort by time. Anything else is text,
sorted by code point. A column of dates like "01/05/2024", whose day and
month could be swapped, is an error until --date-format says which is which
(or --text keeps it text).

Missing values sort first ascending and last descending. JSON numbers stay
numbers. Records are written exactly as read, in sorted order; records that
compare equal keep their input order.

--limit, -u, --nulls, -o, --delimiter, -f, -V, --decimal-comma, --escape, a
single-byte --encoding (CSV and TSV), several files and compressed input
(gzip, bzip2, xz, zstd) work on every path. -c is carried out by the
Python reader: the same output, slower on large inputs and in memory.

examples:
  vesk sort examples/sales.csv --by -revenue,name
  vesk sort stocks.csv --by symbol,-date
  vesk sort visits.csv --by -day --date-format %d/%m/%Y
  vesk sort --no-header points.csv --by 3,-1
  cat data.jsonl | vesk sort --format jsonl --by city,-age
  vesk sort files.csv --by name -V -f --nulls last -o files.csv
  vesk sort big.csv --by -revenue --limit 100
  vesk sort sorted.csv --by date -c
"""


class _Progress:
    """A progress bar on standard error, drawn by tqdm, through every stage of a sort.

    The first stage counts the bytes read; later stages (reading the sort
    columns' values, sorting, writing) count values or records. The bar
    appears only once the command has run for ``PROGRESS_DELAY_SECONDS``.
    """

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
            # Redraw on every update (they come every megabyte read, or
            # every 16384 values or more): tqdm's own adaptive count would stall the bar
            # after the big step at the end of a stage.
            miniters=1,
        )
        self._visible_from = time.time() + PROGRESS_DELAY_SECONDS
        self._unreported = 0
        self._report_every = 1 << 20

    def advance(self, count: int) -> None:
        # Updating the bar for each line or record would cost more than the work.
        self._unreported += count
        if self._unreported >= self._report_every:
            self._bar.update(self._unreported)
            self._unreported = 0

    def stage(self, description: str, total: int, unit: str) -> None:
        """Start counting ``total`` ``unit`` from zero under a new description."""
        self._bar.update(self._unreported)
        self._unreported = 0
        self._report_every = 1 << 14
        bar = self._bar
        bar.total = total
        bar.n = bar.last_print_n = 0
        bar.unit, bar.unit_divisor = unit, 1024 if unit == "B" else 1000
        bar.set_description(description, refresh=False)
        # tqdm's own delay counts from its start, which a reset would move.
        if time.time() >= self._visible_from:
            bar.refresh()

    def close(self) -> None:
        self._bar.update(self._unreported)
        self._unreported = 0
        self._bar.close()


class _MissingBar:
    """Stands for the bar when tqdm is missing: once the bar would have
    appeared, one line on standard error says how to get it."""

    HINT = "vesk: a progress bar needs tqdm (pip install tqdm); --no-progress hides this line"

    def __init__(self) -> None:
        self._visible_from: float | None = time.monotonic() + PROGRESS_DELAY_SECONDS

    def advance(self, count: int) -> None:
        if self._visible_from is not None and time.monotonic() >= self._visible_from:
            self._visible_from = None
            print(self.HINT, file=sys.stderr, flush=True)

    def stage(self, description: str, total: int, unit: str) -> None:
        self.advance(0)

    def close(self) -> None:
        pass


def _open_progress(size: int | None, enabled: bool) -> _Progress | _MissingBar | None:
    if not enabled or sys.stderr is None or not sys.stderr.isatty():
        return None
    if size is not None and size < PROGRESS_MIN_BYTES:
        return None
    try:
        return _Progress(size)
    except ImportError:  # tqdm is optional: without it, a hint instead of the bar
        return _MissingBar()


def _regular_file_size(stream: BinaryIO) -> int | None:
    try:
        info = os.fstat(stream.fileno())
    except (OSError, ValueError):
        return None
    return info.st_size if stat.S_ISREG(info.st_mode) else None


def _join_option_values(argv: Sequence[str], parser: argparse.ArgumentParser) -> list[str]:
    """Join each long option that takes a value to the argument after it: ``--by -revenue``
    becomes ``--by=-revenue``.

    argparse takes an argument that starts with "-" for an option of its own,
    but a leading "-" is how a descending column is written, and a name may
    start with one (``--by --dash``: the column "-dash", descending). The
    argument after such an option is its value unless it is ``--`` or one of
    the command's own long options (``--by --no-header`` lacks a value;
    ``--by=--no-header`` is the column "-no-header").
    """
    takes_value, long_options = _long_options(parser)
    joined: list[str] = []
    at = 0
    while at < len(argv):
        token = argv[at]
        at += 1
        if token == "--":
            joined.append(token)
            joined.extend(argv[at:])
            break
        if token in takes_value and at < len(argv) and not _is_long_option(argv[at], long_options):
            joined.append(f"{token}={argv[at]}")
            at += 1
            continue
        joined.append(token)
    return joined


def _is_long_option(token: str, long_options: set[str]) -> bool:
    return token == "--" or token.split("=", 1)[0] in long_options


def _long_options(parser: argparse.ArgumentParser) -> tuple[set[str], set[str]]:
    """The long options of ``parser`` and its commands: those that take one value, and all."""
    takes_value: set[str] = set()
    every: set[str] = set()
    # argparse lists a parser's options only in this attribute.
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for command in action.choices.values():
                more_values, more = _long_options(command)
                takes_value |= more_values
                every |= more
        names = [name for name in action.option_strings if name.startswith("--")]
        every.update(names)
        if action.nargs is None:
            takes_value.update(names)
    return takes_value, every


def _restore_double_dash_values(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """Put back the values written ``--`` (``--by=--``, the column "-" descending), which
    argparse before 3.13 drops, leaving an empty list in their place."""
    for action in parser._actions:
        if not action.option_strings or action.nargs is not None:
            continue
        value = getattr(args, action.dest, None)
        if isinstance(action, argparse._AppendAction) and isinstance(value, list):
            setattr(args, action.dest, ["--" if item == [] else item for item in value])
        elif value == []:
            setattr(args, action.dest, "--")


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
        "files",
        nargs="*",
        metavar="FILE",
        help="the input file; '-' or none reads standard input. Several files (or a quoted "
        "pattern such as 'data/*.csv') are sorted as one input, with the header of the first",
    )
    sort.add_argument(
        "--by",
        action="append",
        required=True,
        metavar="COLUMNS",
        help="comma-separated sort columns, most significant first; "
        "a leading '-' sorts that column descending (may be repeated); #N is the N-th field; "
        'a name in double quotes is taken as written ("Profit, net", -"-x", "" for an empty name)',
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
        help="read these sort columns as text, even if they look like numbers or dates",
    )
    sort.add_argument(
        "--date",
        action="append",
        default=[],
        metavar="COLUMNS",
        help="read these sort columns as dates; values that give none sort as missing",
    )
    sort.add_argument(
        "--date-format",
        metavar="FORMAT",
        help="dates may also be written in this strptime format, as %%d/%%m/%%Y for 31/01/2024; "
        "needed for dates whose day and month could be swapped",
    )
    sort.add_argument(
        "--no-header",
        dest="header",
        action="store_false",
        help="the first line is a record, not a header (CSV and TSV); name the sort columns "
        "by position, 1 for the first: --by 3,-1",
    )
    sort.add_argument(
        "--format",
        choices=FORMATS,
        help="the input format (default: from the file extension, else from the first line)",
    )
    sort.add_argument(
        "--delimiter",
        type=_delimiter,
        metavar="CHAR",
        help="the field delimiter of CSV input: one character, or 'tab' (default: a tab for TSV; "
        "for CSV sniffed from the first lines among ',' ';' tab '|')",
    )
    sort.add_argument(
        "--encoding",
        type=_encoding,
        default="utf-8",
        metavar="NAME",
        help="the input's encoding: utf-8 (the default) or a single-byte one such as latin-1 or "
        "cp1252; values are read from the decoded text, records written as their original bytes",
    )
    sort.add_argument(
        "--escape",
        choices=ESCAPES,
        help="how a quote is written inside a quoted CSV field: doubled (\"\") or after a backslash "
        "(\\\"); default: sniffed from the first lines",
    )
    sort.add_argument(
        "--decimal-comma",
        action="store_true",
        help="numbers are written with a decimal comma and points or spaces between groups of "
        "digits: 1.234,56 and 3,5 (a column that then reads as no numbers is read as without it)",
    )
    sort.add_argument(
        "--nulls",
        choices=("first", "last"),
        help="where missing values go in every column, whatever its direction (default: first "
        "ascending, last descending)",
    )
    sort.add_argument(
        "-f",
        "--ignore-case",
        action="store_true",
        help="compare texts without regard to case ('apple' beside 'Apple', before 'banana')",
    )
    sort.add_argument(
        "-V",
        "--natural",
        action="store_true",
        help="compare runs of digits inside texts as numbers: 'file2' before 'file10'",
    )
    sort.add_argument(
        "-u",
        "--unique",
        action="store_true",
        help="keep only the first record of each run equal on every sort column",
    )
    sort.add_argument(
        "--limit",
        type=_count,
        metavar="N",
        help="write only the first N records of the sorted output",
    )
    sort.add_argument(
        "-c",
        "--check",
        action="store_true",
        help="write nothing; exit 1 naming the first record out of order, 0 if the input is sorted "
        "(with --unique: strictly, no two records equal on every sort column)",
    )
    sort.add_argument(
        "-o",
        "--output",
        metavar="FILE",
        help="write to FILE instead of standard output; FILE may be the input: it is replaced "
        "only once the sort is complete, and left as it was on any error",
    )
    sort.add_argument(
        "--no-progress",
        dest="progress",
        action="store_false",
        help="never show a progress bar",
    )
    native.add_options(sort)
    sort.set_defaults(command_parser=sort)
    return parser


def _encoding(text: str) -> str:
    try:
        return single_byte_encoding(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _delimiter(text: str) -> str:
    text = {"tab": "\t", "\\t": "\t"}.get(text.lower(), text)
    if len(text) != 1 or text in "\"\r\n":
        raise argparse.ArgumentTypeError(f"expected one character other than a quote or a line break, not {text!r}")
    return text


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected a whole number, not {text!r}")
    return value


def _names(parser: argparse.ArgumentParser, option: str, values: Sequence[str]) -> list[str]:
    """The column names of ``--numeric`` and the like: commas split them, quotes as in ``--by``."""
    names: list[str] = []
    for value in values:
        try:
            pieces = split_names(value)
        except ValueError as error:
            parser.error(f"{option}: {error}")
        names.extend(name if quoted else sign + name for sign, name, quoted in pieces if name or quoted)
    return names


def _position_name(parser: argparse.ArgumentParser, option: str, name: str) -> str:
    """Without a header, columns are named by 1-based position; ``03`` and ``#3`` are ``3``."""
    number = field_number(name)
    if number is not None:
        return str(number)
    if not (name.isascii() and name.isdigit() and int(name) >= 1):
        parser.error(f"{option}: with --no-header, columns are named by position (1 for the first), not {name!r}")
    return str(int(name))


def _sort_columns(
    parser: argparse.ArgumentParser, args: argparse.Namespace
) -> tuple[list[SortColumn], dict[str, Mode]]:
    columns: list[SortColumn] = []
    for value in args.by:
        try:
            columns.extend(parse_sort_columns(value))
        except ValueError as error:
            parser.error(f"--by: {error}")
    if not args.header:
        columns = [SortColumn(_position_name(parser, "--by", c.name), c.descending) for c in columns]
    sorted_names = {column.name for column in columns}
    modes: dict[str, Mode] = {}
    overrides = (("--numeric", Mode.NUMERIC), ("--text", Mode.TEXT), ("--date", Mode.DATE))
    for option, mode in overrides:
        for name in _names(parser, option, getattr(args, option[2:])):
            if not args.header:
                name = _position_name(parser, option, name)
            if name not in sorted_names:
                parser.error(f"{option}: {name!r} is not one of the --by columns")
            if modes.get(name, mode) is not mode:
                parser.error(f"{name!r} cannot be both --{modes[name].value} and {option}")
            modes[name] = mode
    if args.date_format is not None:
        try:
            check_date_format(args.date_format)
        except ValueError as error:
            parser.error(f"--date-format: {error}")
    return columns, modes


def _check_order(
    args: argparse.Namespace, columns: list[SortColumn], modes: dict[str, Mode], lines: Lines
) -> tuple[int, str] | None:
    """``--check`` read once, record by record (see ``vesk.checking``): the first
    record out of order, by position and text, or None."""
    names = list(dict.fromkeys(column.name for column in columns))
    check = OrderCheck(
        columns, [modes.get(column.name, Mode.GUESS) for column in columns], args.date_format,
        args.ignore_case, args.natural, args.nulls, args.unique,
    )
    where = [names.index(column.name) for column in columns]

    def take(text: str, values: list[object]) -> None:
        check.add(text, [values[k] for k in where])

    try:
        fmt = args.format or format_from_name(lines.name) or lines.sniff()
        read_table(lines, fmt, names, args.header, args.delimiter, args.escape, take)
        return check.first_out_of_order()
    except OSError as error:
        raise InputError(f"cannot read {lines.name!r}: {error.strerror or error}") from None
    except AmbiguousColumn as error:
        raise InputError(ambiguous_date_message(columns[error.column].name, error.value)) from None


def _read_and_sort(
    args: argparse.Namespace,
    columns: list[SortColumn],
    modes: dict[str, Mode],
    lines: Lines,
    progress: _Progress | _MissingBar | None,
) -> tuple[Table, list[int]]:
    names = list(dict.fromkeys(column.name for column in columns))
    name = lines.name
    try:
        fmt = args.format or format_from_name(name) or lines.sniff()
        table = read_table(lines, fmt, names, args.header, args.delimiter, args.escape)
    except OSError as error:
        raise InputError(f"cannot read {name!r}: {error.strerror or error}") from None
    if progress:
        progress.stage("vesk: reading values", len(table.records) * len(names), "values")
    keys_of = {}
    for column, values in zip(names, table.values):
        try:
            _, keys_of[column] = column_kind_and_keys(
                values,
                modes.get(column, Mode.GUESS),
                args.date_format,
                progress.advance if progress else None,
                args.decimal_comma,
            )
        except AmbiguousDate as error:
            raise InputError(ambiguous_date_message(column, error.value)) from None
    keys = [
        text_keys(keys_of[column.name], args.ignore_case, args.natural) for column in columns
    ]
    placed_columns, placed_keys = with_missing_placed(columns, keys, args.nulls)
    if args.check:
        return table, [] if (bad := first_out_of_order(placed_columns, placed_keys, args.unique)) is None else [bad]
    if progress:
        progress.stage("vesk: sorting", len(table.records), "records")
    order = sort_order(placed_columns, placed_keys, progress.advance if progress else None)
    if args.unique:
        order = first_of_runs(order, keys)
    if args.limit is not None:
        order = order[: args.limit]
    return table, order


def _write(
    table: Table, order: list[int], progress: _Progress | _MissingBar | None, out: BinaryIO, encoding: str
) -> None:
    """The records in ``order``, each encoded back into the bytes it was read from."""
    if progress:
        progress.stage("vesk: writing", len(order), "records")
    try:
        out.write(table.header.encode(encoding))
        records = table.records
        for start in range(0, len(order), WRITE_BATCH_RECORDS):
            batch = order[start : start + WRITE_BATCH_RECORDS]
            out.write("".join([records[position] for position in batch]).encode(encoding))
            if progress:
                progress.advance(len(batch))
        out.flush()
    except OSError as error:
        raise write_failed(error) from None


def _sort(
    args: argparse.Namespace,
    columns: list[SortColumn],
    modes: dict[str, Mode],
    stdin: bytes | bytearray | None,
    out: BinaryIO,
) -> int:
    from_stdin = args.file == "-"
    locate = None
    if from_stdin:
        given: BinaryIO | None = args.stream or (sys.stdin.buffer if sys.stdin is not None else None)
        if given is None and stdin is None:
            raise InputError("no standard input to read")
        stream: BinaryIO = io.BytesIO(stdin) if stdin is not None else given  # type: ignore[assignment]
        name = args.stream_name or "<stdin>"
        if args.concatenation is not None:
            locate = args.concatenation.where
    else:
        try:
            stream = open(args.file, "rb")
        except OSError as error:
            raise InputError(f"cannot read {args.file!r}: {error.strerror or error}") from None
        name = args.file
    progress = None
    try:
        try:
            progress = _open_progress(_regular_file_size(stream), args.progress)
            lines = Lines(stream, name, progress.advance if progress else None, locate, args.encoding)
            if args.check and not args.decimal_comma:
                return _report_disorder(name, _check_order(args, columns, modes, lines))
            table, order = _read_and_sort(args, columns, modes, lines, progress)
        finally:
            if not from_stdin:
                stream.close()
        if args.check:
            return _report_disorder(name, (order[0], table.records[order[0]]) if order else None)
        # Every check has passed: only now does output begin, so that an
        # error never leaves half an output behind.
        _write(table, order, progress, out, args.encoding)
    finally:
        if progress:
            progress.close()
    return 0


#: The exit status of ``--check`` on an input that is not in order.
EXIT_DISORDER = 1


def _report_disorder(name: str, found: tuple[int, str] | None) -> int:
    """``--check``'s answer: nothing for sorted input, else one line naming the first record out of order."""
    if found is None:
        return 0
    position, record = found[0], found[1].rstrip("\r\n")
    if len(record) > 200:
        record = record[:200] + "..."
    print(f"vesk: {name}: record {position + 1} is out of order: {record}", file=sys.stderr)
    return EXIT_DISORDER


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with ``argv`` (default: ``sys.argv[1:]``); return the exit status.

    Each failure from outside the command ends it with one line and an exit
    status, never a traceback: a problem with the input or with writing the
    output (a full disk, a closed standard output) with status 2, a closed
    pipe (``| head``) quietly with 141, Ctrl-C with 130.
    """
    parser = build_parser()
    args, unknown = parser.parse_known_args(
        _join_option_values(sys.argv[1:] if argv is None else argv, parser)
    )
    if unknown:
        # Reported by the command's own parser, with its usage.
        args.command_parser.error(f"unrecognized arguments: {' '.join(unknown)}")
    _restore_double_dash_values(args.command_parser, args)
    columns, modes = _sort_columns(args.command_parser, args)
    if args.check and args.output is not None:
        args.command_parser.error("-c/--check writes nothing: it takes no -o/--output")
    try:
        _open_inputs(args)
    except InputError as error:
        return _fail(str(error))
    try:
        return _run(args, columns, modes)
    finally:
        if args.stream is not None:
            args.stream.close()


def _run(args: argparse.Namespace, columns: list[SortColumn], modes: dict[str, Mode]) -> int:
    """The sort of the inputs that ``_open_inputs`` opened, with every failure mapped to its
    line and exit status."""
    if not args.decimal_comma:
        _warn_of_decimal_commas(args, columns, modes)
    csv.field_size_limit(min(sys.maxsize, 2**31 - 1))
    try:
        if args.output is None and sys.stdout is None:
            raise OutputError("standard output is closed")
        with destination(args.output) as out:
            outcome = _sort_natively(args, columns, modes, out)
            if isinstance(outcome, native.OutOfOrder):
                return _report_disorder(_input_name(args), (outcome.position, outcome.record))
            if not isinstance(outcome, native.Fallback):
                return outcome
            if outcome.resumed is not None:
                args.stream = outcome.resumed
            return _sort(args, columns, modes, outcome.stdin, out)
    except InputError as error:
        return _fail(str(error))
    except OutputError as error:
        _discard_output()
        return _fail(f"writing the output: {error}")
    except BrokenPipeError:
        # The reader went away (as `| head` does); say nothing more.
        _discard_output()
        return EXIT_CLOSED_PIPE
    except KeyboardInterrupt:
        return 130
    except MemoryError:
        return _fail("out of memory (a lower --memory-limit sorts in runs on disk)")
    except OSError as error:  # any other failure of the system's
        reason = error.strerror or str(error)
        return _fail(f"{error.filename!r}: {reason}" if error.filename else reason)
    return 0


def _input_name(args: argparse.Namespace) -> str:
    """How messages name the input."""
    return (args.stream_name or "<stdin>") if args.file == "-" else args.file


def _fail(message: str) -> int:
    """Say ``message`` on standard error, as far as there is one; the exit status of a failure."""
    if sys.stderr is not None:  # print would take standard output for a closed one
        with contextlib.suppress(OSError):
            print(f"vesk: error: {message}", file=sys.stderr, flush=True)
    return EXIT_INPUT_ERROR


def _discard_output() -> None:
    """Point standard output at the null device: what its buffer still holds must not
    fail a second time when the interpreter flushes it on the way out."""
    try:
        fd = sys.stdout.fileno()
    except (AttributeError, OSError, ValueError):  # closed, or a test's capture
        return
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, fd)
    os.close(devnull)


def _head(args: argparse.Namespace) -> bytes:
    """The first bytes of the input, left to be read (b"" when they cannot be looked at)."""
    if args.stream is None and args.file != "-":
        try:
            with open(args.file, "rb") as file:
                return file.read(SNIFF_BYTES)
        except OSError:
            return b""
    stream: BinaryIO | None = args.stream or (sys.stdin.buffer if sys.stdin is not None else None)
    peek = getattr(stream, "peek", None)
    return peek(SNIFF_BYTES)[:SNIFF_BYTES] if peek is not None else b""


def _warn_of_decimal_commas(args: argparse.Namespace, columns: list[SortColumn], modes: dict[str, Mode]) -> None:
    """One line on standard error for each sort column whose first values look like
    numbers with a decimal comma, which would sort as text without --decimal-comma."""
    wanted = [c.name for c in columns if modes.get(c.name, Mode.GUESS) is not Mode.TEXT]
    if not wanted or sys.stderr is None:
        return
    head = _head(args).removeprefix(BOM)
    fmt = args.format or format_from_name(args.stream_name or args.file) or format_of_first_line(head or b"x")
    try:
        values = sample_values(head, fmt, wanted, args.header, args.delimiter, args.encoding)
    except (InputError, ValueError):
        return  # the sort itself reports what is wrong
    for name, column_values in values.items():
        if decimal_comma_column(column_values):
            example = next(v for v in column_values if number_key(v) is None and isinstance(v, str))
            print(
                f"vesk: warning: the column {name!r} holds numbers with a decimal comma such as "
                f"{example!r}, which sort as text: --decimal-comma reads them as numbers",
                file=sys.stderr,
            )


def _open_inputs(args: argparse.Namespace) -> None:
    """``args.file``: the one input (``-``: standard input, or ``args.stream`` when several
    files are read as one, through ``args.concatenation``)."""
    paths = inputs.expand(args.files) or ["-"]
    args.stream = args.stream_name = args.concatenation = None
    if len(paths) > 1:
        if "-" in paths:
            args.command_parser.error("standard input ('-') cannot be one of several inputs")
        args.file = "-"
        args.format = args.format or format_from_name(inputs.name_without_compression(paths[0]))
        args.stream, args.concatenation = inputs.concatenated(paths, args.format, args.header)
        args.stream_name = args.concatenation.name
        return
    args.file = paths[0]
    if args.file == "-":
        if sys.stdin is not None:
            stream, compressed = inputs.checked_stream(sys.stdin.buffer, "<stdin>", args.format)
            if compressed:
                args.stream = stream
        return
    if os.path.isdir(args.file):
        return  # the reader words the error
    stream, compressed = inputs.open_checked(args.file, args.format)
    if not compressed and os.path.isfile(args.file):
        stream.close()  # read again, mapped
        return
    # Compressed, or a pipe (``<(zcat f)``), which can be read only once: read as a stream.
    args.format = args.format or format_from_name(inputs.name_without_compression(args.file))
    args.stream, args.stream_name, args.file = stream, args.file, "-"


def _sort_natively(
    args: argparse.Namespace, columns: list[SortColumn], modes: dict[str, Mode], out: BinaryIO
) -> int | native.OutOfOrder | native.Fallback:
    """The native pipeline (see ``vesk.native``), with the progress bar of every stage."""
    size = None if args.file == "-" else _path_size(args.file)
    progress = _open_progress(size, args.progress)
    left = [size or 0]  # of the current stage, counted in full as the next one begins

    def on_stage(stage: str, count: int) -> None:
        if progress is None or stage == "scanning":
            return
        if stage == "advanced":  # a part of the stage is done
            count = min(count, left[0])  # a stage may go over some of its values twice
            progress.advance(count)
            left[0] -= count
            return
        progress.advance(left[0])
        if stage == "reading":
            left[0] = count * len(columns)
            progress.stage("vesk: reading values", left[0], "values")
        elif stage in ("sorting", "checking", "writing"):
            left[0] = count
            progress.stage(f"vesk: {stage}", count, "records")
        elif stage in ("checking columns", "sorting runs", "merging runs"):
            left[0] = count
            progress.stage(f"vesk: {stage}", count, "B")
        else:
            left[0] = 0

    try:
        return native.sort_to_stdout(args, columns, modes, on_stage, out)
    finally:
        if progress:
            progress.close()


def _path_size(path: str) -> int | None:
    try:
        info = os.stat(path)
    except OSError:
        return None
    return info.st_size if stat.S_ISREG(info.st_mode) else None
