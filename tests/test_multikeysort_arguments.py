"""multikeysort(items, columns, inplace=False): binding, argument checks,
the reading of `columns`, and the shape of the result."""

import numpy
import pytest

from _vesk import multikeysort
from helpers import positions


def people():
    return [
        {"name": "c", "age": 30, "-x": 1, "": 2, "+price": 6},
        {"name": "a", "age": 20, "-x": 3, "": 1, "+price": 4},
        {"name": "b", "age": 30, "-x": 2, "": 3, "+price": 5},
    ]


# ---------------------------------------------------------------------------
# Binding (every message of it: tests/test_binding.py)


def test_keywords_in_any_order():
    items = people()
    result = multikeysort(columns=["name"], items=items, inplace=False)
    assert positions(result, items) == [1, 2, 0]


def test_failed_call_leaves_list_alone():
    items = people()
    before = list(items)
    with pytest.raises(TypeError):
        multikeysort(items, ["age"], "yes")
    assert items == before and all(a is b for a, b in zip(items, before))


# ---------------------------------------------------------------------------
# inplace


def _fake_numpy_type(name, **namespace):
    return type(name, (), {"__module__": "numpy", **namespace})


class _NumpyTypeError(TypeError):
    pass


@pytest.mark.parametrize(
    "inplace, expected",
    [
        (True, True),
        (False, False),
        (numpy.True_, True),
        (numpy.False_, False),
        (numpy.bool_(7), True),
        (_fake_numpy_type("bool_", __bool__=lambda self: True)(), True),
        (_fake_numpy_type("bool", __bool__=lambda self: False)(), False),
    ],
    ids=["True", "False", "numpy-True", "numpy-False", "numpy-bool-of-7", "fake-bool_", "fake-bool"],
)
def test_inplace_accepted(inplace, expected):
    items = people()
    original = list(items)
    result = multikeysort(items, "-age", inplace)
    if expected:
        assert result is None
        assert positions(items, original) == [0, 2, 1]
    else:
        assert positions(result, items) == [0, 2, 1]
        assert positions(items, original) == [0, 1, 2]


@pytest.mark.parametrize(
    "inplace, type_name",
    [
        (1, "int"),
        (0, "int"),
        (None, "NoneType"),
        ("yes", "str"),
        (1.0, "float"),
        (numpy.int64(1), "int64"),
        (numpy.array(True), "ndarray"),
        (type("bool_", (), {"__module__": "numpy.core", "__bool__": lambda self: True})(), "bool_"),
        (type("int_", (), {"__module__": "numpy", "__bool__": lambda self: True})(), "int_"),
    ],
    ids=["one", "zero", "None", "text", "float", "numpy-int64", "numpy-0d-array",
         "other-module", "other-numpy-name"],
)
def test_inplace_refused(inplace, type_name):
    items = people()
    with pytest.raises(TypeError) as excinfo:
        multikeysort(items, ["age"], inplace)
    assert str(excinfo.value) == (
        f"argument 'inplace': '{type_name}' object cannot be converted to 'PyBool'"
    )


def test_numpy_lookalike_without_truth_slot():
    fake = _fake_numpy_type("bool_")
    with pytest.raises(TypeError) as excinfo:
        multikeysort([], ["a"], fake())
    assert str(excinfo.value) == (
        "argument 'inplace': object of type '<class 'numpy.bool_'>' "
        "does not define a '__bool__' conversion"
    )


def test_numpy_lookalike_truth_raising_type_error_is_prefixed():
    cause = KeyError("why")

    def failing_bool(self):
        raise TypeError("no truth here") from cause

    with pytest.raises(TypeError) as excinfo:
        multikeysort([], ["a"], _fake_numpy_type("bool_", __bool__=failing_bool)())
    assert type(excinfo.value) is TypeError
    assert str(excinfo.value) == "argument 'inplace': no truth here"
    assert excinfo.value.__cause__ is cause


@pytest.mark.parametrize(
    "error",
    [ValueError("bad truth"), _NumpyTypeError("subclass of TypeError")],
    ids=["ValueError", "TypeError-subclass"],
)
def test_numpy_lookalike_other_errors_pass_unchanged(error):
    def failing_bool(self):
        raise error

    with pytest.raises(type(error)) as excinfo:
        multikeysort([], ["a"], _fake_numpy_type("bool_", __bool__=failing_bool)())
    assert excinfo.value is error
    assert str(excinfo.value) == str(error)


# ---------------------------------------------------------------------------
# columns


class TextSubclass(str):
    pass


class ListSubclass(list):
    pass


class Names:
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, names, fail_at=None):
        self.names, self.fail_at = names, fail_at

    def __len__(self):
        return len(self.names)

    def __getitem__(self, k):
        if k == self.fail_at:
            raise RuntimeError("broken sequence")
        return self.names[k]


UNSORTED = [0, 1, 2]


@pytest.mark.parametrize(
    "columns, expected",
    [
        ("age", [1, 0, 2]),
        ("-age", [0, 2, 1]),
        (TextSubclass("-age"), [0, 2, 1]),
        (["-age", "name"], [2, 0, 1]),
        (["age", 5, "name"], [1, 2, 0]),
        (["age", None, ["x"], b"name", "name"], [1, 2, 0]),
        (["\ud800", "name"], [1, 2, 0]),
        (ListSubclass(["-age", "name"]), [2, 0, 1]),
        (("age", "name"), [1, 2, 0]),
        ((TextSubclass("age"), "name"), [1, 2, 0]),
        (Names(["-age", "name"]), [2, 0, 1]),
        (("age", 5), UNSORTED),
        (("\ud800", "name"), UNSORTED),
        (Names(["-age", "name"], fail_at=1), UNSORTED),
        (b"age", UNSORTED),
        ({"age"}, UNSORTED),
        (frozenset(["age"]), UNSORTED),
        ({"age": 1}, UNSORTED),
        ((name for name in ["age"]), UNSORTED),
        (iter(["age"]), UNSORTED),
        (5, UNSORTED),
        ("\ud800", UNSORTED),
        ([], UNSORTED),
        ((), UNSORTED),
        (["missing"], UNSORTED),
        (["missing", "-age"], [0, 2, 1]),
        (["--x"], [1, 2, 0]),
        (["-x"], UNSORTED),
        (["-"], [2, 0, 1]),
        ([""], [1, 0, 2]),
        (["+price"], [1, 2, 0]),
        (["price"], UNSORTED),
        (["Age"], UNSORTED),
        ([" age"], UNSORTED),
    ],
    ids=[
        "str", "str-descending", "str-subclass", "list", "list-skips-number",
        "list-skips-non-text", "list-skips-lone-surrogate", "list-subclass", "tuple",
        "tuple-of-str-subclass", "custom-sequence", "tuple-with-number-is-void",
        "tuple-with-lone-surrogate-is-void", "sequence-raising-is-void", "bytes", "set",
        "frozenset", "dict", "generator", "iterator", "number", "lone-surrogate-str",
        "empty-list", "empty-tuple", "unknown-column", "unknown-column-dropped",
        "double-dash", "single-dash-only", "dash-alone-is-empty-key-descending", "empty-key",
        "plus-is-part-of-name", "plus-not-removed", "no-case-folding", "no-trimming",
    ],
)
def test_columns(columns, expected):
    items = people()
    result = multikeysort(items, columns)
    assert type(result) is list and result is not items
    assert positions(result, items) == expected


@pytest.mark.parametrize("inplace", [False, True], ids=["copy", "inplace"])
def test_none_columns_look_at_nothing(inplace):
    class Watched(dict):
        def __getitem__(self, key):
            raise AssertionError("looked up")

        def keys(self):
            raise AssertionError("keys read")

    items = [Watched(a=2), Watched(a=1)]
    original = list(items)
    result = multikeysort(items, None, inplace)
    if inplace:
        assert result is None
    else:
        assert type(result) is list and result is not items
        assert positions(result, items) == [0, 1]
    assert positions(items, original) == [0, 1]


def test_columns_no_dictionary_has_are_dropped_without_lookups():
    lookups = []

    class Mapping:
        def __init__(self, value):
            self.value = value

        def __getitem__(self, key):
            lookups.append(key)
            return self.value

    items = [Mapping(2), Mapping(1), {1: "a", (2,): "b"}]
    assert positions(multikeysort(items, ["a"]), items) == [0, 1, 2]
    assert multikeysort(items, ["a"], True) is None
    assert lookups == []


def test_dict_subclass_keys_method_is_not_used_for_the_census():
    class Keyed(dict):
        def keys(self):
            return ["b"]

    items = [Keyed(a=2, b=0), Keyed(a=1, b=0)]
    assert positions(multikeysort(items, ["a"]), items) == [1, 0]


# ---------------------------------------------------------------------------
# Results


@pytest.mark.parametrize("items_type", [list, ListSubclass], ids=["list", "list-subclass"])
def test_new_list_holds_the_same_objects(items_type):
    items = items_type(people())
    original = list(items)
    result = multikeysort(items, ["-age", "name"])
    assert type(result) is list and result is not items
    assert positions(result, original) == [2, 0, 1]
    assert positions(items, original) == [0, 1, 2]
    assert type(items) is items_type


@pytest.mark.parametrize(
    "columns",
    [["-age", "name"], None, ["missing"]],
    ids=["sorted", "none-columns", "no-column-left"],
)
def test_list_subclass_never_goes_through_its_own_methods(columns):
    calls = []

    class Recording(list):
        def __setitem__(self, k, v):
            calls.append("set")
            super().__setitem__(k, v)

        def __getitem__(self, k):
            calls.append("get")
            return super().__getitem__(k)

        def __len__(self):
            calls.append("len")
            return super().__len__()

        def __iter__(self):
            calls.append("iter")
            return super().__iter__()

    original = people()
    items = Recording(original)
    copy = multikeysort(items, columns)
    assert multikeysort(items, columns, inplace=True) is None
    assert calls == []
    expected = [2, 0, 1] if columns == ["-age", "name"] else [0, 1, 2]
    assert type(copy) is list and positions(copy, original) == expected
    assert positions(list.__iter__(items), original) == expected
    assert list.__len__(items) == 3


def test_in_place_rewrites_the_same_list():
    items = people() + ["not a dict", None]
    original = list(items)
    assert multikeysort(items, ["-age", "name"], inplace=True) is None
    assert len(items) == 5
    assert positions(items, original) == [2, 0, 1, 3, 4]


@pytest.mark.parametrize(
    "items, columns, expected",
    [
        ([], ["a"], []),
        ([{"a": 1}], ["a"], [0]),
        ([{"a": 1}], ["b"], [0]),
        ([{"a": 2}, {"a": 1}, {"b": 0}], ["a"], [2, 1, 0]),
        ([5, {"a": 2}, None, {"a": 1}, [1, 2]], ["a"], [0, 2, 4, 3, 1]),
        ([{"a": 2}, 5, {"a": 1}], ["-a"], [0, 2, 1]),
        ([{1: 2}, {2.5: 1}], ["1"], [0, 1]),
    ],
    ids=["empty", "one", "one-unknown-column", "missing-key-first",
         "non-dicts-get-none-cells", "non-dicts-last-descending", "numeric-keys-only"],
)
def test_small_and_mixed_lists(items, columns, expected):
    original = list(items)
    result = multikeysort(items, columns)
    assert type(result) is list and result is not items
    assert positions(result, original) == expected
    assert multikeysort(items, columns, inplace=True) is None
    assert positions(items, original) == expected
