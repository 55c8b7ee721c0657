"""Reading CSV and JSON Lines records while keeping each one's text as written.

A sort only has to move whole records, so every record is kept as the exact
text it came in (quoting, spacing and number spelling untouched) together with
the values of the sort columns, which are all the sort needs to look at.
"""

from __future__ import annotations

import codecs
import csv
import difflib
import errno
import io
import json
import mmap
import os
import re
import sys
from collections.abc import Callable, Iterable, Iterator, Sequence
from dataclasses import dataclass
from typing import Any

from vesk.absent import ABSENT
from vesk.reading import AmbiguousDate, date_key, number_key

FORMATS = ("csv", "tsv", "jsonl")

_EXTENSIONS = {
    ".csv": "csv",
    ".tsv": "tsv",
    ".tab": "tsv",
    ".jsonl": "jsonl",
    ".ndjson": "jsonl",
    ".jsonlines": "jsonl",
}

#: The byte order mark a UTF-8 text may start with.
BOM = b"\xef\xbb\xbf"

#: The deepest a JSON Lines record may nest arrays and objects (the record
#: itself counts as one): the same on every interpreter, whose own limit
#: varies with its version and its stack.
MAX_JSON_DEPTH = 500


class InputError(Exception):
    """A problem with the input that ends the command with a one-line message."""


#: Where line ``number`` of a stream of lines is in the input: the name of
#: the file it comes from and its line there.
Locate = Callable[[int], tuple[str, int]]


class NotUtf8(InputError):
    """Bytes that are no UTF-8 text, at byte ``byte`` of line ``line`` (both from 1)."""

    def __init__(self, name: str, line: int, byte: int, locate: Locate | None = None) -> None:
        self.name, self.line, self.byte = name, line, byte
        self._locate = locate or (lambda number: (name, number))
        super().__init__(self.in_record_from(line))

    def in_record_from(self, first_line: int) -> str:
        """The message for a record that starts on ``first_line``: records are named by it."""
        name, number = self._locate(first_line)
        where = "the line" if first_line == self.line else f"line {self._locate(self.line)[1]}"
        return (
            f"{name}, line {number}: not UTF-8 text (byte {self.byte} of {where}); "
            "give the encoding of a file in another with --encoding (latin-1, cp1252, ...)"
        )


def line_place(name: str, number: int, locate: Locate | None = None) -> str:
    """How a message names line ``number`` of the input ``name``: through ``locate``
    when the lines come from several files read as one, or from a part of one."""
    if locate is not None:
        name, number = locate(number)
    return f"{name}, line {number}"


class OutputError(Exception):
    """Writing the output failed (a full disk, a closed standard output); the text says why."""


def write_failed(error: OSError | int) -> OSError | OutputError:
    """What a failed write of the output (an ``OSError`` or its errno) ends the command with.

    A closed pipe stays ``BrokenPipeError``: the reader went away, as ``| head``
    does, and the command ends quietly.
    """
    if isinstance(error, int):
        error = OSError(error, os.strerror(error))
    if error.errno == errno.EPIPE:
        return error
    return OutputError(error.strerror or str(error))


#: Why a line with a carriage return that no line feed follows is refused:
#: a "\r" alone ends no line, and outside quotes it stands in no value.
CARRIAGE_RETURN_ALONE = "a carriage return alone (\\r without \\n) outside quotes: lines must end in \\n or \\r\\n"


#: What the csv module says of the mistakes that the native reader finds
#: too, made on a text of its own that has nothing else wrong.
_CSV_MISTAKES = {"quote_expected": '"a"b', "unclosed_quote": '"a'}


def csv_mistake(kind: str, delimiter: str) -> str:
    """The reason a malformed CSV record is refused for, worded as reading it with
    ``delimiter`` words it: ``kind`` is ``carriage_return``, ``quote_expected``
    (text after a closing quote) or ``unclosed_quote`` (the input ends in quotes)."""
    if kind == "carriage_return":
        return CARRIAGE_RETURN_ALONE
    try:
        list(csv.reader([_CSV_MISTAKES[kind]], delimiter=delimiter, strict=True))
    except csv.Error as error:
        return str(error)
    raise AssertionError(f"the csv module read {_CSV_MISTAKES[kind]!r}")


def malformed_csv(place: str, reason: object, backslash_quote: bool = False) -> InputError:
    """The error for a malformed CSV record at ``place`` ("name, line N"); with
    ``backslash_quote`` (its lines hold ``\\"`` and quotes are read doubled), a hint."""
    hint = '; if quotes are escaped with a backslash (\\"), use --escape backslash' if backslash_quote else ""
    return InputError(f"{place}: malformed CSV: {reason}{hint}")


def field_count_error(place: str, fields: int, header: bool, width: int) -> InputError:
    """The error for a record at ``place`` with ``fields`` fields where the header
    (or, without one, the first row) has ``width``."""
    width_of = "the header has" if header else "the first row has"
    return InputError(f"{place}: malformed CSV: {fields} fields, but {width_of} {width}")


def csv_fault_error(
    fault: Any, name: str, locate: Locate | None, header: bool, delimiter: str, escape: str = "double"
) -> InputError:
    """The error for a mistake that the native reader found in a CSV or TSV input
    named ``name`` (a ``vesk._records.InputFault``, of any kind but
    ``ambiguous_date``) whose quotes are written as ``escape`` says (see
    ``ESCAPES``), worded as reading the input here words it."""
    if fault.kind == "not_utf8":
        return InputError(NotUtf8(name, fault.line, fault.byte, locate).in_record_from(fault.record_line))
    place = line_place(name, fault.record_line, locate)
    if fault.kind == "field_count":
        return field_count_error(place, fault.fields, header, fault.width)
    # The hint to read backslash escapes is for input read without them.
    return malformed_csv(place, csv_mistake(fault.kind, delimiter), fault.backslash_quote and escape == "double")


def first_row_positions(columns: Sequence[str], width: int) -> list[int]:
    """The fields (from 0) of ``columns``, 1-based positions written as decimal text,
    in input without a header whose first row has ``width`` fields."""
    positions = [int(column) - 1 for column in columns]
    for column, index in zip(columns, positions):
        if index >= width:
            raise InputError(f"no column {column}: the first row has {width} fields")
    return positions


@dataclass
class Table:
    """The records of one input and the values of the requested columns.

    ``header`` is the text before the first record (the CSV header line, empty
    for JSON Lines). ``records`` holds each record's text as written, always
    ending in a line break. ``values[k]`` holds, for the k-th requested column,
    one value per record: a ``str`` for CSV, the decoded JSON value for JSON
    Lines, or ``ABSENT``.
    """

    header: str
    records: list[str]
    values: list[list[object]]


def single_byte_encoding(name: str) -> str:
    """The codec name of ``name``, an encoding that writes each character in one byte and
    ASCII as ASCII (``latin-1``, ``cp1252``, ``iso8859-15``), or ``utf-8``; ``ValueError`` otherwise."""
    try:
        codec = codecs.lookup(name).name
    except LookupError:
        raise ValueError(f"unknown encoding {name!r}") from None
    if codec == "utf-8":
        return codec
    ascii_text = "".join(map(chr, range(128)))
    try:
        same_ascii = ascii_text.encode(codec) == ascii_text.encode("ascii")
        one_byte = all(len(bytes([byte]).decode(codec, "ignore")) <= 1 for byte in range(256))
    except (UnicodeError, LookupError, TypeError):
        same_ascii = one_byte = False
    if not (same_ascii and one_byte):
        raise ValueError(f"{name!r} is no single-byte encoding (single-byte encodings and utf-8 are read)")
    return codec


def format_from_name(path: str) -> str | None:
    """The format that a file name's extension stands for, if any."""
    return _EXTENSIONS.get(os.path.splitext(path)[1].lower())


class Lines:
    """The decoded lines of a byte stream, numbered from 1.

    ``taken`` collects the text of the lines handed out since it was last
    cleared, so that a CSV record spanning several lines (a quoted line break)
    can be kept exactly as written. A UTF-8 byte order mark that starts the
    first line is the input's, and left out, unless ``at_start`` is false:
    the stream then starts inside the input, where those bytes are text.
    """

    def __init__(
        self,
        stream: Iterable[bytes],
        name: str,
        advance: Callable[[int], None] | None = None,
        locate: Locate | None = None,
        encoding: str = "utf-8",
        at_start: bool = True,
    ) -> None:
        self.name = name
        self._locate = locate
        self.encoding = encoding
        self._at_start = at_start
        self.number = 0
        self.taken: list[str] = []
        self._stream = iter(stream)
        self._pending: list[bytes] = []
        self._advance = advance

    def __iter__(self) -> Iterator[str]:
        return self

    def _next_raw(self) -> bytes:
        raw = self._pending.pop(0) if self._pending else next(self._stream)
        if self.number == 0 and raw.startswith(BOM) and self.encoding == "utf-8" and self._at_start:
            raw = raw[len(BOM) :]
        return raw

    def __next__(self) -> str:
        raw = self._next_raw()
        self.number += 1
        if self._advance is not None:
            self._advance(len(raw))
        try:
            text = raw.decode(self.encoding)
        except UnicodeDecodeError as error:
            if self.encoding != "utf-8":
                raise InputError(
                    f"{self.where(self.number)}: not {self.encoding} text (byte {error.start + 1} of the line)"
                ) from None
            raise NotUtf8(self.name, self.number, error.start + 1, self._locate) from None
        self.taken.append(text)
        return text

    def where(self, number: int) -> str:
        return line_place(self.name, number, self._locate)

    def sample(self) -> bytes:
        """The first ``SNIFF_LINES`` lines and one more (fewer if there are no more), not consumed."""
        while len(self._pending) <= SNIFF_LINES:
            raw = next(self._stream, None)
            if raw is None:
                break
            self._pending.append(raw)
        ahead = b"".join(self._pending)
        return ahead.removeprefix(BOM) if self.number == 0 and self._at_start else ahead

    def sniff(self) -> str:
        """Guess the format from the first line that is not blank, without consuming it."""
        for raw in self._pending:
            if raw.strip():
                break
        else:
            for raw in self._stream:
                self._pending.append(raw)
                if raw.strip():
                    break
            else:
                return "csv"
        return format_of_first_line(raw)


def format_of_first_line(line: bytes | bytearray) -> str:
    """The format that the first line that is not blank tells: JSON Lines or CSV."""
    first = line.lstrip(BOM).lstrip()[:1]
    # A JSON array on the first line is no JSON Lines file either, but
    # reading it as one gives the clearer error.
    return "jsonl" if first in (b"{", b"[") else "csv"


#: The field delimiters a CSV input is sniffed for, the most common first.
DELIMITERS = ",;\t|"
#: The delimiter is sniffed from the first lines of the input, no more than
#: this many, in its first ``SNIFF_BYTES`` bytes.
SNIFF_LINES = 20
SNIFF_BYTES = 1 << 16


def _fields_on(line: bytes, delimiter: int) -> int:
    """The delimiters of ``line`` outside double quotes."""
    count = 0
    quoted = False
    for byte in line:
        if byte == 0x22:
            quoted = not quoted
        elif byte == delimiter and not quoted:
            count += 1
    return count


def sniff_delimiter(sample: bytes | bytearray) -> str:
    """The field delimiter of CSV text that starts with ``sample``: ``,`` ``;`` tab or ``|``.

    The one that splits every line of the sample (up to ``SNIFF_LINES``
    lines, the last one left out when it may be cut short) into the same
    number of fields, and the most; failing that, the one the first line has
    most of; failing that (a single column), ``,``. Ties go to the earlier one
    in ``DELIMITERS``.
    """
    lines = [line for line in bytes(sample[:SNIFF_BYTES]).splitlines()[: SNIFF_LINES + 1] if line.strip()]
    if len(lines) > 1:
        lines = lines[:-1] if len(lines) > SNIFF_LINES else lines
    if not lines:
        return ","
    best, best_score = ",", (False, 0)
    for delimiter in DELIMITERS:
        counts = {_fields_on(line, ord(delimiter)) for line in lines}
        first = _fields_on(lines[0], ord(delimiter))
        score = (len(counts) == 1 and first > 0, first)
        if score > best_score:
            best, best_score = delimiter, score
    return best


def delimiter_for(fmt: str, given: str | None, sample: bytes | bytearray) -> str:
    """The delimiter of a CSV or TSV input: as given, a tab for TSV, else sniffed from ``sample``."""
    if given is not None:
        return given
    return "\t" if fmt == "tsv" else sniff_delimiter(sample)


#: How a quote is written inside a quoted CSV field: doubled (``""``) or after a backslash (``\\"``).
ESCAPES = ("double", "backslash")


def _parses_alike(text: str, delimiter: str, escape: str) -> bool:
    """Whether every record of ``text`` parses, with as many fields as the first."""
    escapechar = "\\" if escape == "backslash" else None
    try:
        rows = csv.reader(io.StringIO(text), delimiter=delimiter, strict=True, escapechar=escapechar)
        widths = {len(row) for row in rows if row}
    except csv.Error:
        return False
    return len(widths) <= 1


def sniff_escape(sample: bytes | bytearray, delimiter: str) -> str:
    """How quotes are escaped inside quoted fields of CSV text that starts with ``sample``.

    ``backslash`` when the sample has a backslash before a quote and its
    first lines (as for ``sniff_delimiter``, the last one left out when it
    may be cut short) do not parse alike with doubled quotes but do with
    backslashes; ``double`` otherwise.
    """
    lines = bytes(sample[:SNIFF_BYTES]).splitlines(keepends=True)[: SNIFF_LINES + 1]
    if len(lines) > SNIFF_LINES:
        lines = lines[:-1]
    text = b"".join(lines).decode("utf-8", "replace")
    if '\\"' not in text or _parses_alike(text, delimiter, "double"):
        return "double"
    return "backslash" if _parses_alike(text, delimiter, "backslash") else "double"


def sample_values(
    head: bytes,
    fmt: str,
    columns: Sequence[str],
    header: bool,
    delimiter: str | None,
    encoding: str = "utf-8",
) -> dict[str, list[object]]:
    """The values of ``columns`` in the first whole records of ``head``, the input's first bytes.

    Columns not found are left out; a malformed record ends the sample
    (``InputError`` or ``ValueError`` for what cannot be read at all).
    """
    lines = bytes(head).splitlines(keepends=True)[: SNIFF_LINES + 1]
    if len(lines) > SNIFF_LINES or (lines and not lines[-1].endswith(b"\n")):
        lines = lines[:-1]
    stream = Lines(iter(lines), "<sample>", encoding=encoding)
    try:
        table = read_table(stream, fmt, columns, header, delimiter)
    except InputError:
        return {}
    return dict(zip(columns, table.values))


def first_filled_line(data: bytes | bytearray | mmap.mmap, start: int = 0) -> bytes | bytearray | None:
    """The first line of ``data`` from ``start`` that is not blank, with its line break, or None."""
    size = len(data)
    while start < size:
        end = data.find(b"\n", start)
        end = size if end < 0 else end + 1
        line = data[start:end]
        if line.strip():
            return line
        start = end
    return None


def read_table(
    lines: Lines,
    fmt: str,
    columns: Sequence[str],
    header: bool = True,
    delimiter: str | None = None,
    escape: str | None = None,
    sink: Sink | None = None,
) -> Table:
    """Read every record of ``lines`` in format ``fmt`` and the values of ``columns``.

    With a ``sink``, each record's text and values go to ``sink(text,
    values)`` as they are read instead of into the table, which then holds
    the header alone.

    CSV and TSV fields are split by ``delimiter`` (default: ``delimiter_for``
    the first lines), and quotes inside quoted fields are escaped as
    ``escape`` says (default: ``sniff_escape`` of the first lines).

    With ``header`` false, the first CSV line is a record like any other and
    ``columns`` are 1-based field positions written as decimal text.

    Raises ``InputError`` for a malformed record (naming its line), for a
    column that no record has and for a name that several header names
    could be.
    """
    if fmt == "jsonl":
        if not header:
            raise InputError("JSON Lines has no header line: --no-header is for CSV and TSV")
        return _read_jsonl(lines, columns, sink)
    sample = lines.sample()
    delimiter = delimiter_for(fmt, delimiter, sample)
    return _read_csv(lines, columns, delimiter, escape or sniff_escape(sample, delimiter), header, sink)


def header_position(column: str, fields: Sequence[str]) -> int:
    """The position of the header field that ``column`` names, as a person reads the header.

    The field written exactly as ``column`` comes first (the first one, if
    several are); otherwise ``#N`` names the N-th field (1 for the first);
    otherwise the one field that is ``column`` once surrounding white space
    is trimmed from both. Raises ``InputError`` when there is no such field
    or more than one.
    """
    try:
        return list(fields).index(column)
    except ValueError:
        pass
    position = field_number(column)
    if position is not None:
        if position > len(fields):
            raise InputError(f"no column {column}: the header has {len(fields)} fields")
        return position - 1
    wanted = column.strip()
    found = [index for index, name in enumerate(fields) if name.strip() == wanted]
    if len(found) == 1:
        return found[0]
    if found:
        names = ", ".join(repr(fields[index]) for index in found)
        raise InputError(f"the column {column!r} could be any of the header names {names}")
    message = _absent_column_message(column, fields, "the header has")
    if any(_reads_as_data(name) for name in fields):
        message += "; if the first line is a record, not a header, use --no-header and name columns by position"
    raise InputError(message)


def field_number(name: str) -> int | None:
    """The field that ``#N`` names by its 1-based position (``#3`` → 3), or None for another name."""
    digits = name[1:]
    if name[:1] == "#" and digits.isascii() and digits.isdigit() and int(digits) >= 1:
        return int(digits)
    return None


def _reads_as_data(name: str) -> bool:
    try:
        return number_key(name) is not None or date_key(name) is not None
    except AmbiguousDate:
        return True


def _with_line_break(text: str, newline: str) -> str:
    return text if text.endswith("\n") else text + newline


def _absent_column_message(column: str, known: Sequence[str], label: str) -> str:
    listed = ", ".join(repr(name) for name in known) if known else "none"
    message = f"no row has the column {column!r} ({label}: {listed})"
    by_case = {name.casefold(): name for name in reversed(known)}
    close = by_case.get(column.casefold()) or next(
        iter(difflib.get_close_matches(column, [name for name in known if name], n=1)), None
    )
    if close is not None:
        message += f"; did you mean {close!r}?"
    return message


#: Takes one record's text and its values of the requested columns.
Sink = Callable[[str, list[object]], None]


def _table_sink(records: list[str], values: list[list[object]]) -> Sink:
    def keep(text: str, record_values: list[object]) -> None:
        records.append(text)
        for column_values, value in zip(values, record_values):
            column_values.append(value)

    return keep


# Before 3.11 the csv module refuses a NUL ("line contains NUL"); later ones
# read it as any other character, as the tool does on every interpreter. On
# the older ones a NUL goes to the csv module as a lone surrogate, which no
# UTF-8 text holds, and comes back a NUL in the fields.
_CSV_READS_NUL = sys.version_info >= (3, 11)
_NUL_STAND_IN = "\udc00"


def _read_csv(
    lines: Lines, columns: Sequence[str], delimiter: str, escape: str, header: bool, sink: Sink | None = None
) -> Table:
    held_nul = [False]

    def nul_stood_in() -> Iterator[str]:
        for text in lines:
            if "\0" in text:
                held_nul[0] = True
                text = text.replace("\0", _NUL_STAND_IN)
            yield text

    # strict: a stray quote or an unterminated quoted field is an error, not
    # silently part of a value.
    escapechar = "\\" if escape == "backslash" else None
    reader = csv.reader(
        lines if _CSV_READS_NUL else nul_stood_in(), delimiter=delimiter, strict=True, escapechar=escapechar
    )

    def next_row() -> tuple[int, list[str]] | None:
        while True:
            start = lines.number + 1
            lines.taken.clear()
            try:
                row = next(reader)
            except StopIteration:
                return None
            except NotUtf8 as error:
                raise InputError(error.in_record_from(start)) from None
            except csv.Error as error:
                # The csv module words a "\r" alone for a programmer opening a file.
                reason = CARRIAGE_RETURN_ALONE if str(error).startswith("new-line character") else error
                hint = escape == "double" and '\\"' in "".join(lines.taken)
                raise malformed_csv(lines.where(start), reason, hint) from None
            if held_nul[0]:
                held_nul[0] = False
                row = [field.replace(_NUL_STAND_IN, "\0") for field in row]
            if row:  # a blank line is no record
                return start, row

    first = next_row()
    if first is None:
        return Table("", [], [[] for _ in columns])
    fields = first[1]
    width = len(fields)
    first_text = "".join(lines.taken)
    newline = "\r\n" if first_text.endswith("\r\n") else "\n"
    first_text = _with_line_break(first_text, newline)

    records: list[str] = []
    values: list[list[object]] = [[] for _ in columns]
    keep = sink or _table_sink(records, values)
    if header:
        header_text = first_text
        positions = [header_position(column, fields) for column in columns]
    else:
        header_text = ""
        positions = first_row_positions(columns, width)
        keep(first_text, [fields[index] for index in positions])

    while (found := next_row()) is not None:
        start, row = found
        if len(row) != width:
            raise field_count_error(lines.where(start), len(row), header, width)
        keep(_with_line_break("".join(lines.taken), newline), [row[index] for index in positions])
    return Table(header_text, records, values)


def _json_kind(value: object) -> str:
    if isinstance(value, list):
        return "an array"
    if isinstance(value, str):
        return "a string"
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    return "a number"


# A JSON text's brackets, and its strings, whose brackets do not count (an
# unterminated string runs to the end of the line).
_JSON_BRACKETS = re.compile(r'"(?:[^"\\]|\\.)*"?|[\[\]{}]', re.DOTALL)


def _nested_deeper_than(text: str, limit: int) -> bool:
    """Whether arrays and objects nest more than ``limit`` deep in the JSON ``text``."""
    if text.count("[") + text.count("{") <= limit:
        return False  # too few brackets: the common case, without a scan
    depth = 0
    for match in _JSON_BRACKETS.finditer(text):
        bracket = match.group()
        if bracket in ("[", "{"):
            depth += 1
            if depth > limit:
                return True
        elif bracket in ("]", "}"):
            depth -= 1
    return False


def _carriage_return_before(text: str, position: int) -> bool:
    """Whether the white space just before ``position`` holds a "\\r"."""
    before = text[:position]
    return "\r" in before[len(before.rstrip(" \t\r\n")) :]


def _read_jsonl(lines: Lines, columns: Sequence[str], sink: Sink | None = None) -> Table:
    records: list[str] = []
    values: list[list[object]] = [[] for _ in columns]
    keep = sink or _table_sink(records, values)
    present = [False] * len(columns)
    count = 0
    first_keys: list[str] = []
    newline = "\n"
    for text in lines:
        if not text.strip():
            continue
        # Checked here, not left to the interpreter, whose own limit varies with
        # its version and its stack. A line too short to hold the brackets is not.
        if len(text) > MAX_JSON_DEPTH and _nested_deeper_than(text, MAX_JSON_DEPTH):
            raise InputError(f"{lines.where(lines.number)}: JSON nested more than {MAX_JSON_DEPTH} deep")
        try:
            item = json.loads(text)
        except json.JSONDecodeError as error:
            if error.msg == "Extra data" and _carriage_return_before(text, error.pos):
                reason = f"malformed JSON Lines: {CARRIAGE_RETURN_ALONE}"
            else:
                reason = f"malformed JSON: {error.msg} (column {error.colno})"
            raise InputError(f"{lines.where(lines.number)}: {reason}") from None
        except RecursionError:
            raise InputError(f"{lines.where(lines.number)}: malformed JSON: nested too deeply") from None
        if not isinstance(item, dict):
            raise InputError(
                f"{lines.where(lines.number)}: malformed JSON Lines: "
                f"expected an object, found {_json_kind(item)}"
            )
        if not count:
            first_keys = list(item)
            newline = "\r\n" if text.endswith("\r\n") else "\n"
        count += 1
        record_values = [item.get(column, ABSENT) for column in columns]
        for k, value in enumerate(record_values):
            if value is not ABSENT:
                present[k] = True
        keep(_with_line_break(text, newline), record_values)
    if count:
        for column, found in zip(columns, present):
            if not found:
                raise InputError(_absent_column_message(column, first_keys, "the first row has"))
    return Table("", records, values)
