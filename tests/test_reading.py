"""The vesk tool's reading rules: which field is a number, a date, text or missing.

Numbers written by Python in many human forms must read back exactly (the
oracle is int()/float() on the plain form, and _vesk.parse wherever it
reads the form too); digits split by letters or marks must not read as one
number; dates written from datetimes must read back as the same moment.
"""

import datetime
import math
import random
import string
import sys
import warnings
from unittest import mock

import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st

from _vesk import parse
from parse_model import grouped
from reading_texts import formatted_date_text
from vesk import reading
from vesk.absent import ABSENT
from vesk.reading import (
    CURRENCY_CODES,
    AmbiguousDate,
    Mode,
    check_date_format,
    column_kind_and_keys,
    date_key,
    is_missing,
    number_key,
    read_field,
    read_number_text,
    remembered_date_key,
)

EPOCH = datetime.datetime(1970, 1, 1)


def moment(*args, offset_minutes=0):
    """Microseconds since 1970-01-01 of a naive datetime, less an offset: the oracle of date keys."""
    delta = datetime.datetime(*args) - EPOCH - datetime.timedelta(minutes=offset_minutes)
    return delta // datetime.timedelta(microseconds=1)


# --- numbers: tables --------------------------------------------------------------

NUMBERS = [
    # Forms read before these rules existed, with the same values.
    ("1,200", 1200),
    ("$3.5", 3.5),
    ("(40)", -40),
    ("12%", 12),
    ("23,288  ", 23288),
    ("$48,000.00", 48000.0),
    ("(3.5)", -3.5),
    ("1,200m", 1200),
    ("7", 7),
    ("-7", -7),
    ("+7", 7),
    ("007", 7),
    ("9223372036854775807", 2**63 - 1),
    # Scientific notation.
    ("1e+05", 100000.0),
    ("8.99E-05", 8.99e-05),
    ("1E5", 100000.0),
    ("-2.5e-3", -0.0025),
    (".5e1", 5.0),
    # Other groupings, marks and units.
    ("12,34,567", 1234567),
    ("1,23,45,678.5", 12345678.5),
    ("1'234'567.25", 1234567.25),
    ("1 234 567", 1234567),
    ("1\u202f234 kg", 1234),
    ("1_000", 1000),
    ("\u22125", -5),
    (".5", 0.5),
    ("5.", 5.0),
    ("-$3.5", -3.5),
    ("$-3.5", -3.5),
    ("($40)", -40),
    ("$(40)", -40),
    ("(40)%", -40),
    ("(40%)", -40),
    ("US$5", 5),
    ("€ 12", 12),
    ("12 €", 12),
    ("USD 1,200", 1200),
    ("Rs. 500", 500),
    ("12 kg", 12),
    ("9.8 m/s²", 9.8),
    ("20 °C", 20),
    ("100 sq. ft", 100),
    ("3rd", 3),
    ("99999999999999999999", 1e20),
]

NOT_NUMBERS = [
    # Digits split by letters, spaces or marks.
    "Jan 1 2000",
    "1 January 2000",
    "12:30",
    "CR7",
    "Apollo 11",
    "A1",
    "1-2",
    "1 2000",
    "2024-01-05",
    "01/05/2024",
    "1.2.3",
    "0x1F",
    "v2",
    "5 ft 3 in",
    # Separators that are no thousands grouping: a decimal comma, short or long groups.
    "3,5",
    "1,2345",
    "1.234,56",
    "12,3456,789",
    "1,234 567",
    # A date or a time of day, not a quantity.
    "5 May",
    "3pm",
    "11 a.m.",
    # Signs and parentheses that do not make one number.
    "--1",
    "-(40)",
    "(-40)",
    "((1))",
    "(40",
    "$-",
    "1,000e3",
    "5½",
    "#12",
    "abc",
]


@pytest.mark.parametrize(("text", "expected"), NUMBERS, ids=[text for text, _ in NUMBERS])
def test_numbers(text, expected):
    key = number_key(text)
    assert key == expected and type(key) is type(expected)


@pytest.mark.parametrize("text", NOT_NUMBERS)
def test_not_numbers(text):
    assert number_key(text) is None


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        pytest.param(12, 12, id="int"),
        pytest.param(2**80, 2**80, id="big-int"),
        pytest.param(1.5, 1.5, id="float"),
        pytest.param(float("nan"), None, id="nan-is-missing"),
        pytest.param(True, None, id="true-is-no-number"),
        pytest.param([1], None, id="array"),
        pytest.param({"a": 1}, None, id="object"),
        pytest.param("1e3", 1000.0, id="json-string"),
    ],
)
def test_json_values(value, expected):
    assert number_key(value) == expected


@pytest.mark.parametrize("value", [ABSENT, None, "", "  ", "n/a", " N/A ", "NA", "null", "None", "-"])
def test_missing(value):
    assert is_missing(value)
    assert number_key(value) is None and date_key(value) is None


# --- numbers: properties --------------------------------------------------------------

GROUP_SEPARATORS = [",", "'", "\u2019", " ", "\u00a0", "\u2009", "\u202f", "_"]


def exact_integer(digits):
    """An integer text's value: exact, or the nearest double beyond 19 significant digits."""
    return int(digits) if len(digits.lstrip("0")) <= 19 else float(digits)


@st.composite
def written_number(draw):
    """(text, value, parse_reads_it): a number written as a person writes it."""
    kind = draw(st.sampled_from(["integer", "decimal", "scientific"]))
    parse_reads_it = True
    # Up to 25 digits: past the 19 digits of an exact 64-bit integer.
    integer = str(draw(st.integers(0, 10**25)))
    if kind == "scientific":
        mantissa = draw(st.floats(0, 1e300, allow_nan=False, allow_infinity=False))
        letter = draw(st.sampled_from(["e", "E"]))
        body = f"{mantissa:.{draw(st.integers(0, 17))}{letter}}"
        value = float(body)
        parse_reads_it = False  # parse drops the e and joins the exponent's digits
    else:
        separator = draw(st.sampled_from(["", "lakh", *GROUP_SEPARATORS]))
        if separator == "lakh" and len(integer) < 4:
            separator = ""
        body = grouped(integer, separator) if separator else integer
        if kind == "integer":
            value = exact_integer(integer)
            parse_reads_it = len(integer.lstrip("0")) <= 18
        else:
            fraction = draw(st.text("0123456789", max_size=30))
            body += "." + fraction
            value = float(f"{integer}.{fraction}")
    negative = draw(st.sampled_from(["", "-", "+", "\u2212", "()"]))
    currency = draw(st.sampled_from(["", "$", "€", "£", "US$", "USD ", "EUR", "Rs. "]))
    unit = draw(st.sampled_from(["", "%", " kg", "m", " km/h", " €", " USD", "x", " sq. ft"]))
    if negative == "\u2212" or "." in currency + unit:
        parse_reads_it = False  # parse drops the minus sign and keeps the full stop
    if negative == "()":
        text = f"{currency}({body}){unit}" if draw(st.booleans()) else f"({currency}{body}{unit})"
    else:
        text = f"{currency}{negative}{body}{unit}" if currency else f"{negative}{body}{unit}"
    text = draw(st.sampled_from(["", " ", "  "])) + text + draw(st.sampled_from(["", " ", "\t"]))
    return text, (-value if negative in ("-", "\u2212", "()") else value), parse_reads_it


@settings(max_examples=500)
@given(written=written_number())
def test_written_numbers_read_back_exactly(written):
    text, value, parse_reads_it = written
    key = number_key(text)
    assert key == value and type(key) is type(value), text
    if parse_reads_it:
        # The tool and _vesk.parse agree on every form that both read.
        assert parse(text) == value, text


DIGITS = st.text("0123456789", min_size=1, max_size=25)
# Joiners that never make one number of the digits on both sides.
SPLITTING = st.sampled_from(
    [":", "/", "-", "+", "#", "x", "h", "T", "a", "é", "Ω", " - ", " to ", " and ", "\u00b7", "|", ";", "(", ")"]
)


@given(left=DIGITS, joiner=SPLITTING, right=DIGITS)
def test_digits_split_by_letters_or_marks_are_no_number(left, joiner, right):
    assert read_number_text(left + joiner + right) is None


@given(left=DIGITS, joiner=st.sampled_from(GROUP_SEPARATORS), right=DIGITS)
def test_digits_split_by_a_separator_are_one_number_only_in_groups_of_three(left, joiner, right):
    text = left + joiner + right
    if len(left) <= 3 and len(right) == 3:
        assert read_number_text(text) == int(left + right)
    else:
        assert read_number_text(text) is None


@given(prefix=st.text(string.ascii_letters, min_size=1, max_size=4), digits=DIGITS, space=st.sampled_from(["", " "]))
def test_letters_before_digits_make_a_name_unless_a_currency_code(prefix, digits, space):
    key = read_number_text(prefix + space + digits)
    if prefix in CURRENCY_CODES:
        assert key == exact_integer(digits)
    else:
        assert key is None


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        pytest.param("1" + " " * 200_000 + "5", None, id="spaces-between-digits"),
        pytest.param("1" + " " * 200_000 + "kg", 1, id="spaces-before-a-unit"),
        pytest.param("1 " + "x " * 100_000 + "5", None, id="long-unit-with-a-digit"),
        pytest.param("$" + " " * 200_000 + "5", 5, id="spaces-after-a-currency"),
        pytest.param("9" * 200_000, float("inf"), id="long-integer"),
        pytest.param("0." + "0" * 200_000 + "1e200001", 1.0, id="long-fraction-and-exponent"),
        pytest.param("1,234" * 50_000, None, id="long-bad-grouping"),
        pytest.param("1," + ",".join(["234"] * 50_000), float("1" + "234" * 50_000), id="long-grouping"),
    ],
)
def test_long_texts(text, expected):
    # Texts far longer than any cell: each is read in one pass, without
    # the pattern trying every way of splitting the spaces.
    assert read_number_text(text) == expected
    assert date_key(text) is None


# --- dates ---------------------------------------------------------------------

DATES = [
    ("2024-01-05", moment(2024, 1, 5)),
    ("2024-1-5", moment(2024, 1, 5)),
    ("2024/01/05", moment(2024, 1, 5)),
    ("2024-01-05T10:30:00", moment(2024, 1, 5, 10, 30)),
    ("2024-01-05 10:30", moment(2024, 1, 5, 10, 30)),
    ("2024-01-05T10:30:00.25Z", moment(2024, 1, 5, 10, 30, 0, 250000)),
    ("2024-01-05T10:30:00+01:00", moment(2024, 1, 5, 9, 30)),
    ("2024-01-05T10:30:00-0530", moment(2024, 1, 5, 16, 0)),
    ("Jan 1 2000", moment(2000, 1, 1)),
    ("Jan 1, 2000", moment(2000, 1, 1)),
    ("January 1st, 2000", moment(2000, 1, 1)),
    ("Sept. 30 2000", moment(2000, 9, 30)),
    ("1 January 2000", moment(2000, 1, 1)),
    ("01-Jan-2000", moment(2000, 1, 1)),
    ("1st of March, 2000", moment(2000, 3, 1)),
    ("Sat, 01 Jan 2000 10:00:00 GMT", moment(2000, 1, 1, 10)),
    ("2000-Jan-01", moment(2000, 1, 1)),
    ("Jan 1, 2000 3:30 pm", moment(2000, 1, 1, 15, 30)),
    ("Jan 1 2000 12:00 am", moment(2000, 1, 1, 0, 0)),
    ("29 Feb 2024", moment(2024, 2, 29)),
    ("1969-12-31T23:59:59", -1_000_000),
]

NOT_DATES = [
    "2023-02-29",
    "2024-13-01",
    "Jan 32 2000",
    "Foo 1 2000",
    "Jan 1 2000 25:00",
    "Jan 1 2000 13:00 pm",
    "May 5",
    "12:30",
    "2000",
    "Jan 1 00",
    "20240105",
]


@pytest.mark.parametrize(("text", "expected"), DATES, ids=[text for text, _ in DATES])
def test_dates(text, expected):
    assert date_key(text) == expected


@pytest.mark.parametrize("text", NOT_DATES)
def test_not_dates(text):
    assert date_key(text) is None


@pytest.mark.parametrize("text", ["01/05/2024", "13/05/2024", "1.5.2024", "01-05-24", "01/05/2024 10:00"])
def test_day_and_month_that_could_be_swapped_need_a_format(text):
    with pytest.raises(AmbiguousDate):
        date_key(text)
    day_first = date_key(text, "%d/%m/%Y") if "/" in text and ":" not in text else None
    if day_first is not None:
        assert day_first == moment(2024, 5, int(text[:2]))


@pytest.mark.parametrize(
    ("text", "date_format", "expected"),
    [
        pytest.param("01/05/2024", "%d/%m/%Y", moment(2024, 5, 1), id="day-first"),
        pytest.param("01/05/2024", "%m/%d/%Y", moment(2024, 1, 5), id="month-first"),
        pytest.param("05.01.2024 10:30", "%d.%m.%Y %H:%M", moment(2024, 1, 5, 10, 30), id="with-time"),
        pytest.param("2024-01-05", "%d/%m/%Y", moment(2024, 1, 5), id="other-forms-still-read"),
        pytest.param("2024-01-05 10:00 +0200", "%Y-%m-%d %H:%M %z", moment(2024, 1, 5, 8), id="offset-to-utc"),
        pytest.param("5th", "%d/%m/%Y", None, id="no-date"),
    ],
)
def test_date_format(text, date_format, expected):
    assert date_key(text, date_format) == expected


@pytest.mark.skipif(sys.version_info >= (3, 15), reason="strptime refuses a day without a year from 3.15 on")
@pytest.mark.parametrize("date_format", ["%d/%m", "%d %b %H:%M", "%A %d %B", "%m-%d %I%p", "%%d %d.%m."])
def test_a_day_without_a_year_reads_as_strptime_reads_it_and_silently(date_format):
    """strptime reads such a day in the year 1900, and warns that it will stop
    from CPython 3.13 on: the format is checked and each text read as strptime
    reads it, or as it reads without the format, with no warning."""
    rng = random.Random(date_format)
    texts = [formatted_date_text(rng, date_format) for _ in range(300)]
    texts += [datetime.datetime(2000, 2, 29).strftime(date_format), "31/04", "2024-01-05"]

    def expected(text):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            try:
                read = datetime.datetime.strptime(text.strip(), date_format)
            except ValueError:
                return date_or_error(date_key, text)
        return moment(*read.timetuple()[:6], read.microsecond)

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        check_date_format(date_format)
        found = [(text, date_or_error(lambda v: date_key(v, date_format), text)) for text in texts]
    assert [(text, key, expected(text)) for text, key in found if key != expected(text)] == []


@st.composite
def written_date(draw):
    """(text, moment): a datetime written in one of the forms that read without a format."""
    when = draw(st.datetimes(datetime.datetime(1000, 1, 1), datetime.datetime(9999, 12, 30)))
    form = draw(st.sampled_from(["iso-date", "iso", "iso-offset", "month-day-year", "day-month-year"]))
    month = draw(st.sampled_from(["%b", "%B"]))
    if form == "iso-date":
        return when.strftime("%Y-%m-%d"), moment(when.year, when.month, when.day)
    if form == "iso":
        return when.isoformat(sep=draw(st.sampled_from(["T", " "]))), moment(*when.timetuple()[:6], when.microsecond)
    if form == "iso-offset":
        minutes = draw(st.integers(-23 * 60 - 59, 23 * 60 + 59))
        zone = datetime.timezone(datetime.timedelta(minutes=minutes))
        text = when.replace(tzinfo=zone).isoformat()
        return text, moment(*when.timetuple()[:6], when.microsecond, offset_minutes=minutes)
    hour12 = f"{when.hour % 12 or 12}:{when:%M} {'pm' if when.hour >= 12 else 'am'}"
    with_time = draw(st.booleans())
    if form == "month-day-year":
        text = f"{when:{month}} {when.day}, {when.year:04d}"
    else:
        text = f"{when.day} {when:{month}} {when.year:04d}"
    if with_time:
        return f"{text} {hour12}", moment(when.year, when.month, when.day, when.hour, when.minute)
    return text, moment(when.year, when.month, when.day)


@settings(max_examples=300)
@given(written=written_date())
def test_written_dates_read_back_as_the_same_moment(written):
    text, expected = written
    assert date_key(text) == expected, text


def date_or_error(read, value):
    try:
        return read(value)
    except AmbiguousDate as error:
        return ("ambiguous", error.value)


@given(
    values=st.lists(
        st.sampled_from(
            ["2024-01-05", "Jan 1 2000", " Jan 1 2000", "01/05/2024", "05/01/2024", "x", "", "n/a", 12, None, ABSENT]
        ),
        max_size=12,
    ),
    date_format=st.sampled_from([None, "%d/%m/%Y"]),
)
def test_remembered_dates_read_as_date_key_reads_them(values, date_format):
    # A bound of three texts: reading goes on past it without remembering more.
    with mock.patch.object(reading, "_KNOWN_DATES", 3):
        read = remembered_date_key(date_format)
        for value in values + values:
            assert date_or_error(read, value) == date_or_error(lambda v: date_key(v, date_format), value)


# --- columns ---------------------------------------------------------------------


@pytest.mark.parametrize(
    ("values", "mode", "expected_mode", "expected_keys"),
    [
        pytest.param(["1e+05", "42000", "n/a"], Mode.GUESS, Mode.NUMERIC, [100000.0, 42000.0, None], id="numbers"),
        pytest.param(["8.99E-05", "9.84", "22.59"], Mode.GUESS, Mode.NUMERIC, [8.99e-05, 9.84, 22.59], id="scientific"),
        pytest.param(
            ["Jan 1 2000", "", "Feb 1 2000"], Mode.GUESS, Mode.DATE,
            [moment(2000, 1, 1), None, moment(2000, 2, 1)], id="dates",
        ),
        pytest.param(
            ["2024-01-05", "Jan 1 2000"], Mode.GUESS, Mode.DATE,
            [moment(2024, 1, 5), moment(2000, 1, 1)], id="dates-in-several-forms",
        ),
        pytest.param(["2024-01-05", "soon"], Mode.GUESS, Mode.TEXT, ["2024-01-05", "soon"], id="one-text-makes-text"),
        pytest.param(["12", "Jan 1 2000"], Mode.GUESS, Mode.TEXT, ["12", "Jan 1 2000"], id="numbers-and-dates"),
        pytest.param(["01/05/2024", "soon"], Mode.GUESS, Mode.TEXT, ["01/05/2024", "soon"], id="swappable-among-text"),
        pytest.param(["2024-01-05", "soon", "-"], Mode.DATE, Mode.DATE, [moment(2024, 1, 5), None, None], id="forced-date"),
        pytest.param(["Jan 1 2000", "12"], Mode.NUMERIC, Mode.NUMERIC, [None, 12], id="forced-number"),
        pytest.param(["12", "9"], Mode.TEXT, Mode.TEXT, ["12", "9"], id="forced-text"),
        pytest.param([], Mode.GUESS, Mode.NUMERIC, [], id="empty"),
    ],
)  # fmt: skip
def test_column_reading(values, mode, expected_mode, expected_keys):
    assert column_kind_and_keys(values, mode) == (expected_mode, expected_keys)


@pytest.mark.parametrize("mode", [Mode.GUESS, Mode.DATE])
def test_column_of_swappable_dates_needs_a_format(mode):
    values = ["2024-01-05", "01/05/2024", "n/a"]
    with pytest.raises(AmbiguousDate) as raised:
        column_kind_and_keys(values, mode)
    assert raised.value.value == "01/05/2024"
    assert column_kind_and_keys(values, mode, "%m/%d/%Y") == (
        Mode.DATE,
        [moment(2024, 1, 5), moment(2024, 1, 5), None],
    )


@pytest.mark.parametrize("position", [0, 65535, 65536, 70000 - 1])
def test_long_column_reading_and_progress(position):
    # One value that is no number, before, at or past a chunk of 65536
    # values: the column is text, and progress covers each value exactly once.
    values = [str(n) for n in range(70000)]
    values[position] = "Jan 1 2000"
    advanced = []
    mode, keys = column_kind_and_keys(values, Mode.GUESS, advance=advanced.append)
    assert mode is Mode.TEXT and keys == values
    assert sum(advanced) == len(values) and all(n > 0 for n in advanced)


@given(
    values=st.lists(
        st.sampled_from(
            ["", "n/a", "12", "1e+05", "$3.5", "(40)", "2024-01-05", "Jan 1 2000", "01/05/2024", "CR7", "12:30", "x"]
        ),
        max_size=8,
    ),
    date_format=st.sampled_from([None, "%d/%m/%Y"]),
)
def test_column_guess_follows_from_each_field(values, date_format):
    """The guess as a model over read_field: numbers, else dates, else text."""
    fields = [read_field(value, date_format) for value in values]
    present = [field for field in fields if not field.missing]
    if all(field.number is not None for field in present):
        expected = (Mode.NUMERIC, [field.number for field in fields])
    elif all(field.date is not None or field.ambiguous_date for field in present):
        if any(field.ambiguous_date for field in present):
            with pytest.raises(AmbiguousDate):
                column_kind_and_keys(values, Mode.GUESS, date_format)
            return
        expected = (Mode.DATE, [field.date for field in fields])
    else:
        expected = (Mode.TEXT, [field.text for field in fields])
    assert column_kind_and_keys(values, Mode.GUESS, date_format) == expected
