"""Sort keys for table columns, and the sort itself through ``multikeysort``.

Each sort column becomes one key per record: a number when the column reads
as numbers, its text otherwise, and ``None`` where the value is missing.
``multikeysort`` puts ``None`` first in an ascending column and last in a
descending one, which is exactly where missing values belong.

A column's keys are all numbers or all texts (apart from ``None``): number
against text has no order, and mixing them would make the comparisons
contradict each other.
"""

from __future__ import annotations

import enum
import json
import math
from collections.abc import Sequence
from dataclasses import dataclass

from _vesk import multikeysort, parse

from vesk.formats import ABSENT

#: Values that stand for "no value", compared after trimming and in any case.
PLACEHOLDERS = frozenset({"", "n/a", "na", "null", "none", "-"})

_INT64_MIN = -(2**63)
_INT64_MAX = 2**63 - 1


class Mode(enum.Enum):
    """How a column's values are read."""

    GUESS = "guess"
    NUMERIC = "numeric"
    TEXT = "text"


@dataclass(frozen=True)
class SortColumn:
    name: str
    descending: bool = False


class _NotANumber(enum.Enum):
    NOT_A_NUMBER = enum.auto()


_NOT_A_NUMBER = _NotANumber.NOT_A_NUMBER

Number = int | float


def parse_sort_columns(text: str) -> list[SortColumn]:
    """``"-revenue, name"`` → revenue descending, then name ascending.

    One leading ``-`` sorts descending, one leading ``+`` ascending (the
    default); a column name itself may then start with either sign.
    """
    columns = []
    for piece in text.split(","):
        piece = piece.strip()
        descending = piece.startswith("-")
        if piece[:1] in ("-", "+"):
            piece = piece[1:]
        if not piece:
            raise ValueError(f"empty column name in {text!r}")
        columns.append(SortColumn(piece, descending))
    return columns


def is_placeholder(text: str) -> bool:
    # No placeholder is longer than four characters once trimmed.
    if len(text) > 4 and not text[0].isspace() and not text[-1].isspace():
        return False
    return text.strip().casefold() in PLACEHOLDERS


def _number_key(value: object) -> Number | None | _NotANumber:
    if value is ABSENT or value is None:
        return None
    if isinstance(value, str):
        if is_placeholder(value):
            return None
        number = parse(value)
        return _NOT_A_NUMBER if number is None else number
    if isinstance(value, bool):  # JSON true/false: no number, whatever Python says
        return _NOT_A_NUMBER
    if isinstance(value, int):
        return value
    if isinstance(value, float):
        # A NaN has no place among numbers; it sorts with the missing values.
        return None if math.isnan(value) else value
    return _NOT_A_NUMBER


def _text_key(value: object) -> str | None:
    if value is ABSENT or value is None:
        return None
    if isinstance(value, str):
        return None if is_placeholder(value) else value
    # Other JSON values compare by their JSON text.
    return json.dumps(value, ensure_ascii=False, allow_nan=True)


def _as_float(value: int | float) -> float:
    try:
        return float(value)
    except OverflowError:
        return math.copysign(math.inf, value)


def _comparable_numbers(keys: list[Number | None]) -> list[Number | None]:
    """Give a column of numbers one numeric kind when it needs one.

    Integers compare exactly among themselves but through the nearest double
    against floats, so near 2**53 the two orders disagree; integers beyond 64
    bits are stored as doubles by ``multikeysort`` anyway. Such columns are
    compared as doubles throughout.
    """
    if all(key is None or (type(key) is int and _INT64_MIN <= key <= _INT64_MAX) for key in keys):
        return keys
    return [None if key is None else _as_float(key) for key in keys]


def column_keys(values: Sequence[object], mode: Mode) -> list[Number | str | None]:
    """One sort key per value: all numbers, or all texts, with ``None`` for missing values.

    A guessed column reads as numbers when every value that is present and no
    placeholder is a number or text that ``parse`` makes a number of. A numeric
    column sorts values that give no number as missing.
    """
    if mode is Mode.NUMERIC:
        numbers = [_number_key(value) for value in values]
        return list(_comparable_numbers([None if key is _NOT_A_NUMBER else key for key in numbers]))
    if mode is Mode.GUESS:
        guessed: list[Number | None] = []
        for value in values:
            key = _number_key(value)
            if key is _NOT_A_NUMBER:
                break
            guessed.append(key)
        else:
            return list(_comparable_numbers(guessed))
    return [_text_key(value) for value in values]


def sort_order(
    columns: Sequence[SortColumn], keys: Sequence[Sequence[Number | str | None]]
) -> list[int]:
    """The record positions in sorted order; ``keys[k]`` holds column k's key per record.

    The sort is stable: records with equal keys keep their input order.
    """
    names = [f"k{k}" for k in range(len(columns))]
    rows = [dict(zip(names, row)) for row in zip(*keys)] if keys else []
    for position, row in enumerate(rows):
        row["#"] = position
    by_columns = [("-" if column.descending else "") + name for column, name in zip(columns, names)]
    multikeysort(rows, by_columns, inplace=True)
    return [int(row["#"]) for row in rows]
