"""parse(s): numbers out of human-formatted text.

Floats are compared by their bit patterns, so 0.0 and -0.0 differ, and
results by their exact type, so 100 and 100.0 differ.
"""

import math
from fractions import Fraction

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from _vesk import parse
from parse_model import INT64_MAX, INT64_MIN, grouped, key, reference_parse

INF = math.inf
SMALLEST_SUBNORMAL = 5e-324
LARGEST_DOUBLE = 1.7976931348623157e308


def assert_same(actual, expected):
    assert key(actual) == key(expected)


# ---------------------------------------------------------------------------
# The reference (tests/parse_model.py) is independent of the extension:
# filter in Python, check the forms with regular expressions, judge floats by
# float() and integers by Python's unbounded int.


def positional(fraction):
    """The exact positional decimal text of a dyadic rational."""
    sign = "-" if fraction < 0 else ""
    fraction = abs(fraction)
    scale = 0
    while fraction.denominator != 1:
        fraction *= 10
        scale += 1
    digits = str(fraction.numerator).rjust(scale + 1, "0")
    if scale == 0:
        return sign + digits + ".0"
    return sign + digits[:-scale] + "." + digits[-scale:]


def test_reference_agrees_with_positional():
    assert positional(Fraction(5, 2)) == "2.5"
    assert positional(Fraction(-1, 8)) == "-0.125"
    assert float(positional(Fraction(SMALLEST_SUBNORMAL))) == SMALLEST_SUBNORMAL


# ---------------------------------------------------------------------------
# Worked examples, from the text to the result.

ZEROS_400 = "0" * 400

WORKED_EXAMPLES = [
    ("1,200m", 1200),
    ("100.0", 100.0),
    ("(1)", -1),
    ("(-1)", None),
    ("-", None),
    ("1-2", None),
    ("-0", 0),
    ("(0)", 0),
    ("()", None),
    ("( )", None),
    ("((1))", None),
    ("(5", None),
    ("9223372036854775807", INT64_MAX),
    ("9223372036854775808", INT64_MAX),
    ("9223372036854776832", INT64_MAX),
    ("9223372036854776833", None),
    ("-9223372036854775808", INT64_MIN),
    ("-9223372036854775809", INT64_MIN),
    ("-9223372036854776832", INT64_MIN),
    ("-9223372036854776833", None),
    ("18446744073709551616", None),
    ("1" + ZEROS_400, None),
    ("1.2.3", None),
    (".", None),
    (".5", 0.5),
    ("5.", 5.0),
    ("(1.5)", -1.5),
    ("(.5)", -0.5),
    ("(0.0)", -0.0),
    ("-1.5-", None),
    ("9007199254740993.0", 9007199254740992.0),
    ("9007199254740993.0000000000000000000001", 9007199254740994.0),
    ("1" + ZEROS_400 + ".5", INF),
    ("-1" + ZEROS_400 + ".0", -INF),
    ("0." + ZEROS_400 + "1", 0.0),
    ("-0." + ZEROS_400 + "1", -0.0),
    ("", None),
    # parentheses prefix a sign to the text; they never negate a value
    ("(9223372036854775808)", INT64_MIN),
    ("(9223372036854775809)", INT64_MIN),
    ("1" + ZEROS_400 + ".0", INF),
    ("9223372036854775808.0", 9223372036854775808.0),
    ("-0.0", -0.0),
    ("-.0", -0.0),
    ("-0.", -0.0),
]

HUMAN_TEXTS = [
    ("abc", None),
    ("   ", None),
    ("1 000 000", 1000000),
    ("12%", 12),
    ("+5", 5),
    ("$1,234.56", 1234.56),
    ("3.14abc", 3.14),
    ("1e5", 15),
    ("1/2", 12),
    ("12:30", 1230),
    ("0x1F", 1),
    ("1.000,50", 1.0005),
    ("2.5e-3", None),
    ("1\x002", 12),
    ("\u22125", 5),
    ("\u0661\u0662", None),
    ("\uff11\u00b2", None),
    ("\u20ac 1.234,5", 1.2345),
    ("($1,234.50)", -1234.5),
    ("-$12", -12),
    ("5 kg", 5),
]


def short_id(text):
    return repr(text) if len(text) <= 30 else repr(text[:12] + "..." + text[-12:]) + f"[{len(text)}]"


@pytest.mark.parametrize(
    ("text", "expected"), WORKED_EXAMPLES + HUMAN_TEXTS, ids=[short_id(t) for t, _ in WORKED_EXAMPLES + HUMAN_TEXTS]
)
def test_examples(text, expected):
    assert_same(parse(text), expected)
    assert_same(reference_parse(text), expected)


def test_keyword_and_str_subclass():
    class Label(str):
        def __str__(self):
            return "999"

    assert_same(parse(s="7"), 7)
    assert_same(parse(Label("(2.5)")), -2.5)


# ---------------------------------------------------------------------------
# Argument rules.


# Binding messages of parse: tests/test_binding.py.


def test_lone_surrogate_passes_the_encode_error_on():
    with pytest.raises(UnicodeEncodeError):
        parse("\ud800")


# ---------------------------------------------------------------------------
# Differential properties against the reference.

NOISE = st.sampled_from(
    list(",.  -()$€£¥%+eE_'/:xkm\x00\t")
    + ["\u2212", "\u0661", "\uff15", "\u00b2", "\u00a0", "\u202f", "kg", "USD", "--", "..", "()", "\U0001d7d8"]
)
DIGIT_RUN = st.text(alphabet="0123456789", min_size=1, max_size=25)
LONG_DIGITS = st.text(alphabet="0123456789", min_size=20, max_size=1000)


@st.composite
def decimal_texts(draw):
    """Clean numbers that stress the readers: long, halfway, extreme, near 2**63."""
    kind = draw(st.sampled_from(["digits", "long", "halfway", "extreme", "int64"]))
    if kind == "digits":
        text = draw(DIGIT_RUN)
        if draw(st.booleans()):
            text += "." + draw(st.text(alphabet="0123456789", max_size=25))
    elif kind == "long":
        text = draw(LONG_DIGITS)
        if draw(st.booleans()):
            cut = draw(st.integers(0, len(text)))
            text = text[:cut] + "." + text[cut:]
    elif kind == "halfway":
        x = draw(st.floats(min_value=0.0, allow_infinity=False, allow_nan=False))
        above = math.nextafter(x, INF)
        # above the largest double the next step would be 2**1024
        midpoint = (Fraction(x) + (Fraction(above) if above != INF else Fraction(2**1024))) / 2
        text = positional(midpoint)
        # just below, at or just above the tie
        text += draw(st.sampled_from(["", "0000000000000001", "000"]))
        if draw(st.booleans()):
            text = positional(midpoint - Fraction(1, 10 ** (len(text) + 5)))
    elif kind == "extreme":
        base = draw(st.sampled_from([LARGEST_DOUBLE, SMALLEST_SUBNORMAL, 2.0**-1022, 2.0**1023]))
        x = Fraction(base) * draw(st.sampled_from([Fraction(1), Fraction(3, 2), Fraction(1, 2), Fraction(2)]))
        text = positional(x)
    else:
        text = str(2**63 + draw(st.integers(-3000, 3000)))
        if draw(st.booleans()):
            text += "." + draw(st.text(alphabet="05", max_size=3))
    return text


def dress(draw, text):
    """Wraps a clean number the way people write them, sometimes wrongly."""
    integer, point, fraction = text.partition(".")
    separator = draw(st.sampled_from([",", " ", "'", "\u00a0", "\u202f", "_", ""]))
    integer = grouped(integer, separator) if integer else integer
    body = integer + point + fraction
    prefix = draw(st.sampled_from(["", "$", "€ ", "-", "(", "($", "\u2212", "+", "USD ", "--", "."]))
    suffix = draw(st.sampled_from(["", " m", "kg", "%", ")", " )", "-", ".", "e5", "\x00"]))
    return prefix + body + suffix


@st.composite
def human_texts(draw):
    if draw(st.booleans()):
        return dress(draw, draw(decimal_texts()))
    pieces = draw(st.lists(st.one_of(DIGIT_RUN, NOISE), max_size=12))
    return "".join(pieces)


@settings(max_examples=1500, deadline=None)
@given(human_texts())
@example("(" + "9" * 300 + "." + "9" * 10 + ")")
@example("0." + "0" * 323 + "2470328229206232720882843964341106861825299013071623822127928412503377536351043759326499181808179961898982823477228588654633283551779698981993873980053909390631503565951557022639229085839244910518443593180284993653615250031937045767824921936562366986365848075700158576926990370631192827955855133292783433840935197801553124659726357957462276646527282722005637400648549997709659947045402082816622623785739345073633900796776193057750674017632467360096895134053553745851666113422376667860416215968046191446729184030053005753084904876539171138659164623952491262365388187963623937328042389101867234849766823508986338858792562830275599565752445550725518931369083625477918694866799496832404970582102851318545139621383772282614543769341253209859132766723632812")
def test_matches_reference_on_human_text(text):
    assert_same(parse(text), reference_parse(text))


@settings(max_examples=500, deadline=None)
@given(st.text(max_size=60))
def test_matches_reference_on_any_text(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        with pytest.raises(UnicodeEncodeError):
            parse(text)
        return
    assert_same(parse(text), reference_parse(text))


def significant_prefix(text, count):
    """The text cut after its first `count` significant digits."""
    seen = 0
    for index, char in enumerate(text):
        if char.isdigit() and (seen or char != "0"):
            seen += 1
            if seen == count:
                return text[: index + 1]
    return text


@st.composite
def boundary_decimals(draw):
    """Many-digit texts next to a rounding boundary: the exact midpoint
    between a double and its upper neighbour (up to 767 significant digits),
    cut after 17 to 801 significant digits, or extended by zeros and a final
    1 beyond the 800th digit; any double from the smallest subnormal to the
    largest finite one."""
    x = draw(st.floats(min_value=0.0, allow_infinity=False, allow_nan=False))
    above = math.nextafter(x, INF)
    upper = Fraction(above) if above != INF else Fraction(2**1024)
    midpoint = positional((Fraction(x) + upper) / 2)
    how = draw(st.sampled_from(["exact", "cut", "above", "far above"]))
    if how == "cut":
        digits = draw(st.sampled_from([17, 19, 20, 21, 25, 40, 100, 500, 767, 768, 800, 801]))
        text = significant_prefix(midpoint, digits)
        return text if "." in text else text + "."
    if how == "above":
        return midpoint + "0" * draw(st.integers(0, 30)) + "1"
    if how == "far above":
        return midpoint + "0" * draw(st.integers(800, 1200)) + draw(st.sampled_from(["1", "0"]))
    return midpoint


@st.composite
def many_digit_decimals(draw):
    """Random digit strings of 20, 40, hundreds or thousands of digits, with
    the point anywhere and leading zeros that push the value towards the
    smallest subnormal or past the largest double."""
    count = draw(st.sampled_from([20, 21, 40, 100, 400, 800, 1500]))
    digits = draw(st.text(alphabet="0123456789", min_size=count, max_size=count))
    leading = "0" * draw(st.sampled_from([0, 0, 1, 30, 300, 320, 330]))
    point = draw(st.integers(0, len(digits)))
    if draw(st.booleans()):
        return leading + "." + digits  # tiny: 0.000...digits
    return digits[:point] + "." + digits[point:]


@settings(max_examples=1500, deadline=None)
@given(st.one_of(boundary_decimals(), many_digit_decimals()), st.sampled_from(["", "-", "()", "dressed"]))
def test_many_digit_decimals_round_correctly(text, form):
    """float() and Fraction as the oracle: every digit counts."""
    expected = float(text)
    if form == "-":
        text, expected = "-" + text, -expected
    elif form == "()":
        text, expected = "(" + text + ")", -expected
    elif form == "dressed":
        integer, _, fraction = text.partition(".")
        text = "$ " + grouped(integer, ",") + "." + fraction + " kg"
    assert_same(parse(text), expected)


@settings(max_examples=400, deadline=None)
@given(
    x=st.one_of(
        st.floats(min_value=0.0, max_value=2.0**-1000, allow_nan=False),
        st.floats(min_value=0.0, max_value=1e30, allow_nan=False),
        st.integers(2**52, 2**54).map(float),
    ),
    offset_place=st.integers(0, 1500),
    side=st.sampled_from(["below", "at", "above"]),
    leading_zeros=st.sampled_from([0, 1, 900]),
)
def test_ties_decided_by_a_digit_far_past_the_point(x, offset_place, side, leading_zeros):
    # A decimal just off the midpoint of two neighbouring doubles, where the
    # digit that decides the rounding stands up to 1500 places after the last
    # digit of the midpoint: texts of every length around the point where
    # long texts are read in a shortened form. float() is the oracle.
    above = math.nextafter(x, INF)
    midpoint = (Fraction(x) + Fraction(above)) / 2
    exact = positional(midpoint)
    places = len(exact.partition(".")[2]) + offset_place + 1
    if side == "below":
        text = positional(midpoint - Fraction(1, 10**places))
    elif side == "above":
        text = positional(midpoint + Fraction(1, 10**places))
    else:
        text = exact + "0" * offset_place
    if "." not in text:
        text += "."
    text = "0" * leading_zeros + text
    assert_same(parse(text), float(text))
    assert_same(parse("(" + text + ")"), -float(text))


@settings(max_examples=300, deadline=None)
@given(st.floats(allow_nan=False, allow_infinity=False))
def test_every_double_round_trips_through_its_exact_decimal(x):
    text = "-0.0" if x == 0 and math.copysign(1, x) < 0 else positional(Fraction(x))
    assert_same(parse(text), x)
    if x > 0 or (x == 0 and math.copysign(1, x) > 0):
        assert_same(parse("(" + text + ")"), -x)


@settings(max_examples=300, deadline=None)
@given(st.integers(min_value=-(2**63) - 2000, max_value=2**63 + 2000))
def test_integers_near_and_inside_the_64_bit_range(n):
    expected = reference_parse(str(n))
    assert_same(parse(str(n)), expected)
    assert_same(parse(grouped(str(abs(n)), ",") if n >= 0 else "(" + grouped(str(-n), ",") + ")"), expected)
