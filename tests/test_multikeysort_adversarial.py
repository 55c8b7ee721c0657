"""multikeysort against hostile user code: lookups, conversions and
comparisons that raise, answer at random or call multikeysort again, and
internal failures coming back from nested calls. (User code that changes the
list: tests/test_concurrency.py; reference counts: tests/test_refcounts.py.)"""

import random
import sys

import pytest

from _vesk import multikeysort
from helpers import catch_panic, multiset, same_objects


class PopsOnCompare:
    """Moves the last item of `target` into `removed` at its first comparison."""

    def __init__(self, target):
        self.target = target
        self.removed = []

    def _pop(self, other):
        if not self.removed:
            self.removed.append(self.target.pop())
        return False

    __lt__ = __gt__ = _pop


def provoke_panic():
    """A multikeysort call that fails internally: its list shrinks while it
    is sorted, so a sorted position is gone when the result is gathered."""
    inner = []
    inner.extend({"v": PopsOnCompare(inner)} for _ in range(3))
    multikeysort(inner, ["v"])


def test_native_panic_error_type():
    error = catch_panic(provoke_panic)
    assert type(error).__name__ == "NativePanicError"
    assert issubclass(type(error), BaseException)
    assert not issubclass(type(error), Exception)
    assert str(error)


# ---------------------------------------------------------------------------
# User code that raises: swallowed, with a defined fallback


def raiser(exception_type):
    def hook(*args):
        raise exception_type("from user code")

    return hook


def hostile_items(hook, exception_type):
    """Two items whose natural order would swap them, with `hook` raising in
    the second, and the positions the fallback cell or result leads to."""
    fail = raiser(exception_type)
    if hook == "__getitem__":
        return [{"a": 1}, type("Lookup", (dict,), {"__getitem__": fail})(a=0)], [1, 0]
    if hook == "__missing__":
        return [{"a": 1}, type("Missing", (dict,), {"__missing__": fail})()], [1, 0]
    # The remaining hooks make an object cell, which is Equal to the integer.
    if hook == "__index__":
        value = type("Index", (), {"__index__": fail})()
    elif hook == "__float__":
        value = type("Float", (), {"__float__": fail})()
    elif hook == "__lt__":
        value = type("Less", (), {"__lt__": fail, "__gt__": fail})()
    else:
        answer = type("Answer", (), {"__bool__": fail})()
        value = type("Truth", (), {"__lt__": lambda s, o: answer, "__gt__": lambda s, o: answer})()
    return [{"a": 1}, {"a": value}], [0, 1]


HOOKS = ["__getitem__", "__missing__", "__index__", "__float__", "__lt__", "__bool__"]


class CustomExit(BaseException):
    pass


@pytest.mark.parametrize("exception_type", [ValueError, KeyError, TypeError, ArithmeticError],
                         ids=lambda t: t.__name__)
@pytest.mark.parametrize("hook", HOOKS)
def test_raising_user_code_is_swallowed(hook, exception_type):
    items, expected = hostile_items(hook, exception_type)
    watched = items + [v for d in items for v in dict.values(d)]
    before = [sys.getrefcount(x) for x in watched]
    result = multikeysort(items, ["a"])
    assert same_objects(result, [items[k] for k in expected])
    del result
    assert [sys.getrefcount(x) for x in watched] == before


@pytest.mark.parametrize(
    "exception_type", [KeyboardInterrupt, SystemExit, GeneratorExit, CustomExit],
    ids=lambda t: t.__name__,
)
@pytest.mark.parametrize("hook", HOOKS)
@pytest.mark.parametrize("inplace", [False, True], ids=["new-list", "inplace"])
def test_exceptions_that_are_not_errors_abandon_the_call(hook, exception_type, inplace):
    items, _ = hostile_items(hook, exception_type)
    # Enough rows that the sort itself compares through the interpreter.
    items = items + [{"a": k} for k in range(30, 0, -1)]
    original = list(items)
    # Small ints are shared with the rest of the process: not counted.
    watched = items + [v for d in items for v in dict.values(d) if not isinstance(v, int)]
    before = [sys.getrefcount(x) for x in watched]
    with pytest.raises(exception_type, match="from user code"):
        multikeysort(items, ["a"], inplace=inplace)
    assert same_objects(items, original)
    assert [sys.getrefcount(x) for x in watched] == before


class InterruptedColumns:
    """A sequence of column names whose reading is interrupted."""

    def __init__(self, where):
        self.where = where

    def __len__(self):
        if self.where == "__len__":
            raise KeyboardInterrupt("from user code")
        return 1

    def __getitem__(self, index):
        raise IndexError(index)

    def __iter__(self):
        if self.where == "__iter__":
            raise KeyboardInterrupt("from user code")
        yield "a"
        raise KeyboardInterrupt("from user code")


@pytest.mark.parametrize("where", ["__len__", "__iter__", "next"])
def test_exceptions_that_are_not_errors_abandon_reading_the_columns(where):
    items = [{"a": 2}, {"a": 1}]
    with pytest.raises(KeyboardInterrupt, match="from user code"):
        multikeysort(items, InterruptedColumns(where), inplace=True)
    assert items == [{"a": 2}, {"a": 1}]


# ---------------------------------------------------------------------------
# Answers at random: whatever the comparisons say, every item comes back once


class Fickle:
    def __init__(self, rng):
        self.rng = rng

    def __lt__(self, other):
        return self.rng.random() < 0.5

    __gt__ = __lt__


class FickleTruth:
    def __init__(self, rng):
        self.rng = rng

    def __bool__(self):
        if self.rng.random() < 0.2:
            raise ValueError("no answer")
        return self.rng.random() < 0.5


class FickleLookup(dict):
    def __init__(self, rng):
        super().__init__(a=0)
        self.rng = rng

    def __getitem__(self, key):
        return self.rng.choice([1, 2.5, "x", None, (1,), float("nan"), Fickle(self.rng)])


@pytest.mark.parametrize("n", [2, 20, 21, 300])
@pytest.mark.parametrize("kind", ["lt", "truth", "lookup"])
@pytest.mark.parametrize("inplace", [False, True], ids=["copy", "inplace"])
def test_random_answers_keep_every_item_once(kind, n, inplace):
    rng = random.Random(n)
    if kind == "lt":
        items = [{"a": Fickle(rng), "b": i % 3} for i in range(n)]
    elif kind == "truth":
        answer = FickleTruth(rng)
        cell = type("C", (), {"__lt__": lambda s, o: answer, "__gt__": lambda s, o: answer})
        items = [{"a": cell() if i % 2 else i} for i in range(n)]
    else:
        items = [FickleLookup(rng) for _ in range(n)]
    original = list(items)
    result = multikeysort(items, ["a", "-b"], inplace)
    after = items if inplace else result
    assert multiset(after) == multiset(original)
    if not inplace:
        assert same_objects(items, original)


# The list changing under user code, and nested calls that sort the same
# list or another one: tests/test_concurrency.py.


# ---------------------------------------------------------------------------
# Calling multikeysort again from user code (nested calls that sort: see
# tests/test_concurrency.py)


# A NativePanicError from a nested call is not swallowed: the outer call
# resumes it as a failure of its own.


def panicking(*args):
    provoke_panic()


class PanicKey(str):
    """Hashes like the column name, so an exact dict asks its __eq__."""

    def __hash__(self):
        return hash(str(self))

    def __eq__(self, other):
        provoke_panic()


def panic_call(where):
    """A multikeysort call whose user code at `where` makes a nested call fail."""
    if where == "__lt__":
        value = type("Less", (), {"__lt__": panicking, "__gt__": panicking})()
        return lambda: multikeysort([{"a": value}, {"a": 1}], ["a"])
    if where == "__bool__":
        answer = type("Answer", (), {"__bool__": panicking})()
        value = type("Truth", (), {"__lt__": lambda s, o: answer, "__gt__": lambda s, o: answer})()
        return lambda: multikeysort([{"a": 1}, {"a": value}], ["a"])
    if where == "__getitem__":
        item = type("Lookup", (dict,), {"__getitem__": panicking})(a=0)
        return lambda: multikeysort([{"a": 1}, item], ["a"])
    if where == "__missing__":
        item = type("Missing", (dict,), {"__missing__": panicking})()
        return lambda: multikeysort([{"a": 1}, item], ["a"])
    if where == "__index__":
        value = type("Index", (), {"__index__": panicking})()
        return lambda: multikeysort([{"a": 1}, {"a": value}], ["a"])
    if where == "__float__":
        value = type("Float", (), {"__float__": panicking})()
        return lambda: multikeysort([{"a": 1}, {"a": value}], ["a"])
    if where == "key __eq__":
        item = {PanicKey("ab"): 1, "x": 0}
        return lambda: multikeysort([{"ab": 2, "x": 1}, item], ["x", "ab"])
    if where == "columns sequence":
        columns = type("Names", (), {"__len__": lambda s: 1, "__getitem__": panicking})()
        return lambda: multikeysort([{"a": 1}], columns)
    if where == "inplace truth":
        flag = type("bool_", (), {"__module__": "numpy", "__bool__": panicking})()
        return lambda: multikeysort([{"a": 1}], ["a"], flag)
    raise AssertionError(where)


@pytest.mark.parametrize(
    "where",
    ["__lt__", "__bool__", "__getitem__", "__missing__", "__index__", "__float__",
     "key __eq__", "columns sequence", "inplace truth"],
)
def test_panic_from_a_nested_call_is_resumed(where, capfd):
    inner = catch_panic(provoke_panic)
    capfd.readouterr()
    call = panic_call(where)
    outer = catch_panic(call)
    assert type(outer) is type(inner)
    assert str(outer) == str(inner)
    captured = capfd.readouterr()
    assert "Python stack trace below:" in captured.err


def test_panic_from_a_nested_call_leaves_the_list_alone(capfd):
    items = [{"a": 2}, {"a": type("Less", (), {"__lt__": panicking, "__gt__": panicking})()}]
    items += [{"a": i} for i in range(30)]
    before = list(items)
    for inplace in (False, True):
        catch_panic(lambda: multikeysort(items, ["a"], inplace))
        assert same_objects(items, before)
