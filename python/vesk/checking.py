"""``vesk sort --check``: whether the records are in order, read once and kept nowhere.

How a guessed column reads (numbers, dates or text) is known only once its
last value is read, and the order of two
records depends on it. So each column keeps the readings it may still turn
out to have, in the order the guess prefers them, and drops one as soon as
a value rules it out; for every combination of the readings left, the first
record out of order is remembered. At the end, each column reads as the
first reading it has left, exactly as ``vesk.reading.column_kind_and_keys``
decides, and the answer is the one remembered for that combination.
"""

from __future__ import annotations

import itertools
from collections.abc import Sequence

from vesk.reading import (
    AmbiguousDate,
    Mode,
    is_missing,
    number_key,
    remembered_date_key,
    text_key,
)
from vesk.sorting import SortColumn, row_is_before, text_keys, with_missing_placed


# The ways a column may read, in the order the guess prefers them (plain
# integers: they are hashed for every record).
EXACT = 0  # numbers, compared by their exact values
DATE = 2
TEXT = 3


_READINGS_OF_MODE = {
    Mode.GUESS: [EXACT, DATE, TEXT],
    Mode.NUMERIC: [EXACT],
    Mode.DATE: [DATE],
    Mode.TEXT: [TEXT],
}


class AmbiguousColumn(AmbiguousDate):
    """``AmbiguousDate`` in the sort column at position ``column``."""

    def __init__(self, value: str, column: int) -> None:
        super().__init__(value)
        self.column = column


class OrderCheck:
    """Takes the records one by one (``add``); ``first_out_of_order`` tells the answer."""

    def __init__(
        self,
        columns: Sequence[SortColumn],
        modes: Sequence[Mode],
        date_format: str | None = None,
        ignore_case: bool = False,
        natural: bool = False,
        nulls: str | None = None,
        strict: bool = False,
    ) -> None:
        self._modes = list(modes)
        self._readings = [list(_READINGS_OF_MODE[mode]) for mode in modes]
        self._date_of = remembered_date_key(date_format)
        self._text = (ignore_case, natural)
        self._nulls = nulls
        self._strict = strict
        self._placed_columns = with_missing_placed(columns, [[] for _ in columns], nulls)[0]
        self._ambiguous: list[str | None] = [None] * len(columns)
        self._previous: dict[tuple[int, ...], list[object]] = {}
        self._first: dict[tuple[int, ...], tuple[int, str]] = {}
        self._position = 0

    def _keys(self, k: int, value: object) -> dict[int, object]:
        """The key of ``value`` in each reading column ``k`` may still have; drops those it rules out."""
        readings = self._readings[k]
        guess = self._modes[k] is Mode.GUESS
        keys: dict[int, object] = {}
        missing = is_missing(value)
        if EXACT in readings:
            number = number_key(value)
            if number is None and not missing and guess:
                readings.remove(EXACT)
            else:
                keys[EXACT] = number
        if DATE in readings:
            try:
                moment = self._date_of(value)
            except AmbiguousDate as error:
                # A date after all; the column is an error if it reads as dates.
                if self._ambiguous[k] is None:
                    self._ambiguous[k] = error.value
                moment = 0
            if moment is None and not missing and guess:
                readings.remove(DATE)
            else:
                keys[DATE] = moment
        if TEXT in readings:
            keys[TEXT] = text_keys([text_key(value)], *self._text)[0]
        return keys

    def _placed(self, row: Sequence[object]) -> list[object]:
        if self._nulls is None:
            return list(row)
        missing_last = self._nulls == "last"
        placed: list[object] = []
        for key in row:
            placed += [(key is None) == missing_last, key]
        return placed

    def add(self, text: str, values: list[object]) -> None:
        keys = [self._keys(k, value) for k, value in enumerate(values)]
        previous, self._previous = self._previous, {}
        for combination in itertools.product(*self._readings):
            row = self._placed([column_keys[reading] for column_keys, reading in zip(keys, combination)])
            self._previous[combination] = row
            if combination in self._first or combination not in previous:
                continue
            before = row_is_before(self._placed_columns, row, previous[combination])
            if before or (self._strict and before is None):
                self._first[combination] = (self._position, text)
        self._position += 1

    def first_out_of_order(self) -> tuple[int, str] | None:
        """The position and text of the first record that sorts before the one above it, or None.

        Raises ``AmbiguousColumn`` for the first column that reads as dates,
        some of them with day and month that could be swapped.
        """
        final = tuple(readings[0] for readings in self._readings)
        for k, (reading, ambiguous) in enumerate(zip(final, self._ambiguous)):
            if reading is DATE and ambiguous is not None:
                raise AmbiguousColumn(ambiguous, k)
        return self._first.get(final)
