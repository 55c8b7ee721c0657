"""The native reader against the reading rules of ``vesk.reading``.

``vesk._reading`` reads one text by the native code that ``vesk sort``
uses; the rules in ``vesk.reading`` are the reference. Generated texts of
every form and near-misses of each (``reading_texts``) must read the same:
the same number of the same type, the same moment, the same ambiguous date.
"""

from __future__ import annotations

import os
import random

import pytest

from reading_texts import any_text, date_text, number_text
from vesk import reading

_reading = pytest.importorskip("vesk._reading")

#: Texts per generator and seed; VESK_READING_TEXTS raises it for a long run.
COUNT = int(os.environ.get("VESK_READING_TEXTS", "20000"))


def reference_number(text):
    value = reading.read_number_text(text)
    return None if value is None else (type(value).__name__, repr(value))


def native_number(text):
    value = _reading.read_number(text)
    return None if value is None else (type(value).__name__, repr(value))


def reference_date(text):
    try:
        return reading.read_date_text(text)
    except reading.AmbiguousDate:
        return "ambiguous"


def native_date(text):
    try:
        return _reading.read_date(text)
    except ValueError:
        return "ambiguous"


def mismatches(texts, reference, native):
    return [(text, reference(text), native(text)) for text in texts if reference(text) != native(text)]


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("generate", [number_text, date_text, any_text], ids=lambda f: f.__name__)
def test_numbers_read_as_the_rules_read_them(generate, seed):
    rng = random.Random(f"numbers-{generate.__name__}-{seed}")
    texts = [generate(rng) for _ in range(COUNT)]
    assert mismatches(texts, reference_number, native_number)[:20] == []


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("generate", [date_text, number_text, any_text], ids=lambda f: f.__name__)
def test_dates_read_as_the_rules_read_them(generate, seed):
    rng = random.Random(f"dates-{generate.__name__}-{seed}")
    texts = [generate(rng) for _ in range(COUNT)]
    assert mismatches(texts, reference_date, native_date)[:20] == []


@pytest.mark.parametrize("seed", range(3))
def test_placeholders_as_the_rules_see_them(seed):
    rng = random.Random(f"placeholders-{seed}")
    texts = [any_text(rng) for _ in range(COUNT)]
    assert [t for t in texts if reading.is_placeholder(t) != _reading.is_placeholder(t)][:20] == []
