"""Sort columns, and the sort itself through ``multikeysort``.

Each sort column gives one key per record (see ``vesk.reading``): a number
when the column reads as numbers or dates, its text otherwise, and ``None``
where the value is missing. ``multikeysort`` puts ``None`` first in an
ascending column and last in a descending one, which is exactly where
missing values belong.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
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


_CHUNK = 1 << 16


def sort_order(
    columns: Sequence[SortColumn],
    keys: Sequence[Sequence[Key]],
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
    rows: list[dict[str, Key]] = []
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
        order.extend([int(row["#"]) for row in rows[start:stop]])  # type: ignore[arg-type]
        if advance is not None:
            advance((stop - start) - (stop - start) // 2)
    return order
