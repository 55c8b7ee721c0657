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

import pathlib
import sys

import atheris

# The reference model and the shared value classes live with the tests.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from helpers import Text  # noqa: E402
from parse_model import expected_outcome as expected  # noqa: E402
from parse_model import key  # noqa: E402

with atheris.instrument_imports():
    import _vesk

# Digit strings of any length are judged by int(); lift the text length limit.
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

# Characters that steer the text towards the interesting shapes: kept ones,
# separators that are dropped, look-alikes outside ASCII, NUL, a surrogate.
ALPHABET = (
    "0123456789" "0123456789" "(().--." "..((--))"
    ", $%+eE \x00\t\u2212\u0661\uff11\u00b2\u00e9\U0001f600\ud800\udc00"
)


def same_value(got, want):
    return key(got) == key(want)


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
