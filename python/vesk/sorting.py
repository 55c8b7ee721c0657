"""Sort columns, and the sort itself through ``multikeysort``.

Each sort column gives one key per record (see ``vesk.reading``): a number
when the column reads as numbers or dates, its text otherwise, and ``None``
where the value is missing. ``multikeysort`` puts ``None`` first in an
ascending column and last in a descending one, which is exactly where
missing values belong.
"""

from __future__ import annotations

import re
from collections.abc import Callable, Sequence
from dataclasses import dataclass

from _vesk import multikeysort

from vesk.reading import Key


@dataclass(frozen=True)
class SortColumn:
    name: str
    descending: bool = False


def split_names(text: str) -> list[tuple[str, str, bool]]:
    """Split a comma-separated list of column names: (sign, name, quoted) for each.

    A name may be written in double quotes, with ``""`` for a quote inside
    it, to hold commas, a leading sign or surrounding spaces
    (``"Profit, net"``, ``-"-x"``, ``""`` for an empty name). The sign, a
    ``-`` or ``+`` before the name or its opening quote, is returned apart.
    Unquoted names are trimmed.
    """
    pieces: list[tuple[str, str, bool]] = []
    at, size = 0, len(text)
    while True:
        while at < size and text[at].isspace():
            at += 1
        sign = ""
        if at < size and text[at] in "-+" and text[at + 1 : at + 2] == '"':
            sign, at = text[at], at + 1
        if at < size and text[at] == '"':
            name, at = _quoted(text, at)
            while at < size and text[at].isspace():
                at += 1
            if at < size and text[at] != ",":
                raise ValueError(f"',' expected after the quoted name {name!r} in {text!r}")
            pieces.append((sign, name, True))
        else:
            end = text.find(",", at)
            end = size if end < 0 else end
            piece = text[at:end].strip()
            if piece[:1] in ("-", "+"):
                sign, piece = piece[0], piece[1:]
            pieces.append((sign, piece, False))
            at = end
        if at >= size:
            return pieces
        at += 1  # the comma


def _quoted(text: str, at: int) -> tuple[str, int]:
    """The name in double quotes that starts at ``text[at]``, and the position after it."""
    name: list[str] = []
    at += 1
    while True:
        end = text.find('"', at)
        if end < 0:
            raise ValueError(f"unterminated quote in {text!r}")
        name.append(text[at:end])
        if text[end + 1 : end + 2] != '"':
            return "".join(name), end + 1
        name.append('"')
        at = end + 2


def parse_sort_columns(text: str) -> list[SortColumn]:
    """``"-revenue, name"`` → revenue descending, then name ascending.

    One leading ``-`` sorts descending, one leading ``+`` ascending (the
    default); a column name itself may then start with either sign. Names
    in double quotes are taken as written (see ``split_names``).
    """
    columns = []
    for sign, name, quoted in split_names(text):
        if not name and not quoted:
            raise ValueError(f"empty column name in {text!r} (an empty header name is written \"\")")
        columns.append(SortColumn(name, sign == "-"))
    return columns


_DIGITS = re.compile(r"([0-9]+)")


def natural_key(text: str) -> tuple[str | int, ...]:
    """``"file10"`` → ``("file", 10, "")``: runs of digits compare as numbers.

    Texts and numbers alternate from a text (perhaps empty), so two keys
    always hold the same kind at the same place.
    """
    return tuple(int(piece) if k % 2 else piece for k, piece in enumerate(_DIGITS.split(text)))


def text_keys(keys: list[Key], ignore_case: bool, natural: bool) -> list[object]:
    """The keys of a text column, compared without case (``casefold``), by natural order, or both."""
    if not (ignore_case or natural):
        return list(keys)

    def key(text: str) -> object:
        if ignore_case:
            text = text.casefold()
        return natural_key(text) if natural else text

    return [key(value) if isinstance(value, str) else value for value in keys]


def with_missing_placed(
    columns: Sequence[SortColumn], keys: Sequence[Sequence[object]], nulls: str | None
) -> tuple[list[SortColumn], list[Sequence[object]]]:
    """The columns and keys that put missing values ``first`` or ``last`` in every column.

    Without ``nulls``, missing values sort first ascending and last
    descending. With it, each column is preceded by an ascending column that
    tells missing from present in the wanted order.
    """
    if nulls is None:
        return list(columns), list(keys)
    placed_columns: list[SortColumn] = []
    placed_keys: list[Sequence[object]] = []
    for column, column_keys in zip(columns, keys):
        missing_last = nulls == "last"
        placed_columns.append(SortColumn(f"{column.name} (missing)"))
        placed_keys.append([(key is None) == missing_last for key in column_keys])
        placed_columns.append(column)
        placed_keys.append(column_keys)
    return placed_columns, placed_keys


def row_is_before(columns: Sequence[SortColumn], a: Sequence[object], b: Sequence[object]) -> bool | None:
    """Whether row ``a`` sorts before row ``b`` (None: they are equal on every column)."""
    for column, x, y in zip(columns, a, b):
        if x == y:
            continue
        if x is None or y is None:
            before = x is None
        else:
            before = x < y  # type: ignore[operator]
            if not before and not y < x:  # type: ignore[operator]
                continue  # equal as the sort compares (1 and 1.0, NaN)
        return before != column.descending
    return None


def first_out_of_order(
    columns: Sequence[SortColumn], keys: Sequence[Sequence[object]], strict: bool = False
) -> int | None:
    """The position of the first record that sorts before the one above it, or None.

    With ``strict``, a record equal to the one above it on every column is
    out of order too (a check for sorted and unique).
    """
    previous = None
    for position, row in enumerate(zip(*keys)):
        if previous is not None:
            before = row_is_before(columns, row, previous)
            if before or (strict and before is None):
                return position
        previous = row
    return None


def first_of_runs(order: list[int], keys: Sequence[Sequence[object]]) -> list[int]:
    """``order`` without the records equal to the one before them on every column."""
    kept: list[int] = []
    previous: tuple[object, ...] | None = None
    for position in order:
        row = tuple(column_keys[position] for column_keys in keys)
        if previous is None or row_is_before([SortColumn("")] * len(row), row, previous) is not None:
            kept.append(position)
        previous = row
    return kept


_CHUNK = 1 << 16


def sort_order(
    columns: Sequence[SortColumn],
    keys: Sequence[Sequence[object]],
    advance: Callable[[int], None] | None = None,
) -> list[int]:
    """The record positions in sorted order; ``keys[k]`` holds column k's key per record.

    The sort is stable: records with equal keys keep their input order.
    ``advance(n)`` is called as the work moves on, ``len(keys[0])`` in all:
    half while the rows are built, half while the order is read back (the
    native sort between them is one step).
    """
    names = [f"k{k}" for k in range(len(columns))]
    fields = [*names, "#"]  # "#": the record's position
    count = len(keys[0]) if keys else 0
    rows: list[dict[str, object]] = []
    for start in range(0, count, _CHUNK):
        stop = min(start + _CHUNK, count)
        columns_here = (column[start:stop] for column in keys)
        rows.extend([dict(zip(fields, row)) for row in zip(*columns_here, range(start, stop))])
        if advance is not None:
            advance((stop - start) // 2)
    by_columns = [("-" if column.descending else "") + name for column, name in zip(columns, names)]
    multikeysort(rows, by_columns, inplace=True)
    order: list[int] = []
    for start in range(0, count, _CHUNK):
        stop = min(start + _CHUNK, count)
        order.extend([int(row["#"]) for row in rows[start:stop]])  # type: ignore[call-overload]
        if advance is not None:
            advance((stop - start) - (stop - start) // 2)
    return order
