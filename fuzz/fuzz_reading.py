#!/usr/bin/env python3
"""Coverage-guided fuzz target for the native reader of the vesk tool's
reading rules (vesk._reading), against the rules in vesk.reading.

The input bytes become a text, either as UTF-8 or as a sequence of pieces
the rules are made of (digits, separators, signs, currencies, units, month
and weekday names, times, zones, white space of every kind), and are read as
a number, as a date, and as a date in one of several strptime formats: the
native answer must be the reference's (the same type and value, the same
moment, the same ambiguous date), and so must the number of a column of
that one text.

Run: python fuzz/fuzz_reading.py [libFuzzer flags] [corpus dirs]
"""

import pathlib
import sys

import atheris

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from reading_texts import DATE_FORMATS  # noqa: E402

with atheris.instrument_imports():
    import vesk
    from vesk import _reading, reading

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

PIECES = [
    *"0123456789", "00", "000", "19", "9223372036854775808", "9999999999999999999", "1" * 25,
    ",", ".", "'", "\u2019", " ", "\u00a0", "\u2009", "\u202f", "_", "-", "+", "\u2212", "(", ")",
    "e", "E", "e+", "e-", "$", "\u20ac", "US$", "USD", "Rs.", "EUR ", "%", "\u2030", "kg", "mi",
    "m/s\u00b2", "sq. ft", "\u00b7", "/", "am", "pm", "a.m.", "P.M.", "May", "Jan", "january",
    "Sept.", "sep", "\u017fep", "Sat", "Mon,", "th", "st", " of ", "T", ":", "30", "59", "60",
    "12", "24", "2024", "0000", "Z", "UTC", "GMT", "+01:00", "-0530", "at", "\t", "\n", "\u3000",
    "\u0660", "\u0661", "\u212a", "\u0130", "\u00df", "x", "\u00e9", "\u7c73",
]  # fmt: skip
FORMATS = [None, *(f for f in DATE_FORMATS if f != "%Y %j")]


def decode(data):
    if not data:
        return "", None
    mode, body = data[0], data[1:]
    date_format = FORMATS[(mode >> 1) % len(FORMATS)]
    if mode & 1:
        return body.decode("utf-8", "replace"), date_format
    return "".join(PIECES[b % len(PIECES)] for b in body), date_format


def outcome(read, *args):
    try:
        value = read(*args)
    except (ValueError, reading.AmbiguousDate):
        return "ambiguous"
    return None if value is None else (type(value).__name__, repr(value))


def test_one_input(data):
    text, date_format = decode(data)
    want = outcome(reading.read_number_text, text)
    got = outcome(_reading.read_number, text)
    if got != want:
        raise AssertionError(f"read_number({text!r}) gave {got!r}, expected {want!r}")
    # A column reads its commonest forms by a short path of their own; an
    # integer past 64 bits becomes its nearest double there.
    value = reading.read_number_text(text)
    if isinstance(value, int) and not -(2**63) <= value < 2**63:
        value = float(value)
    want = outcome(lambda: value)
    got = outcome(lambda: vesk.numbers([text])[0])
    if got != want:
        raise AssertionError(f"numbers([{text!r}]) gave {got!r}, expected {want!r}")
    args = (text,) if date_format is None else (text, date_format)
    want = outcome(reading.read_date_text, *args)
    got = outcome(_reading.read_date, *args)
    if got != want:
        raise AssertionError(f"read_date{args!r} gave {got!r}, expected {want!r}")


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
