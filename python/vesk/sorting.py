"""Sort columns, and the sort itself through ``multikeysort``.

Each sort column gives one key per record (see ``vesk.reading``): a number
when the column reads as numbers or dates, its text otherwise, and ``None``
where the value is missing. ``multikeysort`` puts ``None`` first in an
ascending column and last in a descending one, which is exactly where
missing values belong.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

from _vesk import multikeysort

from vesk.reading import Key


@dataclass(frozen=True)
class SortColumn:
    name: str
    descending: bool = False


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


def sort_order(
    columns: Sequence[SortColumn], keys: Sequence[Sequence[Key]]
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
