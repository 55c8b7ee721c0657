"""multikeysort and parse while other threads run and while user code changes
the list being sorted.

The user code that a call runs (a dict subclass's __getitem__ during
extraction, a value's __index__, a value's __lt__/__gt__ during the sort) may
yield the thread, change the list, or call the module again. Whatever it
does, a call keeps every item exactly once: the list holds the objects it
held before, except for what user code itself added or removed, and a result
is a permutation of items of the list. The only failures are the ones a
changed list forces: IndexError when a position is gone while rows are
extracted or stored back, and NativePanicError when the list lost positions
during the sort.

The single-threaded tests make the change at a chosen callback and check the
exact outcome; the threaded tests check the same invariants under a switch
interval of a microsecond.
"""

import gc
import random
import sys
import threading
import time
from collections import Counter

import pytest

from _vesk import multikeysort, parse
from helpers import is_native_panic, multiset, same_objects

SHORTENED = "the list was shortened while it was being sorted"
GONE_WHILE_READING = "list index out of range"
GONE_WHILE_STORING = "list assignment index out of range"

INPLACE = pytest.mark.parametrize("inplace", [False, True], ids=["copy", "inplace"])


@pytest.fixture
def fast_switching():
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        yield
    finally:
        sys.setswitchinterval(previous)


class Trigger:
    """Called by every user callback of a scenario; runs `action` once, at
    callback number `at` (counted from 0)."""

    def __init__(self, action=None, at=0):
        self.action = action
        self.at = at
        self.calls = 0
        self.fired = False

    def __call__(self):
        number = self.calls
        self.calls += 1
        if self.action is not None and number == self.at:
            self.fired = True
            self.action()


class Value:
    """A sort value the module cannot read natively: every ordering of two of
    them runs __lt__ (and perhaps __gt__), which calls `hook` first."""

    __slots__ = ("v", "hook")

    def __init__(self, v, hook=None):
        self.v = v
        self.hook = hook

    def __lt__(self, other):
        if self.hook is not None:
            self.hook()
        return self.v < other.v

    def __gt__(self, other):
        if self.hook is not None:
            self.hook()
        return self.v > other.v

    def __repr__(self):
        return f"Value({self.v})"


class Index:
    """An integer that the module reads through __index__, calling `hook`."""

    __slots__ = ("v", "hook")

    def __init__(self, v, hook=None):
        self.v = v
        self.hook = hook

    def __index__(self):
        if self.hook is not None:
            self.hook()
        return self.v


class Real(Index):
    """A number that the module reads through __float__, calling `hook`."""

    __slots__ = ()
    __index__ = None

    def __float__(self):
        if self.hook is not None:
            self.hook()
        return float(self.v)


class Row(dict):
    """A dict whose lookups call `hook` before answering."""

    hook = None

    def __getitem__(self, key):
        if self.hook is not None:
            self.hook()
        return super().__getitem__(key)


def key_of(item):
    value = dict.__getitem__(item, "k")
    return value.v if isinstance(value, (Value, Index)) else value


def make_items(n, callback, seed=0):
    """n items with distinct keys in a shuffled order. `callback` says which
    user code runs: "compare" (sort), "lookup", "index" or "float" (extraction), or
    "lookup+compare" (both)."""
    keys = list(range(n))
    random.Random(seed).shuffle(keys)
    if callback == "compare":
        return [{"k": Value(k)} for k in keys]
    if callback == "lookup":
        return [Row(k=k) for k in keys]
    if callback == "index":
        return [{"k": Index(k)} for k in keys]
    if callback == "float":
        return [{"k": Real(k)} for k in keys]
    if callback == "lookup+compare":
        return [Row(k=Value(k)) for k in keys]
    raise AssertionError(callback)


def attach(items, hook):
    for item in items:
        if isinstance(item, Row):
            item.hook = hook
        value = dict.__getitem__(item, "k")
        if isinstance(value, (Value, Index)):
            value.hook = hook


def sorted_positions(items):
    return sorted(range(len(items)), key=lambda i: key_of(items[i]))


def run(call):
    """The outcome of a call: ("ok", result) or ("raised", exception)."""
    try:
        return "ok", call()
    except BaseException as error:  # noqa: B036 - NativePanicError is a BaseException
        if isinstance(error, (KeyboardInterrupt, SystemExit)):
            raise
        return "raised", error


def assert_raised(outcome, exception_type, message):
    kind, error = outcome
    assert kind == "raised", f"no exception, result {error!r}"
    if exception_type == "NativePanicError":
        assert is_native_panic(error), repr(error)
    else:
        assert type(error) is exception_type, repr(error)
    assert str(error) == message


# ---------------------------------------------------------------------------
# One thread: the list changes at a chosen callback


N = 8


@pytest.mark.parametrize("callback", ["lookup", "index", "float"])
@pytest.mark.parametrize("at", [0, 3, N - 2, N - 1], ids=lambda k: f"item{k}")
@pytest.mark.parametrize("change", ["pop", "pop0", "clear"])
@INPLACE
def test_shrinking_during_extraction(callback, at, change, inplace):
    items = make_items(N, callback)
    before = list(items)
    shrink = {"pop": items.pop, "pop0": lambda: items.pop(0), "clear": items.clear}[change]
    trigger = Trigger(shrink, at)
    attach(items, trigger)
    after = {"pop": before[:-1], "pop0": before[1:], "clear": []}[change]

    outcome = run(lambda: multikeysort(items, "k", inplace))

    assert trigger.fired
    assert same_objects(items, after)
    if at < N - 1:
        # Reading goes on at the next positions until one of them is gone.
        assert_raised(outcome, IndexError, GONE_WHILE_READING)
        assert trigger.calls == max(at + 1, len(after))
    else:
        # Every row was extracted; the positions are gone only when the sorted
        # items are fetched.
        assert_raised(outcome, "NativePanicError", SHORTENED)


@INPLACE
def test_shrinking_from_missing_during_extraction(inplace):
    items = []

    class Missing(dict):
        def __missing__(self, key):
            items.pop()
            return 0

    items.extend([{"k": 3}, Missing(), {"k": 2}, {"k": 1}])
    before = list(items)
    outcome = run(lambda: multikeysort(items, "k", inplace))
    assert_raised(outcome, IndexError, GONE_WHILE_READING)
    assert same_objects(items, before[:3])


@pytest.mark.parametrize("n", [2, 20, 21, 100], ids=lambda n: f"n{n}")
@pytest.mark.parametrize("change", ["pop", "pop0", "clear", "del-half"])
@pytest.mark.parametrize("when", ["first", "last"], ids=["first-compare", "last-compare"])
@INPLACE
def test_shrinking_during_the_sort(n, change, when, inplace):
    items = make_items(n, "compare", seed=n)
    before = list(items)
    counter = Trigger()
    attach(items, counter)
    multikeysort(list(items), "k")
    comparisons = counter.calls
    assert comparisons > 0

    def half():
        del items[n // 2 :]

    shrink = {"pop": items.pop, "pop0": lambda: items.pop(0), "clear": items.clear, "del-half": half}
    trigger = Trigger(shrink[change], 0 if when == "first" else comparisons - 1)
    attach(items, trigger)
    after = {
        "pop": before[:-1],
        "pop0": before[1:],
        "clear": [],
        "del-half": before[: n // 2],
    }[change]

    outcome = run(lambda: multikeysort(items, "k", inplace))

    assert trigger.fired
    # The same answers make the same comparisons, so the sort runs to the end.
    assert trigger.calls == comparisons
    assert_raised(outcome, "NativePanicError", SHORTENED)
    assert same_objects(items, after)


@pytest.mark.parametrize(
    ("callback", "at"),
    [("lookup", 0), ("lookup", N - 1), ("index", 4), ("compare", 0), ("compare", 10)],
    ids=["lookup-first", "lookup-last", "index-middle", "compare-first", "compare-later"],
)
@INPLACE
def test_growing_takes_only_the_first_n(callback, at, inplace):
    items = make_items(N, callback, seed=at)
    before = list(items)
    extra = [{"k": -1 - j} for j in range(3)]
    trigger = Trigger(lambda: items.extend(extra), at)
    attach(items, trigger)
    expected = [before[i] for i in sorted_positions(before)]

    result = multikeysort(items, "k", inplace)

    assert trigger.fired
    if inplace:
        assert result is None
        assert same_objects(items[:N], expected)
        assert same_objects(items[N:], extra)
    else:
        assert same_objects(result, expected)
        assert same_objects(items, before + extra)


@pytest.mark.parametrize("n", [6, 20, 21, 60], ids=lambda n: f"n{n}")
@pytest.mark.parametrize("how", ["slots", "clear-and-refill"])
@INPLACE
def test_replacing_items_during_the_sort(n, how, inplace):
    """Rows keep the keys read before the sort; the sorted positions are then
    filled with whatever objects the list holds at those positions."""
    items = make_items(n, "compare", seed=n)
    before = list(items)
    replacements = [{"k": "new", "was": i} for i in range(n)]

    def replace():
        if how == "slots":
            for i in range(0, n, 2):
                items[i] = replacements[i]
        else:
            items.clear()
            items.extend(replacements)

    trigger = Trigger(replace, 1)
    attach(items, trigger)
    order = sorted_positions(before)

    result = multikeysort(items, "k", inplace)

    assert trigger.fired
    changed = [replacements[i] if how != "slots" or i % 2 == 0 else before[i] for i in range(n)]
    expected = [changed[p] for p in order]
    if inplace:
        assert result is None
        assert same_objects(items, expected)
    else:
        assert same_objects(result, expected)
        assert same_objects(items, changed)


@pytest.mark.parametrize("at", [0, 2, N - 1], ids=lambda k: f"item{k}")
@pytest.mark.parametrize("callback", ["lookup", "index"])
def test_replacing_an_item_ahead_during_extraction(callback, at):
    """An item replaced before its turn is read in its new form."""
    items = make_items(N, callback, seed=1)
    newcomer = {"k": -5}

    def replace_last():
        items[N - 1] = newcomer

    before = list(items)
    attach(items, Trigger(replace_last, at))

    result = multikeysort(items, "k")

    if at < N - 1:
        # Read in its new form: the newcomer's key is the smallest.
        assert same_objects(result, [newcomer] + sorted(before[:-1], key=key_of))
    else:
        # The old last item was read just before the change; its sorted
        # position is filled with the object the list holds there now.
        current = before[:-1] + [newcomer]
        assert same_objects(result, [current[p] for p in sorted_positions(before)])
    assert same_objects(items, before[:-1] + [newcomer])


# Nested calls -----------------------------------------------------------------


def nested_calls_are_correct():
    small = [{"k": 3}, {"k": 1}, {"k": 2}]
    assert [row["k"] for row in multikeysort(small, "k")] == [1, 2, 3]
    assert multikeysort(small, "-k", inplace=True) is None
    assert [row["k"] for row in small] == [3, 2, 1]
    assert parse("1,200m") == 1200
    assert parse("(1)") == -1
    assert parse("100.0") == 100.0


@pytest.mark.parametrize("callback", ["lookup", "index", "compare"])
@pytest.mark.parametrize("n", [5, 40], ids=lambda n: f"n{n}")
@INPLACE
def test_independent_nested_calls(callback, n, inplace):
    items = make_items(n, callback, seed=n)
    before = list(items)
    trigger = Trigger()
    attach(items, lambda: (trigger(), nested_calls_are_correct()))
    expected = [before[i] for i in sorted_positions(before)]

    result = multikeysort(items, "k", inplace)

    assert trigger.calls > 0
    assert same_objects(items if inplace else result, expected)
    if not inplace:
        assert same_objects(items, before)


@pytest.mark.parametrize("n", [5, 20, 21, 40], ids=lambda n: f"n{n}")
@INPLACE
def test_nested_sort_of_the_same_list_inside_compare(n, inplace):
    """Each comparison sorts the same list in place by another column; the
    outer call then fetches its sorted positions from the rearranged list."""
    items = make_items(n, "compare", seed=n)
    for i, item in enumerate(items):
        item["tag"] = (i * 7) % n
    before = list(items)
    trigger = Trigger()

    def nested():
        trigger()
        assert multikeysort(items, "-tag", inplace=True) is None

    attach(items, nested)
    order = sorted_positions(before)
    rearranged = sorted(before, key=lambda item: -item["tag"])

    result = multikeysort(items, "k", inplace)

    assert trigger.calls > 0
    expected = [rearranged[p] for p in order]
    assert same_objects(items if inplace else result, expected)
    if not inplace:
        assert same_objects(items, rearranged)


@pytest.mark.parametrize("n", [5, 40])
def test_reentrant_in_place_sort_from_comparisons(n):
    items = []
    rng = random.Random(n)

    class Reenters:
        def __lt__(self, other):
            multikeysort(items, ["-b"], inplace=True)
            return rng.random() < 0.5

        __gt__ = __lt__

    items.extend({"a": Reenters(), "b": rng.randrange(5)} for _ in range(n))
    original = list(items)
    result = multikeysort(items, ["a"])
    assert multiset(result) == multiset(original)
    assert multiset(items) == multiset(original)
    assert multikeysort(items, ["a"], inplace=True) is None
    assert multiset(items) == multiset(original)


def test_reentrant_sort_from_lookup():
    items = []
    inside = []

    class Reenters(dict):
        def __getitem__(self, key):
            if not inside:
                inside.append(True)
                multikeysort(items, ["-a"], inplace=True)
                inside.pop()
            return super().__getitem__(key)

    items.extend([Reenters(a=i) for i in (3, 1, 2)])
    original = list(items)
    assert multikeysort(items, ["a"], inplace=True) is None
    assert multiset(items) == multiset(original)


def test_nested_shrinking_call_fails_only_the_nested_call():
    """A nested call whose own list shrinks fails; the outer call goes on."""
    items = make_items(N, "compare")
    before = list(items)
    nested_outcomes = []

    def nested():
        victim = [{"k": Value(0)}, {"k": Value(1)}, {"k": Value(2)}]

        def shrink():
            victim.clear()

        attach(victim, Trigger(shrink, 0))
        nested_outcomes.append(run(lambda: multikeysort(victim, "k")))

    attach(items, Trigger(nested, 0))
    result = multikeysort(items, "k")

    assert same_objects(result, [before[i] for i in sorted_positions(before)])
    assert len(nested_outcomes) == 1
    assert_raised(nested_outcomes[0], "NativePanicError", SHORTENED)


# ---------------------------------------------------------------------------
# Several threads


def run_threads(workers, timeout=60):
    errors = []

    def guarded(work):
        try:
            work()
        except BaseException as error:  # noqa: B036 - report every failure of a worker
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(work,)) for work in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout)
    assert not any(thread.is_alive() for thread in threads), "a worker did not finish"
    if errors:
        raise errors[0]


def yielding(extra=None):
    def hook():
        time.sleep(0)
        if extra is not None:
            extra()

    return hook


PARSE_CASES = [("1,200m", 1200), ("(1)", -1), ("100.0", 100.0), ("abc", None), ("$1,234.56", 1234.56)]


def check_parse(rng):
    text, expected = rng.choice(PARSE_CASES)
    got = parse(text)
    assert got == expected and type(got) is type(expected)


def test_threads_with_private_lists(fast_switching):
    """Each thread sorts lists of its own with yielding callbacks and nested
    calls: every result is exactly the stable order of the keys."""

    def worker(seed):
        rng = random.Random(seed)
        for round_ in range(12):
            callback = rng.choice(["lookup", "index", "compare", "lookup+compare"])
            items = make_items(rng.choice([3, 20, 21, 50]), callback, seed=seed * 100 + round_)
            before = list(items)
            nested = rng.random() < 0.5

            def extra():
                if rng.random() < 0.1:
                    nested_calls_are_correct()
                check_parse(rng)

            attach(items, yielding(extra if nested else None))
            expected = [before[i] for i in sorted_positions(before)]
            inplace = rng.random() < 0.5
            result = multikeysort(items, "k", inplace)
            if inplace:
                assert result is None
                assert same_objects(items, expected)
            else:
                assert same_objects(result, expected)
                assert same_objects(items, before)

    run_threads([lambda s=s: worker(s) for s in range(6)])


def test_threads_read_one_shared_list(fast_switching):
    """Threads that only read the same list get the same exact answer."""
    items = make_items(40, "compare", seed=3)
    attach(items, yielding())
    before = list(items)
    expected = [before[i] for i in sorted_positions(before)]

    def worker(seed):
        rng = random.Random(seed)
        for _ in range(10):
            assert same_objects(multikeysort(items, "k"), expected)
            check_parse(rng)

    run_threads([lambda s=s: worker(s) for s in range(5)])
    assert same_objects(items, before)


def test_threads_sort_and_reverse_one_shared_list(fast_switching):
    """Threads sort one list in place and into copies while another thread
    reverses it: the length never changes, so no call fails, and the list and
    every result are permutations of the original items."""
    items = make_items(30, "lookup+compare", seed=4)
    original = list(items)
    done = threading.Event()

    def reverser():
        while not done.is_set():
            items.reverse()
            time.sleep(0)

    attach(items, yielding(lambda: items.reverse() if random.random() < 0.05 else None))
    results = []

    def sorter(seed):
        rng = random.Random(seed)
        for _ in range(8):
            inplace = rng.random() < 0.5
            result = multikeysort(items, rng.choice(["k", "-k"]), inplace)
            if not inplace:
                results.append(result)
            assert multiset(items) == multiset(original)

    def sorters_then_stop():
        try:
            run_threads([lambda s=s: sorter(s) for s in range(4)])
        finally:
            done.set()

    run_threads([reverser, sorters_then_stop])
    assert multiset(items) == multiset(original)
    for result in results:
        assert multiset(result) == multiset(original)


def test_threads_grow_and_shrink_one_shared_list(fast_switching):
    """Mutator threads append fresh items to and pop items from a list that
    other threads sort; callbacks in one sorting thread change it too. Each
    call either succeeds with distinct items of the list or fails with one
    of the failures a shortened list forces, and in the end the list holds
    exactly the original items plus those added minus those removed."""
    items = make_items(40, "lookup+compare", seed=5)
    original = list(items)
    added, removed = [], []
    done = threading.Event()
    fresh_keys = iter(range(1000, 10**9))

    def add():
        item = Row(k=Value(next(fresh_keys), hook))
        item.hook = hook
        added.append(item)
        items.append(item)

    def remove(rng):
        try:
            item = items.pop(rng.randrange(len(items)) if items else 0)
        except IndexError:
            return
        removed.append(item)

    def change(rng):
        if len(items) < 30 or (len(items) < 50 and rng.random() < 0.5):
            add()
        else:
            remove(rng)

    changing_thread = []
    own_rng = random.Random(6)

    def hook():
        time.sleep(0)
        if threading.current_thread() in changing_thread and own_rng.random() < 0.1:
            change(own_rng)

    attach(items, hook)

    def mutator(seed):
        rng = random.Random(seed)
        while not done.is_set():
            change(rng)
            time.sleep(0)

    results = []
    failures = Counter()

    def sorter(seed, changes):
        if changes:
            changing_thread.append(threading.current_thread())
        rng = random.Random(seed)
        for _ in range(10):
            inplace = rng.random() < 0.5
            kind, value = run(lambda: multikeysort(items, "k", inplace))
            if kind == "ok":
                assert value is None if inplace else isinstance(value, list)
                if not inplace:
                    results.append(value)
                continue
            if is_native_panic(value):
                assert str(value) == SHORTENED
            else:
                assert type(value) is IndexError, repr(value)
                assert str(value) in (GONE_WHILE_READING, GONE_WHILE_STORING)
            failures[str(value)] += 1

    def sorters_then_stop():
        try:
            run_threads([lambda s=s: sorter(s, s == 0) for s in range(4)])
        finally:
            done.set()

    run_threads([lambda: mutator(7), lambda: mutator(8), sorters_then_stop])

    expected = multiset(original) + multiset(added)
    expected.subtract(multiset(removed))
    assert +expected == multiset(items) and not -expected
    known = set(map(id, original)) | set(map(id, added))
    for result in results:
        assert len(set(map(id, result))) == len(result)
        assert set(map(id, result)) <= known


@pytest.mark.parametrize("second", ["inplace", "copy"])
def test_second_thread_sorts_the_same_list_during_an_in_place_sort(fast_switching, second):
    """The first thread's in-place sort waits inside a comparison until a
    second thread has sorted the same list; both finish and the list is a
    permutation of its items."""
    items = make_items(30, "compare", seed=9)
    original = list(items)
    first_inside = threading.Event()
    second_done = threading.Event()
    second_results = []

    def first_hook():
        if threading.current_thread() is first_thread and not first_inside.is_set():
            first_inside.set()
            assert second_done.wait(30)
        time.sleep(0)

    attach(items, first_hook)

    def first():
        assert multikeysort(items, "k", inplace=True) is None

    def second_sort():
        assert first_inside.wait(30)
        try:
            second_results.append(multikeysort(items, "-k", inplace=second == "inplace"))
        finally:
            second_done.set()

    first_thread = threading.Thread()  # replaced below; read by first_hook
    errors = []

    def guarded(work):
        try:
            work()
        except BaseException as error:  # noqa: B036 - report every failure of a worker
            errors.append(error)

    first_thread = threading.Thread(target=guarded, args=(first,))
    second_thread = threading.Thread(target=guarded, args=(second_sort,))
    first_thread.start()
    second_thread.start()
    first_thread.join(60)
    second_thread.join(60)
    assert not first_thread.is_alive() and not second_thread.is_alive()
    if errors:
        raise errors[0]

    assert second_done.is_set()
    assert multiset(items) == multiset(original)
    if second == "copy":
        assert multiset(second_results[0]) == multiset(original)
    else:
        assert second_results == [None]
    # The first sort read its keys before the second one rearranged the list:
    # the positions it stores back are its own order applied to the list the
    # second sort left, which was in descending order.
    descending = sorted(original, key=lambda item: -key_of(item))
    order = sorted_positions(original)
    if second == "inplace":
        assert same_objects(items, [descending[p] for p in order])
    else:
        assert same_objects(items, [original[p] for p in order])


# ---------------------------------------------------------------------------
# Finalizers run by the garbage collector in the middle of a call
#
# Any allocation of a tracked object may start a collection, and with it the
# finalizers of unreachable cycles: Python code that runs at points where no
# callback of the caller's does. Reading a text without a UTF-8 form makes an
# exception object, and the copy result is a new list. The tests below arm a
# collection for the next such allocation; where the interpreter defers
# collections, the finalizer runs after the call and the plain outcome holds.


class Dummy:
    pass


# From CPython 3.12 on, an allocation only schedules the automatic collection,
# which then runs between bytecodes, so it can no longer run inside a call.
COLLECTS_INSIDE_ALLOCATIONS = pytest.mark.skipif(
    sys.version_info >= (3, 12), reason="the collector runs only between bytecodes here"
)


@pytest.fixture
def collect_at_next_allocation():
    """arm(action) makes the next tracked allocation run a collection whose
    finalizer calls action() if it runs while the caller's `result` is not yet
    assigned, that is during the call. It returns a list that gets True when
    that happened, and False when the finalizer ran only later."""
    kept = []
    previous = gc.get_threshold()
    enabled = gc.isenabled()

    def arm(action, empty_list_cache=False):
        during_call = []

        class Finalized:
            def __del__(self):
                gc.set_threshold(*previous)
                caller = sys._getframe(1)
                during_call.append("result" not in caller.f_locals)
                if during_call[-1]:
                    action()

        if empty_list_cache:
            # New lists are taken from a cache of freed ones without a tracked
            # allocation; use the cache up so that the next list is allocated.
            kept.append([[] for _ in range(200)])
        cycle = Finalized()
        cycle.cycle = cycle
        del cycle
        kept.append(Dummy())
        kept.append(Dummy())
        gc.enable()
        gc.set_threshold(1)
        return during_call

    yield arm
    gc.set_threshold(*previous)
    gc.collect()
    if not enabled:
        gc.disable()


@COLLECTS_INSIDE_ALLOCATIONS
def test_collection_while_reading_the_column_list(collect_at_next_allocation):
    items = make_items(20, "lookup", seed=2)
    columns = ["\ud800"] + ["k"] * 30
    ran = collect_at_next_allocation(columns.clear)
    result = multikeysort(items, columns)
    if ran == [True]:
        # The list of columns was emptied before "k" was read: no columns.
        assert same_objects(result, items)
    else:
        assert same_objects(result, sorted(items, key=key_of))


@COLLECTS_INSIDE_ALLOCATIONS
def test_collection_while_reading_the_keys_of_the_items(collect_at_next_allocation):
    # Keys that no column names are never read as UTF-8, so the census makes
    # no exception object for the lone surrogates; the armed collection runs
    # wherever the next allocation is, and the result is whole either way.
    items = [{"\ud800": i} for i in range(30)] + [{"k": 1}]
    everything = multiset(items)
    collect_at_next_allocation(items.clear)
    result = multikeysort(items, "k")
    assert multiset(result) in (everything, Counter())


@COLLECTS_INSIDE_ALLOCATIONS
@INPLACE
def test_collection_while_making_the_result(collect_at_next_allocation, inplace):
    items = make_items(40, "lookup", seed=8)
    refill = [{"k": "new", "was": i} for i in range(60)]

    def replace_everything():
        items.clear()
        items.extend(refill)

    armed = []

    class ArmsAfterReading(Row):
        # Armed once the last value is read, the collection comes with the
        # next tracked allocation after extraction: the copy's result list.
        def __getitem__(self, key):
            value = super().__getitem__(key)
            armed.append(collect_at_next_allocation(replace_everything, empty_list_cache=True))
            return value

    items[-1] = ArmsAfterReading(items[-1])
    before = list(items)
    order = sorted_positions(before)

    result = multikeysort(items, "k", inplace)
    [ran] = armed

    if ran == [True]:
        # The list was refilled after the rows were read: the sorted positions
        # are filled from what the list holds now.
        expected, rest = [refill[p] for p in order], refill[len(before) :]
    else:
        expected, rest = [before[p] for p in order], []
    if inplace:
        assert result is None
        assert same_objects(items, expected + rest)
    else:
        assert same_objects(result, expected)
