"""The mark of a record that has no field of a column at all."""

from __future__ import annotations

import enum


class Absent(enum.Enum):
    """Marks a record that has no field of a column at all."""

    ABSENT = enum.auto()


ABSENT = Absent.ABSENT
