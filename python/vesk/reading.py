"""How the ``vesk`` tool reads a field: missing, a number, a date or text.

Every reading rule of the tool lives here, in plain Python, so that it can be
read as the definition of what the tool does:

- ``is_missing(value)``: no value at all (no field, JSON null, empty or a
  placeholder such as ``n/a``).
- ``number_key(value)``: the number a person reads in the value, or ``None``.
  The text must be one number as a person writes it: digits with thousands
  separators between groups of three (or the lakh grouping ``12,34,567``),
  one decimal point, an exponent, a sign or parentheses, a currency before
  and a unit after. Digits split by anything else are no number.
- ``date_key(value, date_format)``: the moment a date stands for, as an
  integer count of microseconds, or ``None``. Only forms that every reader
  reads the same way are dates without a format.
- ``read_field(value, date_format)``: all of the above for one field.
- ``column_kind_and_keys(values, mode, date_format)``: how a column reads
  (for ``Mode.GUESS``: numbers, else dates, else text) and one sort key per
  value.

The functions take a field as the input gives it: a ``str`` from CSV, or a
decoded JSON value (``str``, ``int``, ``float``, ``bool``, ``None``, list or
dict) from JSON Lines, or ``ABSENT`` for a record without the field.
"""

from __future__ import annotations

import datetime
import enum
import functools
import json
import math
import re
import sys
import warnings
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import TypeVar

from vesk.absent import ABSENT

Number = int | float
Key = Number | str | None

#: Values that stand for "no value", compared after trimming and in any case.
PLACEHOLDERS = frozenset({"", "n/a", "na", "null", "none", "-"})

#: Currency signs that may stand before or after a number.
CURRENCY_SIGNS = "$¢£¤¥֏؋৲৳৻૱௹฿៛" + "".join(map(chr, range(0x20A0, 0x20C1))) + "꠸﷼﹩＄￠￡￥￦"

#: Currency codes that may stand before a number (``USD 12``, ``Rs. 500``).
#: Other letters before a number make it a name or a code (``CR7``, ``Apollo 11``).
CURRENCY_CODES = frozenset(
    "AUD BRL CAD CHF CNY CZK DKK EUR GBP HKD INR JPY KRW MXN NOK NZD PLN RMB RUB SEK SGD TRY USD ZAR Rs".split()
)

#: Marks that may belong to a unit after a number, besides letters and currency signs.
UNIT_MARKS = "%‰‱°µ′″'\"²³"
#: Marks that may join the parts of a unit: ``km/h``, ``sq. ft``, ``N·m``.
UNIT_JOINERS = " /.·"

#: Words after a number that make the value a date or a time of day, not a
#: quantity: ``5 May``, ``3pm``.
MONTHS = {
    "jan": 1, "january": 1, "feb": 2, "february": 2, "mar": 3, "march": 3,
    "apr": 4, "april": 4, "may": 5, "jun": 6, "june": 6, "jul": 7, "july": 7,
    "aug": 8, "august": 8, "sep": 9, "sept": 9, "september": 9,
    "oct": 10, "october": 10, "nov": 11, "november": 11, "dec": 12, "december": 12,
}  # fmt: skip
WEEKDAYS = frozenset(
    "mon monday tue tues tuesday wed wednesday thu thur thurs thursday "
    "fri friday sat saturday sun sunday".split()
)
_TIME_WORDS = frozenset({"am", "pm"})

#: Integers with more significant digits than this are read as the nearest double.
_MAX_INT_DIGITS = 19


class Mode(enum.Enum):
    """How a column's values are read."""

    GUESS = "guess"
    NUMERIC = "numeric"
    DATE = "date"
    TEXT = "text"


class AmbiguousDate(ValueError):
    """A date written with day and month in an order that the text does not tell."""

    def __init__(self, value: str) -> None:
        super().__init__(value)
        self.value = value


# --- missing values ----------------------------------------------------------


def is_placeholder(text: str) -> bool:
    # No placeholder is longer than four characters once trimmed.
    if len(text) > 4 and not text[0].isspace() and not text[-1].isspace():
        return False
    return text.strip().casefold() in PLACEHOLDERS


def is_missing(value: object) -> bool:
    """No field, JSON null or NaN, or a text that is empty or a placeholder."""
    if value is ABSENT or value is None:
        return True
    if isinstance(value, float):
        return math.isnan(value)
    return isinstance(value, str) and is_placeholder(value)


# --- numbers -------------------------------------------------------------------

_SIGN = "[-+\u2212]"
# Thousands separators: the same one between every group of three digits.
_GROUPED = r"[0-9]{1,3}(?P<separator>[,'\u2019 \u00a0\u2009\u202f_])[0-9]{3}(?:(?P=separator)[0-9]{3})*"
# The lakh grouping: 12,34,567 and 1,23,45,678.
_LAKH = r"[0-9]{1,2}(?:,[0-9]{2})+,[0-9]{3}"
_CURRENCY = "[" + re.escape(CURRENCY_SIGNS) + "]"

_NUMBER = re.compile(
    rf"""
    (?P<open>\()?
    (?P<sign>{_SIGN})?
    (?:(?P<currency>[A-Za-z]{{0,3}}{_CURRENCY}|[A-Z][A-Za-z]{{1,2}}\.?)\s*)?
    (?P<sign_after_currency>{_SIGN})?
    (?P<open_after_currency>\()?
    (?:
        (?P<integer>{_GROUPED}|{_LAKH}|[0-9]+)(?:\.(?P<fraction>[0-9]*))?
      | \.(?P<bare_fraction>[0-9]+)
    )
    (?:[eE](?P<exponent>[-+]?[0-9]+))?
    (?P<close>\))?
    (?:\s*(?P<unit>[^0-9()\s][^0-9()]*?))?
    (?P<close_after_unit>\))?
    """,
    re.VERBOSE,
)


def _is_unit_character(character: str) -> bool:
    return character.isalpha() or character in CURRENCY_SIGNS or character in UNIT_MARKS


# A column's values mostly share a few units: each distinct text is judged once.
@functools.lru_cache(maxsize=1 << 10)
def is_unit(text: str) -> bool:
    """Whether ``text`` can be the unit after a number (``kg``, ``%``, ``km/h``, ``€``).

    A unit is letters, currency signs and the marks of ``UNIT_MARKS``, its
    parts joined by single joiners (``UNIT_JOINERS``, or a full stop and a
    space as in ``sq. ft``), ending in one of those characters or a full stop. It holds no digit, and no month name or
    am/pm: after a number those make a date or a time of day.
    """
    if not text or not _is_unit_character(text[0]):
        return False
    joined = False
    for character in text[1:].replace(". ", "."):
        if _is_unit_character(character):
            joined = False
        elif character in UNIT_JOINERS and not joined:
            joined = True
        else:
            return False
    if joined and text[-1] != ".":
        return False
    words = re.split(r"[ /.·]+", text.casefold())
    if "".join(words) in _TIME_WORDS:  # a.m., p.m.
        return False
    return not any(word in MONTHS or word in _TIME_WORDS for word in words)


def _integer_value(digits: str) -> Number:
    digits = digits.lstrip("0") or "0"
    if len(digits) > _MAX_INT_DIGITS:
        return float(digits)
    return int(digits)


def read_number_text(text: str) -> Number | None:
    """The number that ``text`` is written as, or ``None`` when it is no single number.

    Surrounding white space is ignored. Examples: ``"1,200"`` → 1200,
    ``"$3.5"`` → 3.5, ``"(40)"`` → -40, ``"12%"`` → 12, ``"1e+05"`` →
    100000.0, ``"12,34,567"`` → 1234567; no number in ``"Jan 1 2000"``,
    ``"12:30"``, ``"CR7"``, ``"1,2345"``, ``"3,5"``.
    """
    text = text.strip()
    if text.isascii() and text.isdigit():  # the common case, read directly
        return _integer_value(text)
    match = _NUMBER.fullmatch(text)
    if match is None:
        return None
    open_, sign, currency = match["open"], match["sign"], match["currency"]
    sign_after_currency, open_after_currency = match["sign_after_currency"], match["open_after_currency"]
    integer, fraction, bare_fraction = match["integer"], match["fraction"], match["bare_fraction"]
    separator, exponent = match["separator"], match["exponent"]
    close, unit, close_after_unit = match["close"], match["unit"], match["close_after_unit"]
    if currency is not None and currency[-1] not in CURRENCY_SIGNS:
        code = currency.removesuffix(".")
        if code not in CURRENCY_CODES or (code != currency and code != "Rs"):
            return None
    opens = (open_ is not None) + (open_after_currency is not None)
    closes = (close is not None) + (close_after_unit is not None)
    if sign is None:
        sign = sign_after_currency
    elif sign_after_currency is not None:
        return None
    if opens != closes or opens > 1 or (opens and sign is not None):
        return None
    if unit is not None and not is_unit(unit):
        return None
    if fraction is None:
        fraction = bare_fraction
    if integer is None:
        integer = ""
    elif not integer.isdigit():
        if exponent is not None:
            return None  # no exponent after thousands separators
        integer = integer.replace(separator or ",", "")
    value: Number
    if fraction is None and exponent is None:
        value = _integer_value(integer)
    elif exponent is None:
        value = float(f"{integer or '0'}.{fraction}")
    else:
        value = float(f"{integer or '0'}.{fraction or ''}e{exponent}")
    return -value if opens or (sign is not None and sign != "+") else value


def number_key(value: object) -> Number | None:
    """The number of a field, or ``None`` when it is missing or no number.

    JSON numbers are numbers (a NaN counts as missing); JSON ``true``,
    ``false``, arrays and objects are no numbers.
    """
    if isinstance(value, str):
        return None if is_placeholder(value) else read_number_text(value)
    if isinstance(value, bool):  # JSON true/false: no number, whatever Python says
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, float):
        return None if math.isnan(value) else value
    return None


_DECIMAL_COMMA = str.maketrans({",": ".", ".": ","})


def with_decimal_point(value: object) -> object:
    """A text written with a decimal comma (``1.234,56``) as the same number with a
    decimal point (``1,234.56``): commas and points change places. Other values are kept."""
    return value.translate(_DECIMAL_COMMA) if isinstance(value, str) else value


def decimal_comma_column(values: Sequence[object]) -> bool:
    """Whether texts that are no numbers as written are numbers with a decimal comma.

    True when every value that is not missing is a number once read with a
    decimal comma, and most of them (more than half) are no numbers as
    written (``3,5``, ``1.234,56``).
    """
    present = [value for value in values if not is_missing(value)]
    unread = sum(number_key(value) is None for value in present)
    if unread * 2 <= len(present):
        return False
    return all(number_key(with_decimal_point(value)) is not None for value in present)


# --- dates ---------------------------------------------------------------------

_TIME = r"""
    (?P<hour>[0-9]{1,2}):(?P<minute>[0-9]{2})
    (?::(?P<second>[0-9]{2})(?:[.,](?P<second_fraction>[0-9]+))?)?
    (?:\s*(?P<meridiem>[AaPp]\.?[Mm]\.?))?
    (?:\s*(?P<zone>Z|UTC|GMT|[-+\u2212][0-9]{2}(?::?[0-9]{2})?))?
"""
_AFTER_DATE = rf"(?:(?:T|,?\s+)(?:at\s+)?{_TIME})?"
_DAY = r"(?P<day>[0-9]{1,2})(?:st|nd|rd|th)?"
_MONTH_NAME = r"(?P<month_name>[A-Za-z]{3,9})\.?"
_YEAR = r"(?P<year>[0-9]{4})"
_WEEKDAY = r"(?:(?P<weekday>[A-Za-z]{3,9})\.?,?\s+)?"
_PART = r"(?:\s*[-/]\s*|\s+|(?<=\.)\s*)"

_DATE_FORMS = [
    # 2024-01-05, 2024/1/5, 2024.01.05, with a time after a space or a T.
    re.compile(rf"{_YEAR}(?P<separator>[-/.])(?P<month>[0-9]{{1,2}})(?P=separator)(?P<day>[0-9]{{1,2}}){_AFTER_DATE}", re.VERBOSE),
    # Jan 1 2000, January 1, 2000, Sat, Jan 1st, 2000 10:30.
    re.compile(rf"{_WEEKDAY}{_MONTH_NAME}{_PART}{_DAY},?{_PART}{_YEAR}{_AFTER_DATE}", re.VERBOSE),
    # 1 January 2000, 01-Jan-2000, 1st of January, 2000, Sat, 01 Jan 2000 10:00:00 GMT.
    re.compile(rf"{_WEEKDAY}{_DAY}(?:\s+of)?{_PART}{_MONTH_NAME},?{_PART}{_YEAR}{_AFTER_DATE}", re.VERBOSE),
    # 2000-Jan-01, 2000 January 1.
    re.compile(rf"{_YEAR}{_PART}{_MONTH_NAME}{_PART}{_DAY}{_AFTER_DATE}", re.VERBOSE),
]  # fmt: skip

# Day and month both as numbers before the year: 01/05/2024 is 1 May or 5 January.
_DAY_MONTH_SWAPPABLE = re.compile(
    rf"[0-9]{{1,2}}(?P<separator>[-/.])[0-9]{{1,2}}(?P=separator)[0-9]{{2,4}}{_AFTER_DATE}", re.VERBOSE
)

_EPOCH_ORDINAL = datetime.date(1970, 1, 1).toordinal()


def _moment(
    date: datetime.date, hour: int, minute: int, second: int, microsecond: int, offset_seconds: int
) -> int:
    """Microseconds since 1970-01-01 00:00 (before it: negative)."""
    days = date.toordinal() - _EPOCH_ORDINAL
    seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds
    return seconds * 1_000_000 + microsecond


def _zone_offset(zone: str | None) -> int | None:
    if zone is None or zone in ("Z", "UTC", "GMT"):
        return 0
    sign = -1 if zone[0] in "-\u2212" else 1
    digits = zone[1:].replace(":", "")
    hours, minutes = int(digits[:2]), int(digits[2:] or "0")
    if hours > 23 or minutes > 59:
        return None
    return sign * (hours * 3600 + minutes * 60)


def _read_date_match(match: re.Match[str]) -> int | None:
    fields = match.groupdict()
    weekday = fields.get("weekday")
    if weekday is not None and weekday.casefold() not in WEEKDAYS:
        return None
    month_name = fields.get("month_name")
    if month_name is not None:
        month = MONTHS.get(month_name.casefold())
        if month is None:
            return None
    else:
        month = int(fields["month"])
    try:
        date = datetime.date(int(fields["year"]), month, int(fields["day"]))
    except ValueError:
        return None
    if fields["hour"] is None:
        return _moment(date, 0, 0, 0, 0, 0)
    hour, minute = int(fields["hour"]), int(fields["minute"])
    second = int(fields["second"] or "0")
    meridiem = fields["meridiem"]
    if meridiem is not None:
        if not 1 <= hour <= 12:
            return None
        hour = hour % 12 + (12 if meridiem[0] in "Pp" else 0)
    if hour > 23 or minute > 59 or second > 59:
        return None
    microsecond = int((fields["second_fraction"] or "")[:6].ljust(6, "0"))
    offset = _zone_offset(fields["zone"])
    if offset is None:
        return None
    return _moment(date, hour, minute, second, microsecond, offset)


#: A day of the month without a year in a format: strptime takes the year as
#: 1900 up to CPython 3.14 (and warns from 3.13 on that this will change),
#: and refuses such a format from 3.15 on. Where it still reads them, the
#: year 1900 is written out behind the text, which reads every text as
#: before and warns of nothing. A format that names a year in any way is
#: left as it is (a second year directive would be refused).
_DAY_DIRECTIVE = re.compile(r"%[-_0^#]*[0-9]*d")
_YEAR_DIRECTIVE = re.compile(r"%[-_0^#]*[0-9]*[OE]?[YyG]")
_YEAR_WRITTEN_OUT = sys.version_info < (3, 15)


def _strptime(text: str, date_format: str) -> datetime.datetime:
    """``datetime.strptime``, with the year of a year-less day written out."""
    if _YEAR_WRITTEN_OUT and _DAY_DIRECTIVE.search(date_format) and not _YEAR_DIRECTIVE.search(date_format):
        return datetime.datetime.strptime(f"{text}|1900", f"{date_format}|%Y")
    return datetime.datetime.strptime(text, date_format)


def _read_formatted_date(text: str, date_format: str) -> int | None:
    try:
        moment = _strptime(text, date_format)
    except ValueError:
        return None
    offset = moment.utcoffset()
    return _moment(
        moment.date(),
        moment.hour,
        moment.minute,
        moment.second,
        moment.microsecond,
        0 if offset is None else int(offset.total_seconds()),
    )


def read_date_text(text: str, date_format: str | None = None) -> int | None:
    """The moment ``text`` is written as, in microseconds since 1970-01-01, or ``None``.

    Without a format, only forms that say which number is the day are
    dates: ``2024-01-05``, ``Jan 1 2000``, ``1 January 2000``, each with or
    without a time (``2024-01-05T10:30:00+01:00``, ``Jan 1, 2000 3:30 pm``).
    A time with an offset or zone (``Z``, ``UTC``, ``+01:00``) is taken in
    UTC; a time without one is taken as written; a date alone is midnight.
    ``date_format`` (``datetime.strptime`` directives) adds one more form.
    Raises ``AmbiguousDate`` for ``01/05/2024``-like texts that neither that
    format nor any other form reads.
    """
    text = text.strip()
    if date_format is not None:
        moment = _read_formatted_date(text, date_format)
        if moment is not None:
            return moment
    if not text[:1].isalnum():
        return None
    for form in _DATE_FORMS:
        match = form.fullmatch(text)
        if match is not None:
            return _read_date_match(match)
    if _DAY_MONTH_SWAPPABLE.fullmatch(text):
        raise AmbiguousDate(text)
    return None


def swappable_date_formats(text: str) -> tuple[str, str]:
    """The two ``--date-format`` forms that a date such as ``25/11/63`` could be written in.

    Day first, then month first, with the text's separator, and ``%y`` for a
    year of two digits (``%d/%m/%y``, ``%m/%d/%y``).
    """
    match = re.match(r"\s*[0-9]{1,2}(?P<separator>[-/.])[0-9]{1,2}(?P=separator)(?P<year>[0-9]+)", text)
    separator = match.group("separator") if match else "/"
    year = "%y" if match and len(match.group("year")) == 2 else "%Y"
    return (
        separator.join(("%d", "%m", year)),
        separator.join(("%m", "%d", year)),
    )


def ambiguous_date_message(column: str, value: str) -> str:
    """Why the column ``column`` cannot be sorted: it holds ``value``, a date whose day and month could be swapped."""
    day_first, month_first = swappable_date_formats(value)
    return (
        f"the column {column!r} holds dates such as {value!r} whose day and month could be "
        f"swapped: give their form with --date-format ({day_first} or {month_first}), "
        f"or sort them as text with --text {column}"
    )


def date_key(value: object, date_format: str | None = None) -> int | None:
    """The moment of a field (see ``read_date_text``), or ``None`` when it is missing or no date.

    Only texts are dates: JSON numbers, booleans, arrays and objects are not.
    """
    if not isinstance(value, str) or is_placeholder(value):
        return None
    return read_date_text(value, date_format)


_KNOWN_DATES = 1 << 16


def remembered_date_key(date_format: str | None = None) -> Callable[[object], int | None]:
    """``date_key`` with ``date_format``, reading each distinct text only once.

    Dates repeat in most columns, and reading one is slow in Python: up to
    a bound on the memory used, every text read is remembered with its
    moment. ``AmbiguousDate`` is raised as ``date_key`` raises it.
    """
    known: dict[str, int | None] = {}

    def date_of(value: object) -> int | None:
        if not isinstance(value, str):
            return None
        try:
            return known[value]
        except KeyError:
            moment = date_key(value, date_format)
            if len(known) < _KNOWN_DATES:
                known[value] = moment
            return moment

    return date_of


def check_date_format(date_format: str) -> None:
    """Raise ``ValueError`` for a format that ``strptime`` refuses (``%Q``, a lone ``%``).

    A sample moment written in the format must read back: it carries a zone,
    so that ``%z`` and ``%Z`` write something that ``strptime`` reads.
    """
    sample = datetime.datetime(2001, 2, 3, 4, 5, 6, tzinfo=datetime.timezone.utc)
    written = sample.strftime(date_format)
    try:
        _strptime(written, date_format)
    except ValueError:
        # The error strptime words for the format as it was given (a
        # refused format is read no further, so its warning is moot).
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            datetime.datetime.strptime(written, date_format)
        raise


# --- one field -------------------------------------------------------------------


@dataclass(frozen=True)
class Field:
    """Everything the tool reads in one field, whatever its column turns out to be.

    ``number`` and ``date`` are the keys the field has in a numeric or a date
    column (``None`` when it gives none); ``ambiguous_date`` is true for a
    date whose day and month could be swapped, which no date column accepts
    without a format that reads it; ``text`` is its key in a text column.
    """

    missing: bool
    number: Number | None
    date: int | None
    ambiguous_date: bool
    text: str | None


def read_field(value: object, date_format: str | None = None) -> Field:
    """What ``value`` is: missing, a number, a date, text (a field may be a number and a date)."""
    try:
        date, ambiguous = date_key(value, date_format), False
    except AmbiguousDate:
        date, ambiguous = None, True
    return Field(is_missing(value), number_key(value), date, ambiguous, text_key(value))


# --- columns ---------------------------------------------------------------------


def text_key(value: object) -> str | None:
    """A field as text: the text as written, or the JSON text of another JSON value."""
    if is_missing(value):
        return None
    if isinstance(value, str):
        return value
    return json.dumps(value, ensure_ascii=False, allow_nan=True)


_CHUNK = 1 << 16
_K = TypeVar("_K")


class _Reach:
    """Reports how far into a column reading has got, never going back.

    A guess may read a column a second time (as dates after numbers failed);
    progress only moves once the second reading passes the first.
    """

    def __init__(self, advance: Callable[[int], None] | None) -> None:
        self._advance = advance
        self._reached = 0

    def at(self, position: int) -> None:
        if self._advance is not None and position > self._reached:
            self._advance(position - self._reached)
            self._reached = position


def _every_key(values: Sequence[object], read: Callable[[object], _K], reach: _Reach) -> list[_K]:
    keys: list[_K] = []
    for start in range(0, len(values), _CHUNK):
        keys.extend([read(value) for value in values[start : start + _CHUNK]])
        reach.at(min(start + _CHUNK, len(values)))
    return keys


def _all_keys(
    values: Sequence[object], read: Callable[[object], _K | None], reach: _Reach
) -> list[_K | None] | None:
    """``read`` of every value, or ``None`` as soon as a present value gives none."""
    keys: list[_K | None] = []
    for start in range(0, len(values), _CHUNK):
        for value in values[start : start + _CHUNK]:
            key = read(value)
            if key is None and not is_missing(value):
                return None
            keys.append(key)
        reach.at(min(start + _CHUNK, len(values)))
    return keys


def column_kind_and_keys(
    values: Sequence[object],
    mode: Mode,
    date_format: str | None = None,
    advance: Callable[[int], None] | None = None,
    decimal_comma: bool = False,
) -> tuple[Mode, list[Key]]:
    """Decide how a column reads and give one sort key per value.

    ``Mode.GUESS`` reads the column as numbers when every value that is not
    missing is a number, else as dates when every such value is a date, else
    as text; the returned mode says which. In a numeric or date column the
    keys are numbers (a date's key is its moment in microseconds) and ``None``
    for missing values; in a text column, texts and ``None``. Numbers keep
    their exact values: integers compare exactly with each other and with
    doubles.

    ``Mode.NUMERIC`` and ``Mode.DATE`` read values that are no number or no
    date as missing. A date whose day and month could be swapped raises
    ``AmbiguousDate`` in a date column, and in a guessed column whose other
    values are all dates, unless ``date_format`` reads it.

    ``advance(n)`` is called as reading moves on by ``n`` values.

    With ``decimal_comma``, numbers are written with a decimal comma and
    points (or spaces) between groups of digits: ``1.234,56``. A column that
    then reads as no numbers is read as without it (its dates and texts as
    written).
    """
    reach = _Reach(advance)
    if decimal_comma and mode in (Mode.GUESS, Mode.NUMERIC):
        # Only numbers are read with the commas and points swapped.
        swapped = [with_decimal_point(value) for value in values]
        if mode is Mode.NUMERIC:
            return mode, list[Key](_every_key(swapped, number_key, reach))
        numbers = _all_keys(swapped, number_key, reach)
        if numbers is not None:
            return Mode.NUMERIC, list[Key](numbers)
    ambiguous: list[str] = []
    date_of = remembered_date_key(date_format)

    def dates(value: object) -> int | None:
        try:
            return date_of(value)
        except AmbiguousDate as error:
            # A date after all, but only if every other value is one too.
            ambiguous.append(error.value)
            return 0

    if mode is Mode.NUMERIC:
        return mode, list[Key](_every_key(values, number_key, reach))
    if mode is Mode.DATE:
        return mode, list[Key](_every_key(values, date_of, reach))
    if mode is Mode.GUESS:
        numbers = _all_keys(values, number_key, reach)
        if numbers is not None:
            return Mode.NUMERIC, list[Key](numbers)
        moments = _all_keys(values, dates, reach)
        if moments is not None:
            if ambiguous:
                raise AmbiguousDate(ambiguous[0])
            return Mode.DATE, list[Key](moments)
    return Mode.TEXT, list[Key](_every_key(values, text_key, reach))
