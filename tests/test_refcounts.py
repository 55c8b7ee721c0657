"""Reference counts and allocated memory around every entry point.

Each case is one call of `parse` or `multikeysort` together with every
object it is handed: the argument objects, the items, the keys and values
of the dictionaries, the column strings, the objects raised or compared by
user code. A call, whatever way it ends, must give back exactly the
references it took, and a thousand calls must not leave memory behind.
The control tests at the end show that the same checks catch a call that
keeps one reference, or one object, per call.

test_multikeysort_adversarial.py already checks the counts of a single call
in its hostile scenarios; here every case is repeated, the exceptions that
user code raises and the native code swallows are watched too, and the
argument errors and `parse` are covered.
"""

import gc
import sys
from collections import defaultdict

import numpy
import pytest

from _vesk import multikeysort, parse
from helpers import FloatOnly, Ranked, Text

REPEAT = 10
LOOPS = 1000
# Allocated blocks that 1,000 calls may add without there being a leak:
# free lists and caches of the interpreter settle within the first calls
# (seen: up to about 110, on 3.11 and 3.13, in calls whose comparisons run
# Python code), while keeping one object per call adds at least LOOPS
# blocks; the control tests below check that such a leak is still seen.
BLOCK_NOISE = 250


def fresh(text):
    """A str object of its own, never an interned or cached one."""
    return "".join(list(text))


def outcome(call):
    """None when the call returns, else the name of the raised type."""
    try:
        result = call()
    except BaseException as error:  # noqa: B036 - NativePanicError is a BaseException
        return type(error).__name__
    del result
    return None


# From 3.14 the interpreter tells which objects are immortal (None, small
# integers, interned texts, NumPy's booleans on 3.14): their counts never move.
is_immortal = getattr(sys, "_is_immortal", lambda x: False)


def shared(x):
    """Objects the interpreter itself hands out everywhere (None, booleans,
    small integers, one-character texts), and immortal ones: their counts
    move with any code that runs, or not at all, so they tell nothing about
    the call."""
    return (
        is_immortal(x)
        or x is None
        or type(x) is bool
        or (type(x) is int and -5 <= x <= 256)
        or (type(x) is str and len(x) <= 1)
        or (type(x) is tuple and not x)
    )


def reference_changes(call, watched, repeat=REPEAT):
    """Runs `call` `repeat` times after a warm-up call and returns, for each
    watched object whose count moved, its position and the change."""
    positions = [k for k, x in enumerate(watched) if not shared(x)]
    outcome(call)  # interned names, the panic type, UTF-8 caches
    # Swallowed exceptions leave cycles (traceback, frame, locals) that hold
    # watched objects until a collection, which could otherwise fall inside
    # the measured runs and show as a count that drops.
    gc.collect()
    before = [sys.getrefcount(watched[k]) for k in positions]
    for _ in range(repeat):
        outcome(call)
    gc.collect()
    after = [sys.getrefcount(watched[k]) for k in positions]
    return {k: a - b for k, a, b in zip(positions, after, before) if a != b}


def block_growth(call, loops=LOOPS):
    """Allocated blocks left behind by `loops` calls, after a warm-up (3.13
    fills caches of its own during the first hundred failing calls)."""
    for _ in range(200):
        outcome(call)
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(loops):
        outcome(call)
    gc.collect()
    return sys.getallocatedblocks() - before


def assert_no_leak(call, watched):
    assert reference_changes(call, watched) == {}
    assert block_growth(call) <= BLOCK_NOISE


# ---------------------------------------------------------------------------
# User code: everything it raises carries a watched payload, so a raised
# exception that is fetched but never released shows up as a count that
# grows, and the exception classes themselves are watched as well.


class Swallowed(Exception):
    """Raised by user code whose failure the sort swallows."""


class Payload:
    """The argument of every raised exception; watched."""


PAYLOAD = Payload()


def fail(*args):
    raise Swallowed(PAYLOAD)


def fail_type(*args):
    raise TypeError(PAYLOAD)


class RaisesOnCompare:
    __lt__ = __gt__ = fail


class Answer:
    __bool__ = fail


ANSWER = Answer()


class AnswersUnbool:
    """Comparisons return an object whose truth test raises."""

    def __lt__(self, other):
        return ANSWER

    __gt__ = __lt__


class RaisingLookup(dict):
    __getitem__ = fail


class RaisingMissing(dict):
    __missing__ = fail


class RaisingIndex:
    __index__ = fail


class RaisingFloat:
    __float__ = fail


class IndexOnly:
    def __index__(self):
        return 12


def numpy_like(name, **namespace):
    return type(name, (), {"__module__": "numpy", **namespace})()


def plain_values():
    return [
        (1, 2), fresh("a long text of many bytes, well past any short form"), 2.5,
        10**400, 2**63, -7, True, float("nan"), None, fresh("é"), fresh("x\x00y"),
        Ranked(3), Ranked(1), FloatOnly(), IndexOnly(), fresh("10"),
    ]


# ---------------------------------------------------------------------------
# The cases. Each builds fresh objects, returns (call, watched, expected
# outcome), and keeps every object it hands to the call in `watched`.


def dict_parts(items):
    """Every dictionary of `items` with its keys and values."""
    parts = []
    for item in items:
        parts.append(item)
        if isinstance(item, dict):
            for key, value in dict.items(item):
                parts += [key, value]
    return parts


def sort_case(values, columns, inplace, *, extra_items=(), watched_extra=()):
    key_v, key_w = fresh("value"), fresh("weight")
    items = [dict([(key_v, v), (key_w, 10**6 + k % 3)]) for k, v in enumerate(values * 2)]
    items += list(extra_items)
    column_objects = [fresh(c) for c in columns]
    call = lambda: multikeysort(items, column_objects, inplace)  # noqa: E731
    watched = [items, column_objects, *column_objects, key_v, key_w, *dict_parts(items)]
    return call, watched + list(watched_extra)


def case_sorted(inplace):
    return (*sort_case(plain_values(), ["-value", "weight", "absent"], inplace), None)


def case_swallowed_lookups(inplace):
    # Keys of their own: a "value" written in the source is the interned
    # str that the rest of the process shares, so its count moves anyway.
    extra = [RaisingLookup({fresh("value"): 1}), RaisingMissing(), RaisingLookup(),
             {fresh("value"): RaisingIndex()}, {fresh("value"): RaisingFloat()}]
    call, watched = sort_case(plain_values(), ["value", "-weight"], inplace, extra_items=extra,
                              watched_extra=[PAYLOAD, Swallowed, RaisingIndex, RaisingFloat])
    return call, watched, None


def case_swallowed_comparisons(inplace):
    # 25 items: insertion sort below 21 rows, the merge sort above.
    values = [RaisesOnCompare(), AnswersUnbool(), 3, fresh("text"), Ranked(2)] * 5
    call, watched = sort_case(values, ["value", "weight"], inplace,
                              watched_extra=[PAYLOAD, ANSWER, Swallowed, RaisesOnCompare])
    return call, watched, None


class ShortensOnCompare:
    """Pops the last item of `target` at its first comparison of each call."""

    def __init__(self):
        self.target = None
        self.popped = []

    def __lt__(self, other):
        if self.target:
            self.popped.append(self.target.pop())
            self.target = None
        return False

    __gt__ = __lt__


def case_shortened_during_sort(inplace):
    """The sorted positions no longer all exist when they are gathered."""
    shortens = ShortensOnCompare()
    key, column = fresh("value"), fresh("value")
    full = [{key: shortens if i == 2 else 10**6 + i} for i in range(30)]
    items = []

    def call():
        items[:] = full
        shortens.target = items
        try:
            return multikeysort(items, [column], inplace)
        finally:
            shortens.popped.clear()

    return call, [items, column, shortens, *dict_parts(full)], "NativePanicError"


class ShortensOnLookup(dict):
    """Pops the last item of `target` when it is looked up."""

    target = None

    def __getitem__(self, key):
        if self.target:
            self.target.pop()
        return 0


def case_shortened_during_extraction(inplace):
    key, column = fresh("value"), fresh("value")
    shortens = ShortensOnLookup({key: 1})
    full = [{key: 10**6 + 3}, shortens, {key: 10**6 + 2}, {key: 10**6 + 1}]
    items = []

    def call():
        items[:] = full
        shortens.target = items
        return multikeysort(items, [column], inplace)

    return call, [items, column, *dict_parts(full)], "IndexError"


def case_nested_panic(inplace):
    """A comparison makes a nested call that fails internally; the outer
    call resumes the failure and releases everything it holds."""
    shortens = ShortensOnCompare()
    inner_items = [{"v": shortens}, {"v": 1}, {"v": 0}]

    class NestedPanic:
        def __lt__(self, other):
            inner = list(inner_items)
            shortens.target = inner
            try:
                multikeysort(inner, ["v"])
            finally:
                shortens.popped.clear()

        __gt__ = __lt__

    values = [NestedPanic(), 1, 2, fresh("t")]
    call, watched = sort_case(values, ["value"], inplace,
                              watched_extra=[shortens, *dict_parts(inner_items)])
    return call, watched, "NativePanicError"


class Abandons(BaseException):
    """Raised by user code: not an error, so it abandons the call."""


def abandon(*args):
    raise Abandons(PAYLOAD)


class AbandonsOnCompare:
    __lt__ = __gt__ = abandon


class AbandonsOnLookup(dict):
    __getitem__ = abandon


def case_abandoned(inplace):
    """User code raises something that is not an error, once every value has
    been read (in a comparison) or while values are read (in a lookup)."""
    values = [AbandonsOnCompare(), 3, fresh("text"), Ranked(2)] * 6
    call, watched = sort_case(values, ["value", "-weight"], inplace,
                              extra_items=[AbandonsOnLookup({fresh("value"): 1})],
                              watched_extra=[PAYLOAD, Abandons, AbandonsOnCompare])
    return call, watched, "Abandons"


def case_columns(kind):
    """Column arguments of every shape; none of them is an error."""
    class Names:
        """A sequence whose iteration raises after the first name."""

        def __len__(self):
            return 3

        def __getitem__(self, k):
            if k == 0:
                return name
            fail()

    name = fresh("-value")
    columns = {
        "text": name,
        "text-subclass": Text("value"),
        "list-with-others": [name, 5, None, fresh("\ud800"), fresh("weight")],
        "tuple": (name, fresh("weight")),
        "tuple-voided": (name, 5),
        "lone-surrogate": fresh("\ud800"),
        "set": {name},
        "sequence-raising": Names(),
        "none": None,
        "number": 123456789,
    }[kind]
    call, watched = sort_case([10**6 + 3, 10**6 + 1, fresh("ab")], [], False, watched_extra=[name, columns])
    items = watched[0]
    return (lambda: multikeysort(items, columns)), watched + [PAYLOAD], None


def case_multikeysort_argument(kind):
    items = [{fresh("a"): 1}, {fresh("a"): 0}]
    columns = [fresh("a")]
    arguments = {
        "items-tuple": ((tuple(items), columns), {}),
        "items-dict": ((items[0], columns), {}),
        "inplace-int": ((items, columns, 1), {}),
        "inplace-none": ((items, columns, None), {}),
        "inplace-text": ((items, columns, fresh("yes")), {}),
        "inplace-numpy-true": ((items, columns, numpy.True_), {}),
        "inplace-numpy-false": ((items, columns, numpy.bool_(False)), {}),
        "inplace-numpy-no-truth-slot": ((items, columns, numpy_like("bool_")), {}),
        "inplace-numpy-truth-raises": ((items, columns, numpy_like("bool_", __bool__=fail)), {}),
        "inplace-numpy-truth-type-error": (
            (items, columns, numpy_like("bool", __bool__=fail_type)), {}),
        "missing-columns": ((items,), {}),
        "too-many": ((items, columns, False, 1), {}),
        "twice": ((items, columns, True), {"inplace": False}),
        "unknown-keyword": ((items, columns), {"key": len}),
        "keywords": ((), {"columns": columns, "items": items, "inplace": True}),
    }
    args, kwargs = arguments[kind]
    expected = {
        "inplace-numpy-true": None, "inplace-numpy-false": None, "keywords": None,
        "inplace-numpy-truth-raises": "Swallowed",
    }.get(kind, "TypeError")
    watched = [*args, *kwargs.values(), *kwargs.keys(), *columns, *dict_parts(items), PAYLOAD]
    return (lambda: multikeysort(*args, **kwargs)), watched, expected


def case_parse(kind):
    text = {
        "int": fresh("1,200m"),
        "float": fresh("$1,234.56"),
        "huge-float": fresh("1" * 400 + ".5"),
        "none": fresh("abc"),
        "empty": fresh(""),
        "long-digits": fresh("9" * 40),
        "non-ascii": fresh("−5 € 12 ٣"),
        "subclass": Text("(12)"),
    }.get(kind)
    if text is not None:
        return (lambda: parse(text)), [text], None
    failing = {
        "int-argument": ((12345,), {}, "TypeError"),
        "bytes-argument": ((b"12",), {}, "TypeError"),
        "lone-surrogate": ((fresh("1\ud8002"),), {}, "UnicodeEncodeError"),
        "missing": ((), {}, "TypeError"),
        "too-many": ((fresh("1"), fresh("2")), {}, "TypeError"),
        "twice": ((fresh("1"),), {"s": fresh("2")}, "TypeError"),
        "unknown-keyword": ((), {"t": fresh("1")}, "TypeError"),
        "keyword": ((), {"s": fresh("7")}, None),
    }
    args, kwargs, expected = failing[kind]
    return (lambda: parse(*args, **kwargs)), [*args, *kwargs.values(), *kwargs.keys()], expected


INPLACE = pytest.mark.parametrize("inplace", [False, True], ids=["copy", "inplace"])


@INPLACE
@pytest.mark.parametrize(
    "make",
    [case_sorted, case_swallowed_lookups, case_swallowed_comparisons,
     case_shortened_during_sort, case_shortened_during_extraction, case_nested_panic,
     case_abandoned],
    ids=lambda f: f.__name__.removeprefix("case_"),
)
def test_multikeysort_gives_back_every_reference(make, inplace, capfd):
    call, watched, expected = make(inplace)
    assert outcome(call) == expected
    assert_no_leak(call, watched)


@pytest.mark.parametrize(
    "kind",
    ["text", "text-subclass", "list-with-others", "tuple", "tuple-voided", "lone-surrogate",
     "set", "sequence-raising", "none", "number"],
)
def test_every_kind_of_columns_gives_back_every_reference(kind):
    call, watched, expected = case_columns(kind)
    assert outcome(call) == expected
    assert_no_leak(call, watched)


@pytest.mark.parametrize(
    "kind",
    ["items-tuple", "items-dict", "inplace-int", "inplace-none", "inplace-text",
     "inplace-numpy-true", "inplace-numpy-false", "inplace-numpy-no-truth-slot",
     "inplace-numpy-truth-raises", "inplace-numpy-truth-type-error", "missing-columns",
     "too-many", "twice", "unknown-keyword", "keywords"],
)
def test_multikeysort_arguments_give_back_every_reference(kind):
    call, watched, expected = case_multikeysort_argument(kind)
    assert outcome(call) == expected
    assert_no_leak(call, watched)


@pytest.mark.parametrize(
    "kind",
    ["int", "float", "huge-float", "none", "empty", "long-digits", "non-ascii", "subclass",
     "int-argument", "bytes-argument", "lone-surrogate", "missing", "too-many", "twice",
     "unknown-keyword", "keyword"],
)
def test_parse_gives_back_every_reference(kind):
    call, watched, expected = case_parse(kind)
    assert outcome(call) == expected
    assert_no_leak(call, watched)


def test_defaultdict_keeps_only_the_inserted_key():
    """The one lookup that changes an item: the missing key is inserted, so
    the dictionary gains one key and one value, and nothing else moves."""
    item = defaultdict(int)
    items = [{fresh("a"): 2}, item]
    column = fresh("a")
    result = multikeysort(items, [column])
    assert result == [item, items[0]] and dict(item) == {"a": 0}
    inserted = next(iter(item))
    call = lambda: multikeysort(items, [column])  # noqa: E731
    assert_no_leak(call, [items, column, inserted, *dict_parts(items)])


def test_result_holds_one_reference_per_item():
    items = [{fresh("a"): k % 7} for k in range(50)]
    before = [sys.getrefcount(x) for x in items]
    result = multikeysort(items, ["a"])
    assert [sys.getrefcount(x) - 1 for x in items] == before
    del result
    assert [sys.getrefcount(x) for x in items] == before
    assert multikeysort(items, ["-a"], True) is None
    assert [sys.getrefcount(x) for x in items] == before


# ---------------------------------------------------------------------------
# Controls: the checks above would see a leak of one reference per call.


def test_control_one_reference_kept_per_call_is_seen():
    call, watched, _ = case_sorted(False)
    kept = []

    def leaky():
        kept.append(watched[0])  # one more reference to `items` per call
        return call()

    assert reference_changes(leaky, watched) == {0: REPEAT}
    with pytest.raises(AssertionError):
        assert_no_leak(leaky, watched)


def test_control_one_reference_kept_per_failing_call_is_seen():
    call, watched, expected = case_shortened_during_extraction(True)
    kept = []

    def leaky():
        kept.append(watched[1])  # one more reference to the column per call
        return call()

    assert outcome(leaky) == expected
    assert reference_changes(leaky, watched) == {1: REPEAT}


@pytest.mark.skipif(
    sys.getallocatedblocks() == 0,
    reason="blocks are only counted by the interpreter's own allocator (not PYTHONMALLOC=malloc)",
)
def test_control_one_object_kept_per_call_is_seen():
    call, _, _ = case_parse("float")
    kept = []
    assert block_growth(lambda: kept.append(call())) > LOOPS // 2
    assert block_growth(call) <= BLOCK_NOISE
    with pytest.raises(AssertionError):
        assert_no_leak(lambda: kept.append(call()), [])
