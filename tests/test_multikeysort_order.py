"""multikeysort: how values become cells, how cells and rows are ordered,
and which order the sort leaves, checked against a small Python model."""

import enum
import math
import random
from collections import defaultdict
from decimal import Decimal
from fractions import Fraction

import numpy
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from _vesk import multikeysort
from helpers import FloatOnly, positions, same_objects
from sort_model import MISSING, classify, compare_cells, model_order

NAN = math.nan


def sorted_positions(values, columns=("v",)):
    items = [{} if v is MISSING else {"v": v} for v in values]
    return positions(multikeysort(items, list(columns)), items)


def observed(a, b):
    """compare(a, b) as the sort shows it: sorting [b, a], the row of a moves
    ahead exactly when it is less, and when greater under a descending column."""
    if sorted_positions([b, a]) == [1, 0]:
        return "Less"
    if sorted_positions([b, a], ["-v"]) == [1, 0]:
        return "Greater"
    return "Equal"


# ---------------------------------------------------------------------------
# Cell comparisons


class Answers:
    """An object whose comparisons give fixed answers (or raise)."""

    def __init__(self, lt, gt):
        self.lt, self.gt = lt, gt

    def _answer(self, answer):
        if isinstance(answer, BaseException):
            raise answer
        return answer

    def __lt__(self, other):
        return self._answer(self.lt)

    def __gt__(self, other):
        return self._answer(self.gt)

    def __repr__(self):
        return f"Answers({self.lt!r}, {self.gt!r})"


CALLED = AssertionError("compared with None")


class FalseyRaising:
    def __bool__(self):
        raise ValueError("no truth")


@pytest.mark.parametrize(
    "a, b, expected",
    [
        pytest.param(MISSING, MISSING, "Equal", id="missing-missing"),
        pytest.param(None, MISSING, "Equal", id="None-missing"),
        pytest.param(MISSING, 1, "Less", id="missing-int"),
        pytest.param(1, None, "Greater", id="int-None"),
        pytest.param(None, -math.inf, "Less", id="None-minus-inf"),
        pytest.param(None, "", "Less", id="None-empty-text"),
        pytest.param(None, Answers(CALLED, CALLED), "Less", id="None-object-no-call"),
        pytest.param(Answers(CALLED, CALLED), None, "Greater", id="object-None-no-call"),
        pytest.param(NAN, MISSING, "Greater", id="nan-missing"),
        pytest.param(1, 1.0, "Equal", id="int-float-equal"),
        pytest.param(1, 2, "Less", id="int-int"),
        pytest.param(-(2**63), 2**63 - 1, "Less", id="int64-extremes"),
        pytest.param(2**53 + 1, 2**53, "Greater", id="ints-exact-beyond-2**53"),
        pytest.param(9007199254740993, 9007199254740992.0, "Greater", id="int-exact-against-float"),
        pytest.param(-(2**63), -(2.0**63), "Equal", id="int64-minimum-float"),
        pytest.param(2**63 - 1, 2.0**63, "Less", id="int64-maximum-below-its-double"),
        pytest.param(2**64 + 1, 2**64, "Greater", id="beyond-64-bits-exact"),
        pytest.param(2**64, 2.0**64, "Equal", id="beyond-64-bits-float-equal"),
        pytest.param(2**64 + 1, 2.0**64, "Greater", id="beyond-64-bits-float"),
        pytest.param(2**64 + 1, Decimal(2**64 + 2), "Less", id="beyond-64-bits-decimal"),
        pytest.param(Decimal("0.1"), Fraction(1, 10), "Equal", id="decimal-fraction"),
        pytest.param(Decimal("1e400"), 10**400 + 1, "Less", id="decimal-beyond-double-huge-int"),
        pytest.param(Decimal("NaN"), 2**64 + 1, "Equal", id="decimal-nan-big-int"),
        pytest.param(NAN, 1, "Equal", id="nan-int"),
        pytest.param(1.5, NAN, "Equal", id="float-nan"),
        pytest.param(NAN, NAN, "Equal", id="nan-nan"),
        pytest.param(-0.0, 0.0, "Equal", id="negative-zero"),
        pytest.param(0, -0.0, "Equal", id="int-zero-negative-zero"),
        pytest.param(-math.inf, -1e308, "Less", id="minus-inf"),
        pytest.param(math.inf, 2**63 - 1, "Greater", id="inf-int"),
        pytest.param("B", "a", "Less", id="upper-before-lower"),
        pytest.param("a", "ab", "Less", id="prefix-first"),
        pytest.param("", "a", "Less", id="empty-text-first"),
        pytest.param("z", "é", "Less", id="z-before-e-acute"),
        pytest.param("\U0001F600", "\uffff", "Greater", id="code-points-not-utf16"),
        pytest.param("a\x00", "a", "Greater", id="nul-byte-counts"),
        pytest.param("abcdefgh\x00", "abcdefgh", "Greater", id="nul-after-8-bytes"),
        pytest.param("abcdefghi", "abcdefghj", "Less", id="differs-after-8-bytes"),
        pytest.param(5, "5", "Equal", id="int-text"),
        pytest.param(2.5, "x", "Equal", id="float-text"),
        pytest.param("x", 2.5, "Equal", id="text-float"),
        pytest.param((1, 2), (1, 3), "Less", id="tuples"),
        pytest.param((1, 3), (1, 2), "Greater", id="tuples-reversed"),
        pytest.param((1,), 1, "Equal", id="tuple-int-unorderable"),
        pytest.param(b"a", b"b", "Less", id="bytes"),
        pytest.param(b"a", "b", "Equal", id="bytes-text"),
        pytest.param(10**400, 1, "Greater", id="huge-int-object-int"),
        pytest.param(-(10**400), -1e308, "Less", id="huge-negative-object-float"),
        pytest.param(10**400, math.inf, "Less", id="huge-int-below-inf"),
        pytest.param("\ud800", "a", "Greater", id="lone-surrogate-object-text"),
        pytest.param("\ud800", "\U0001F600", "Less", id="lone-surrogate-by-code-point"),
        pytest.param(Answers(TypeError("x"), True), 1, "Equal", id="lt-raises"),
        pytest.param(Answers(False, KeyError("x")), "s", "Equal", id="gt-raises"),
        pytest.param(Answers(FalseyRaising(), True), 1, "Equal", id="lt-truth-raises"),
        pytest.param(Answers(True, True), 1, "Less", id="both-true"),
        pytest.param(Answers(False, True), 1, "Greater", id="only-gt"),
        pytest.param(Answers(0, []), 1, "Equal", id="falsy-answers"),
        pytest.param(Answers(False, False), Answers(True, True), "Equal", id="left-decides"),
    ],
)
def test_cell_comparison(a, b, expected):
    assert observed(a, b) == expected
    if not isinstance(a, Answers) and not isinstance(b, Answers):
        assert compare_cells(classify(a), classify(b)) == {"Less": -1, "Equal": 0, "Greater": 1}[expected]


# ---------------------------------------------------------------------------
# Classification


class IndexRaises:
    def __index__(self):
        raise ValueError("no index")

    def __gt__(self, other):
        return True

    def __lt__(self, other):
        return False


class FloatRaises(IndexRaises):
    def __index__(self):
        raise AttributeError("no index")

    def __float__(self):
        raise ArithmeticError("no float")


class IndexAndFloat:
    def __index__(self):
        return 2**53 + 1

    def __float__(self):
        return 0.0


class IndexMinusOne:
    def __index__(self):
        return -1


class IndexNotInt:
    def __index__(self):
        return "3"

    def __float__(self):
        return 0.5


class TextWithIndex(str):
    def __index__(self):
        return 3


class TextWithFloat(str):
    def __float__(self):
        return 0.5


class FloatWithIndex(float):
    def __index__(self):
        return 7


class PlainText(str):
    pass


class Colour(enum.IntEnum):
    RED = 2


@pytest.mark.parametrize(
    "value, probe, expected",
    [
        pytest.param(True, 1, "Equal", id="True-is-1"),
        pytest.param(True, 2, "Less", id="True-below-2"),
        pytest.param(False, -0.0, "Equal", id="False-is-0"),
        pytest.param(1.0, 1, "Equal", id="float-one"),
        pytest.param(-1, -1.0, "Equal", id="minus-one"),
        pytest.param(-1, -2, "Greater", id="minus-one-is-a-number"),
        pytest.param(-1.0, MISSING, "Greater", id="minus-one-float-not-none"),
        pytest.param(Colour.RED, 3, "Less", id="int-subclass"),
        pytest.param(IndexMinusOne(), -2, "Greater", id="index-gives-minus-one"),
        pytest.param(IndexMinusOne(), -1.0, "Equal", id="index-minus-one-is-not-an-error"),
        pytest.param(numpy.int64(2**53 + 1), 2**53, "Greater", id="index-gives-exact-int"),
        pytest.param(IndexAndFloat(), 2**53, "Greater", id="index-before-float"),
        pytest.param(FloatWithIndex(0.5), 6, "Greater", id="float-subclass-with-index-is-int"),
        pytest.param(numpy.float64(0.1), 0.1, "Equal", id="float-subclass"),
        pytest.param(2**63, 2.0**63, "Equal", id="2**63-float"),
        pytest.param(2**63, 2**63 - 1, "Greater", id="2**63-exact"),
        pytest.param(-(2**63) - 1, -(2**63), "Less", id="below-int64-exact"),
        pytest.param(numpy.uint64(2**64 - 1), 2**64 - 2, "Greater", id="uint64-exact"),
        pytest.param(10**400, 1e308, "Greater", id="10**400-object"),
        pytest.param(Decimal("0.1"), 0.1, "Less", id="decimal-exact-against-float"),
        pytest.param(Fraction(1, 10), 0.1, "Less", id="fraction-exact-against-float"),
        pytest.param(Decimal("0.5"), 0.5, "Equal", id="decimal-equal-float"),
        pytest.param(Fraction(2**64 + 1), 2**64, "Greater", id="fraction-exact-against-int"),
        pytest.param(Decimal("2"), "x", "Equal", id="decimal-text"),
        pytest.param(Decimal("NaN"), 1, "Equal", id="decimal-nan"),
        pytest.param(FloatOnly(), 1, "Less", id="float-only"),
        pytest.param(IndexNotInt(), 1, "Less", id="index-not-int-then-float"),
        pytest.param(IndexRaises(), 10**6, "Greater", id="index-raises-object"),
        pytest.param(FloatRaises(), 10**6, "Greater", id="float-raises-object"),
        pytest.param("10", "9", "Less", id="numeric-text-stays-text"),
        pytest.param("10", 9, "Equal", id="numeric-text-vs-int"),
        pytest.param(PlainText("b"), "a", "Greater", id="str-subclass-text"),
        pytest.param(TextWithIndex("zz"), "a", "Equal", id="str-subclass-with-index-not-text"),
        pytest.param(TextWithIndex("zz"), 2, "Greater", id="str-subclass-with-index-number"),
        pytest.param(TextWithFloat("zz"), 1, "Less", id="str-subclass-with-float-number"),
    ],
)
def test_classification(value, probe, expected):
    assert observed(value, probe) == expected
    assert compare_cells(classify(value), classify(probe)) == {"Less": -1, "Equal": 0, "Greater": 1}[expected]


def test_defaultdict_gets_its_default_and_keeps_the_key():
    counted = defaultdict(int)
    items = [{"a": 1}, counted, {"a": -1}]
    assert positions(multikeysort(items, ["a"]), items) == [2, 1, 0]
    assert counted == {"a": 0}


def test_duplicate_columns_are_looked_up_twice():
    keys = []

    class Recording(dict):
        def __getitem__(self, key):
            keys.append(key)
            return super().__getitem__(key)

    items = [Recording(age=2), Recording(age=1)]
    assert positions(multikeysort(items, ["age", "-age"]), items) == [1, 0]
    assert keys == ["age"] * 4
    assert all(type(key) is str for key in keys)
    # A new key for every item and column (the list keeps them all alive).
    assert len({id(key) for key in keys}) == 4


# ---------------------------------------------------------------------------
# Row order


@pytest.mark.parametrize(
    "values, columns, expected",
    [
        pytest.param([2, 1, 2], ["v"], [1, 0, 2], id="ties-ascending"),
        pytest.param([2, 1, 2], ["-v"], [0, 2, 1], id="ties-descending"),
        pytest.param([MISSING, 3, NAN, 1], ["v"], [0, 1, 2, 3], id="nan-blocks-the-one"),
        pytest.param([3, "x", 1], ["v"], [0, 1, 2], id="text-blocks-the-one"),
        pytest.param([3, "x", 1], ["-v"], [0, 1, 2], id="text-blocks-descending"),
        pytest.param([MISSING, 2, None, 1], ["-v"], [1, 3, 0, 2], id="none-last-descending"),
    ],
)
def test_insertion_examples(values, columns, expected):
    assert sorted_positions(values, columns) == expected


def test_ties_keep_input_order_in_every_direction():
    items = [{"a": i % 3, "b": i % 2, "id": i} for i in range(60)]
    for columns in (["a", "b"], ["-a", "b"], ["a", "-b"], ["-a", "-b"]):
        result = multikeysort(items, columns)
        signs = [-1 if c.startswith("-") else 1 for c in columns]
        expected = sorted(items, key=lambda d: (signs[0] * d["a"], signs[1] * d["b"]))
        assert [d["id"] for d in result] == [d["id"] for d in expected]


class Cyclic:
    """Rock, paper, scissors: every value beats the one before it."""

    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        if not isinstance(other, Cyclic):
            return NotImplemented
        return (other.v - self.v) % 3 == 1

    def __gt__(self, other):
        if not isinstance(other, Cyclic):
            return NotImplemented
        return (self.v - other.v) % 3 == 1

    def __repr__(self):
        return f"Cyclic({self.v})"


def test_contradicting_objects_leave_the_insertion_order():
    values = [Cyclic(v) for v in (0, 1, 2, 2, 0, 1, 1, 0, 2, 0, 1, 2, 2, 1, 0, 0, 1, 2, 1, 0)]
    items = [{"v": v} for v in values]
    for columns in (["v"], ["-v"]):
        assert positions(multikeysort(items, columns), items) == model_order(items, columns)


class HostileKey(str):
    """A str subclass key whose own hash must not be called once armed."""

    armed = False

    def __hash__(self):
        assert not HostileKey.armed, "key hashed by user code"
        return str.__hash__(self)


@pytest.mark.parametrize("absent", [0, 1, 1000])
def test_census_among_many_absent_column_names(absent):
    items = [{f"k{j}": (i * j) % 7 for j in range(10)} for i in range(60)]
    items[30] = {HostileKey("late"): 1, **items[30]}
    columns = [f"absent{j}" for j in range(absent)] + ["k3", "-k5", "late", "k3"]
    expected = model_order(items, columns)
    HostileKey.armed = True
    try:
        # Exact dicts find the key by str's own hash, which the census uses too.
        assert positions(multikeysort(items, columns), items) == expected
    finally:
        HostileKey.armed = False


# ---------------------------------------------------------------------------
# Long texts: every size a text cell can take (kept in the cell, referenced
# outside it, longer than any buffer the call might copy it into)

TEXT_SIZES = [8, 9, 4095, 16383, 16384, 16385, 65535, 65536, 65537, 200_000]


@pytest.mark.parametrize("size", TEXT_SIZES)
def test_long_texts_order_by_every_byte(size):
    texts = ["b" * size, "a" * size, "a" * (size - 1) + "c", "a" * (size - 1), "é" * (size // 2)]
    items = [{"t": t} for t in texts]
    assert [d["t"] for d in multikeysort(items, "t")] == sorted(texts)
    assert [d["t"] for d in multikeysort(items, "-t")] == sorted(texts, reverse=True)


class SeesText:
    """Compares with a text and records which text it was given."""

    seen = []

    def __lt__(self, other):
        SeesText.seen.append(other)
        return NotImplemented

    __gt__ = __lt__


@pytest.mark.parametrize("size", TEXT_SIZES)
def test_long_text_reaches_user_code_intact(size):
    text = "x" * (size - 1) + "é"
    SeesText.seen = []
    multikeysort([{"t": text}, {"t": SeesText()}, {"t": text[::-1]}], "t")
    assert set(SeesText.seen) <= {text, text[::-1]} and SeesText.seen


# ---------------------------------------------------------------------------
# Differential: the model against the module on random data

NAMES = ["a", "b", "c"]
COLUMNS = st.lists(
    st.tuples(st.sampled_from(NAMES + ["z"]), st.booleans()).map(
        lambda c: ("-" if c[1] else "") + c[0]
    ),
    min_size=1,
    max_size=4,
)
TEXT = st.text(alphabet=st.sampled_from("aB\x00é\uffff\U0001F600"), max_size=12)
# Texts past every size boundary of a text cell, sharing long prefixes (the
# longest sizes are left to the test above: they only make the model slow).
LONG_TEXT = st.builds(
    lambda size, fill, tail: fill * size + tail,
    st.sampled_from([size for size in TEXT_SIZES if size <= 65537]),
    st.sampled_from("aé"),
    TEXT,
)
OPTIONAL = st.sampled_from([MISSING, None])

# Values of one column kind whose comparisons form a total preorder.
CONSISTENT = {
    "int": st.one_of(OPTIONAL, st.booleans(), st.integers(-3, 3), st.integers(-(2**63), 2**63 - 1)),
    "real": st.one_of(
        OPTIONAL,
        st.floats(allow_nan=False),
        st.sampled_from([0.0, -0.0, 1, 1.0, -1]),
        st.integers(-(2**53), 2**53),
        st.integers(2**64, 2**70),
        st.integers(2**53 - 3, 2**53 + 3),
        st.integers(2**63 - 2, 2**64 + 2).flatmap(lambda n: st.sampled_from([n, float(n), -n, -float(n)])),
        st.decimals(allow_nan=False, places=3).filter(lambda d: d.is_finite()),
        st.fractions(max_denominator=10**20),
        st.sampled_from([Decimal("0.1"), Fraction(1, 10), 0.1, Decimal(2**64 + 1)]),
    ),
    "text": st.one_of(OPTIONAL, TEXT, LONG_TEXT, st.sampled_from(["", "a", "aaaaaaaaaB", "aaaaaaaaa"])),
    "tuples": st.one_of(OPTIONAL, st.tuples(st.integers(0, 3), st.integers(0, 3))),
    "huge": st.one_of(OPTIONAL, st.integers(10**400, 10**400 + 3), st.integers(-(10**400) - 3, -(10**400))),
}

ANY_VALUE = st.one_of(
    *CONSISTENT.values(),
    st.sampled_from([NAN, math.inf, "x", "1", 10**400, (1, 2), b"b", "\ud800"]),
    st.builds(Cyclic, st.integers(0, 2)),
)


def rows_of(draw, size, value_for):
    items = []
    for _ in range(size):
        row = {}
        for name in NAMES:
            value = draw(value_for[name])
            if value is not MISSING:
                row[name] = value
        items.append(row)
    return items


@st.composite
def consistent_case(draw):
    value_for = {name: CONSISTENT[draw(st.sampled_from(sorted(CONSISTENT)))] for name in NAMES}
    return rows_of(draw, draw(st.integers(0, 200)), value_for), draw(COLUMNS)


@st.composite
def any_case(draw):
    items = rows_of(draw, draw(st.integers(0, 20)), {name: ANY_VALUE for name in NAMES})
    for k in draw(st.sets(st.integers(0, max(len(items) - 1, 0)), max_size=2)):
        if items:
            items[k] = draw(st.sampled_from([None, 5, [1]]))
    return items, draw(COLUMNS)


def check_against_model(items, columns):
    """By identity: the non-dictionary items may repeat (None, small ints)."""
    original = list(items)
    expected = [items[k] for k in model_order(items, columns)]
    result = multikeysort(items, columns)
    assert same_objects(result, expected)
    assert same_objects(items, original)
    assert multikeysort(items, columns, inplace=True) is None
    assert same_objects(items, expected)


@settings(deadline=None, max_examples=300)
@given(consistent_case())
def test_matches_model_on_consistent_data(case):
    check_against_model(*case)


@settings(deadline=None, max_examples=300)
@given(any_case())
def test_matches_insertion_model_on_any_data(case):
    check_against_model(*case)


# ---------------------------------------------------------------------------
# Texts as people write them: runs of rows that the leading bytes leave tied
# (a shared first name, user part, directory) are ordered by later bytes,
# several bytes at a time; Python's own sort of the same rows is the oracle.

# Every kind of str: ASCII, latin-1, two-byte and four-byte code points, NUL.
TIE_LETTERS = ["a", "b", "\x00", "é", "ÿ", "Ł", "\uffff", "😀", "\U0010ffff", "/"]
TIE_STEMS = [
    "",
    "James Smith ",
    "Zoë Müller ",
    "Łukasz ",
    "mary.jones",
    "https://www.example.com/report/",
    "/home/user/projects/notes/scan_",
    "seven7-",
    "eight8--",
    "p" * 300,
]


def tie_text(rng):
    if rng.random() < 0.1:  # prefixes of one long text: many levels deep
        return "q" * rng.randrange(700)
    if rng.random() < 0.1:  # a text and the same text with NULs after it
        nuls = rng.randrange(13)
        return "nul" + "\x00" * nuls + ("x" if nuls == 9 else "")
    tail = "".join(rng.choice(TIE_LETTERS) for _ in range(rng.randrange(16)))
    return rng.choice(TIE_STEMS) + tail


def tie_rows(size, seed):
    rng = random.Random(seed)
    rows = []
    for _ in range(size):
        row = {"n": rng.randrange(3)}
        if rng.random() < 0.95:
            row["t"] = tie_text(rng) if rng.random() < 0.97 else None
        rows.append(row)
    return rows


def python_order(rows, columns):
    """The stable order by the columns, a pass per column from the last."""
    order = list(rows)
    for column in reversed(columns):
        name = column.lstrip("-")

        def key(row, name=name):
            value = row.get(name)
            return (0, "") if value is None else (1, value)

        order.sort(key=key, reverse=column.startswith("-"))
    return order


@pytest.mark.parametrize("size", [21, 300, 5_000, 40_000])
@pytest.mark.parametrize(
    "columns", [["t"], ["-t"], ["t", "-n"], ["-t", "n"], ["-n", "t"], ["n", "-t"]], ids=str
)
def test_texts_sharing_prefixes_match_python_sort(size, columns):
    rows = tie_rows(size, seed=size)
    assert same_objects(multikeysort(rows, columns), python_order(rows, columns))
