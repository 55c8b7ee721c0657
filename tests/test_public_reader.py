"""vesk.read_number and vesk.read_date: the reading rules of vesk sort, one value at a time.

The reference is ``vesk.reading`` (the rules written in Python); the public
functions must give exactly what it gives, on generated texts of every form.
"""

from __future__ import annotations

import datetime
import math
import random
import subprocess
import sys

import pytest
import reading_texts
from reading_texts import any_text, date_text, number_text

import vesk
from vesk import reading

EPOCH = datetime.datetime(1970, 1, 1)


def reference_date(text, date_format=None):
    try:
        moment = reading.date_key(text, date_format)
    except reading.AmbiguousDate:
        return "ambiguous"
    if moment is None:
        return None
    try:
        return EPOCH + datetime.timedelta(microseconds=moment)
    except OverflowError:
        return "beyond datetime"


def public_date(text, date_format=None):
    try:
        return vesk.read_date(text, date_format)
    except OverflowError:
        return "beyond datetime"
    except ValueError as error:
        assert "date_format" in str(error)
        return "ambiguous"


@pytest.mark.parametrize("generate", [number_text, date_text, any_text])
def test_numbers_and_dates_read_as_the_rules_read_them(generate):
    rng = random.Random(19)
    texts = [generate(rng) for _ in range(5000)]
    numbers = [(text, reading.number_key(text), vesk.read_number(text)) for text in texts]
    assert [case for case in numbers if case[1] != case[2] or type(case[1]) is not type(case[2])] == []
    dates = [(text, reference_date(text), public_date(text)) for text in texts]
    assert [case for case in dates if case[1] != case[2]] == []


@pytest.mark.parametrize("date_format", reading_texts.DATE_FORMATS)
def test_dates_in_a_format_read_as_the_rules_read_them(date_format):
    from vesk import native

    if not native.NATIVE_DATE_FORMATS:
        pytest.skip("this interpreter's strptime is not the one the native reader follows")
    rng = random.Random(7)
    texts = [reading_texts.formatted_date_text(rng, date_format) for _ in range(300)]
    cases = [(text, reference_date(text, date_format), public_date(text, date_format)) for text in texts]
    assert [case for case in cases if case[1] != case[2]] == []


@pytest.mark.parametrize(
    "text, number",
    [
        ("1.6e+07", 16000000.0),
        ("3e-04", 0.0003),
        ("8.99E-05", 8.99e-05),
        ("\u22125", -5),
        ("CR7", None),
        ("Jan 1 2000", None),
        ("$1,234.56", 1234.56),
        ("12%", 12),
        ("762 mi", 762),
        ("(3)", -3),
        ("N/A", None),
        (None, None),
        (math.nan, None),
        ("", None),
    ],
)
def test_numbers_a_person_reads(text, number):
    found = vesk.read_number(text)
    assert found == number and type(found) is type(number)


@pytest.mark.parametrize(
    "text, date_format, moment",
    [
        ("2024-01-05", None, datetime.datetime(2024, 1, 5)),
        ("Jan 5 2024", None, datetime.datetime(2024, 1, 5)),
        ("2024-01-05T10:30:00+01:00", None, datetime.datetime(2024, 1, 5, 9, 30)),
        ("05/01/2024", "%d/%m/%Y", datetime.datetime(2024, 1, 5)),
        ("2024 005", "%Y %j", datetime.datetime(2024, 1, 5)),  # beyond the native directives
        ("2024-02-30", None, None),
        ("n/a", None, None),
        (None, None, None),
    ],
)
def test_dates_a_person_reads(text, date_format, moment):
    assert vesk.read_date(text, date_format) == moment


def test_a_swappable_date_asks_for_its_format():
    with pytest.raises(ValueError, match="date_format"):
        vesk.read_date("01/05/2024")
    with pytest.raises(ValueError):
        vesk.read_date("2024-01-05", "%Q")


@pytest.mark.parametrize("read", [vesk.read_number, vesk.read_date])
def test_a_value_that_is_no_text_is_refused(read):
    with pytest.raises(TypeError):
        read(12)


def test_importing_vesk_loads_no_reader_and_no_dataframe_library():
    code = (
        "import sys, vesk; "
        "print(sorted(m for m in ('vesk.values', 'vesk.columns', 'vesk.reading', 'numpy', 'pandas', "
        "'pyarrow', 'polars') if m in sys.modules))"
    )
    loaded = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert loaded.strip() == "[]"
    assert {"read_number", "read_date", "numbers", "dates"} <= set(dir(vesk)) & set(vesk.__all__)
