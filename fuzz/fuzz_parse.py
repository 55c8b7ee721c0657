#!/usr/bin/env python3
"""Coverage-guided fuzz target for _vesk.parse.

The input bytes are decoded into a text in one of several ways (UTF-8 with
lone surrogates for the invalid bytes, Latin-1, arbitrary code points, or a
small alphabet of the characters that matter to a number), and the result of
parse is checked against an independent model of the rules: keep the ASCII
digits and "()-.", choose float mode on a ".", strip one outer pair of
parentheses as a minus sign, and let Python's own int() and float() judge the
value. A str holding a lone surrogate has no UTF-8 form and must raise
UnicodeEncodeError; every other str must give int, float or None.

Run: python fuzz/fuzz_parse.py [libFuzzer flags] [corpus dirs]
"""

import math
import re
import struct
import sys

import atheris

with atheris.instrument_imports():
    import _vesk

# Digit strings of any length are judged by int(); lift the text length limit.
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

INT_MIN = -(2**63)
INT_MAX = 2**63 - 1
KEPT = frozenset("0123456789().-")
INT_FORM = re.compile(r"-?[0-9]+")
FLOAT_FORM = re.compile(r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)")

# Characters that steer the text towards the interesting shapes: kept ones,
# separators that are dropped, look-alikes outside ASCII, NUL, a surrogate.
ALPHABET = (
    "0123456789" "0123456789" "(().--." "..((--))"
    ", $%+eE \x00\t\u2212\u0661\uff11\u00b2\u00e9\U0001f600\ud800\udc00"
)


class Text(str):
    """A str subclass: parsed by the characters it holds."""


@atheris.instrument_func
def expected(text):
    """What parse(text) must give: an int, a float, None, or the exception type."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return UnicodeEncodeError
    kept = "".join(c for c in text if c in KEPT)
    if not kept:
        return None
    float_mode = "." in kept
    work = kept
    if kept[0] == "(" and kept[-1] == ")" and len(kept) >= 2:
        inner = kept[1:-1]
        if not inner:
            return None
        work = "-" + inner
    if float_mode:
        if not FLOAT_FORM.fullmatch(work):
            return None
        return float(work)  # correctly rounded, inf beyond the largest double
    if not INT_FORM.fullmatch(work):
        return None
    value = int(work)
    if INT_MIN <= value <= INT_MAX:
        return value
    magnitude = float(work)
    if math.isinf(magnitude) or abs(magnitude) > 2.0**63:
        return None
    return INT_MAX if magnitude > 0 else INT_MIN


def same_value(got, want):
    if want is None:
        return got is None
    if type(got) is not type(want):
        return False
    if isinstance(want, float):
        return struct.pack("<d", got) == struct.pack("<d", want)
    return got == want


@atheris.instrument_func
def decode(data):
    if not data:
        return ""
    mode, body = data[0] % 6, data[1:]
    if mode == 0:
        return body.decode("utf-8", "surrogateescape")
    if mode == 1:
        return body.decode("latin-1")
    if mode == 2:
        return atheris.FuzzedDataProvider(body).ConsumeUnicode(len(body))
    if mode == 3:
        return "".join(ALPHABET[b % len(ALPHABET)] for b in body)
    if mode == 4:
        # Long digit runs: the first byte of each pair picks a character,
        # the second how often it repeats.
        parts = []
        for i in range(0, len(body) - 1, 2):
            parts.append(ALPHABET[body[i] % len(ALPHABET)] * (1 + body[i + 1] % 64))
        return "".join(parts)
    try:
        return body.decode("utf-8", "surrogatepass")
    except UnicodeDecodeError:
        return body.decode("utf-8", "replace")


def check(text):
    want = expected(text)
    try:
        got = _vesk.parse(text)
    except UnicodeEncodeError:
        if want is UnicodeEncodeError:
            return
        raise
    if want is UnicodeEncodeError:
        raise AssertionError(f"parse({text!r}) gave {got!r}, expected UnicodeEncodeError")
    if not same_value(got, want):
        raise AssertionError(f"parse({text!r}) gave {got!r}, expected {want!r}")


def test_one_input(data):
    text = decode(data)
    check(text)
    if data and data[-1] & 0x80:
        check(Text(text))


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
