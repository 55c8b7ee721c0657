"""One value read by the rules of ``vesk sort``: ``read_number`` and ``read_date``.

The reading is native (``vesk._reading``, the code the command uses); only a
date format with directives beyond the native ones (``%j``, ``%U``, ``%Z``...)
is read by ``datetime.strptime``.
"""

from __future__ import annotations

import datetime
import functools
import math

from vesk import _reading

_EPOCH = datetime.datetime(1970, 1, 1)


class AmbiguousDateError(ValueError):
    """A date whose day and month could be swapped (``01/05/2024``), read without a format."""

    def __init__(self, text: str, row: int | None = None) -> None:
        where = "" if row is None else f" (row {row})"
        super().__init__(
            f"the date {text!r}{where} could be read with day and month either way round: "
            f"give its form with date_format ('%d/%m/%Y' or '%m/%d/%Y')"
        )
        self.text = text
        self.row = row


def _missing(value: object) -> bool:
    return value is None or (isinstance(value, float) and math.isnan(value))


def read_number(text: str | None) -> int | float | None:
    """The number ``text`` is written as, by the rules of ``vesk sort``, or ``None``.

    ``'$1,234.56'`` is 1234.56, ``'12%'`` is 12, ``'1.6e+07'`` is 16000000.0,
    ``'−5'`` is -5, ``'(3)'`` is -3, ``'762 mi'`` is 762; an integer is an
    ``int`` (exactly, up to 19 digits), anything else a ``float``. A text that
    is no single number (``'CR7'``, ``'Jan 1 2000'``), a placeholder
    (``'N/A'``, ``'-'``), ``None`` and NaN give ``None``.
    """
    if _missing(text):
        return None
    if not isinstance(text, str):
        raise TypeError(f"read_number() expects a str, not {type(text).__name__}")
    return _reading.read_number(text)


def _moment(text: str, date_format: str | None) -> int | None:
    try:
        return _reading.read_date(text, date_format)
    except NotImplementedError:
        from vesk.reading import AmbiguousDate, date_key

        try:
            return date_key(text, date_format)
        except AmbiguousDate:
            raise AmbiguousDateError(text) from None
    except ValueError:
        raise AmbiguousDateError(text) from None


def check_date_format(date_format: str | None) -> None:
    """Raise ``ValueError`` for a format ``datetime.strptime`` refuses."""
    if date_format is not None:
        _check_date_format(date_format)


@functools.lru_cache(maxsize=64)
def _check_date_format(date_format: str) -> None:
    from vesk.reading import check_date_format as check

    check(date_format)


def read_date(text: str | None, date_format: str | None = None) -> datetime.datetime | None:
    """The moment ``text`` is written as, by the rules of ``vesk sort``, or ``None``.

    Dates whose form says which number is the day: ``'2024-01-05'``,
    ``'Jan 5 2024'``, ``'5 January 2024'``, each with or without a time
    (``'2024-01-05T10:30:00+01:00'``, ``'Jan 5, 2024 3:30 pm'``). A time with
    a zone is given in UTC, one without as written (the result is a naive
    ``datetime`` either way). ``date_format`` (``strptime`` directives) adds
    one more form. A date such as ``'01/05/2024'`` that no form reads either
    way round raises ``ValueError``: give ``date_format``. Placeholders,
    ``None`` and NaN give ``None``. A moment beyond the years of ``datetime``
    (``'9999-12-31T23:30-01:00'``) raises ``OverflowError``.
    """
    if _missing(text):
        return None
    if not isinstance(text, str):
        raise TypeError(f"read_date() expects a str, not {type(text).__name__}")
    check_date_format(date_format)
    if _reading.is_placeholder(text):
        return None
    moment = _moment(text, date_format)
    return None if moment is None else _EPOCH + datetime.timedelta(microseconds=moment)
