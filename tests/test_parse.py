"""parse(s): numbers out of human-formatted text.

Floats are compared by their bit patterns, so 0.0 and -0.0 differ, and
results by their exact type, so 100 and 100.0 differ.
"""

import math
import re
import struct
from fractions import Fraction

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from _vesk import parse

INT64_MAX = 2**63 - 1
INT64_MIN = -(2**63)
INF = math.inf
SMALLEST_SUBNORMAL = 5e-324
LARGEST_DOUBLE = 1.7976931348623157e308


def key(value):
    """A value with its type and, for floats, its exact bits."""
    if isinstance(value, float):
        return ("float", struct.pack("<d", value).hex())
    return (type(value).__name__, value)


def assert_same(actual, expected):
    assert key(actual) == key(expected)


# ---------------------------------------------------------------------------
# An independent reference: filter in Python, check the accepted forms with
# regular expressions, judge floats by float() and integers by Python's
# unbounded int.

KEPT = frozenset("0123456789()-.")
FLOAT_FORM = re.compile(r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)")
INT_FORM = re.compile(r"-?[0-9]+")


def reference_parse(s):
    kept = "".join(c for c in s if c in KEPT)
    if not kept:
        return None
    float_mode = "." in kept
    work = kept
    if len(kept) >= 2 and kept[0] == "(" and kept[-1] == ")":
        if len(kept) == 2:
            return None
        work = "-" + kept[1:-1]
    if float_mode:
        return float(work) if FLOAT_FORM.fullmatch(work) else None
    if not INT_FORM.fullmatch(work):
        return None
    magnitude = work.lstrip("-").lstrip("0")
    if len(magnitude) > 20:  # at least 10**20: far beyond 2**63
        return None
    value = int(work)
    if INT64_MIN <= value <= INT64_MAX:
        return value
    rounded = float(value)  # correctly rounded, ties to even
    if abs(rounded) > 2.0**63:
        return None
    return INT64_MAX if rounded > 0 else INT64_MIN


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


@pytest.mark.parametrize(
    ("argument", "type_name"),
    [(5, "int"), (None, "NoneType"), (b"1", "bytes"), (1.5, "float")],
    ids=["int", "None", "bytes", "float"],
)
def test_argument_must_be_str(argument, type_name):
    with pytest.raises(TypeError) as raised:
        parse(argument)
    assert str(raised.value) == f"argument 's': '{type_name}' object cannot be converted to 'PyString'"
    assert type(raised.value) is TypeError


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((), {}, "parse() missing 1 required positional argument: 's'"),
        ((1, 2), {}, "parse() takes 1 positional arguments but 2 were given"),
        ((), {"x": 1}, "parse() got an unexpected keyword argument 'x'"),
        ((), {"t": 1}, "parse() got an unexpected keyword argument 't'"),
        ((1,), {"s": 2}, "parse() got multiple values for argument 's'"),
        ((1, 2), {"s": 3}, "parse() takes 1 positional arguments but 2 were given"),
    ],
    ids=["missing", "too-many", "unknown-keyword", "unknown-before-missing", "twice", "too-many-first"],
)
def test_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        parse(*args, **kwargs)
    assert str(raised.value) == message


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


def grouped(digits, separator):
    """Thousands separators, as a person writes them."""
    head = len(digits) % 3 or 3
    groups = [digits[:head]] + [digits[i : i + 3] for i in range(head, len(digits), 3)]
    return separator.join(groups)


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
