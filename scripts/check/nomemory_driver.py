"""Memory-failure injection for _vesk: every allocation window of every call.

For each entry point and data shape, and for k = 0, 1, 2, ..., a forked
child builds the arguments afresh, makes the k-th interpreter allocation
from then on fail with `_testcapi.set_nomemory(k, k + 1)`, makes the call,
and reports how it ended. A window is counted as reached when the failing
allocation happened during the call: right after the call the child
allocates until the window is passed, and if one of those allocations fails
instead, the call never got that far. A shape is done after STREAK windows
in a row that the call did not reach.

Every reached window must end in:
- the result of an undisturbed call (the reference, made in the parent), or
- MemoryError, or NativePanicError,
with the argument list unchanged (unless an in-place call succeeded), and
never a crash, an abort, a SystemError or any other exception. For shapes
whose lookups or comparisons run Python code, a MemoryError raised there is
swallowed like every other exception of a lookup or a comparison, and the
call returns the items in a different but valid order: such windows are
counted as "swallowed" and must still give a permutation of the items.

The native working memory of the module (cells, row handles) comes from
operator new and malloc, not from the interpreter's
allocator, so these windows cover interpreter allocations only.

Usage: python scripts/check/nomemory_driver.py [--budget full|ci] [--streak N]
"""

import argparse
import collections
import itertools
import os
import pathlib
import sys
import tempfile
import time

import _testcapi

import _vesk

from _vesk import multikeysort, parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests"))
from helpers import PlainDict, Ranked  # noqa: E402
from helpers import is_native_panic as is_panic  # noqa: E402


# The one internal failure a call may end in here: a must-succeed
# interpreter call whose allocation failed.
PANIC_MESSAGES = {"Python API call failed"}


class LookupDict(dict):
    """A dict subclass that answers lookups through Python code."""

    def __getitem__(self, key):
        return dict.__getitem__(self, key)


def scrambled(n):
    """A fixed permutation of range(n) with ties."""
    return [(i * 7919 + 13) % (n // 2 + 3) for i in range(n)]


Shape = collections.namedtuple("Shape", "name build strict ci")


def parse_shape(name, text_of, ci=True, keyword=False):
    def build():
        text = text_of()
        if keyword:
            return parse, (), {"s": text}, None
        return parse, (text,), {}, None

    return Shape(name, build, True, ci)


def sort_shape(name, make_items, columns, inplace, strict, ci=True, pass_inplace=True, keywords=False):
    def build():
        items = make_items()
        kwargs = {"inplace": inplace} if pass_inplace else {}
        if keywords:
            return multikeysort, (), {"items": items, "columns": columns, **kwargs}, items
        return multikeysort, (items, columns), kwargs, items

    return Shape(name, build, strict, ci)


def ints(n, dict_type=dict):
    return lambda: [dict_type(alpha=v, beta=-i) for i, v in enumerate(scrambled(n))]


def defaults(n):
    """defaultdict items: a missing key is made, and stored, by the lookup."""
    def make():
        items = []
        for i, v in enumerate(scrambled(n)):
            item = collections.defaultdict(int)
            if i % 3:
                item["alpha"] = v
            items.append(item)
        return items
    return make


def texts(n):
    # Fresh non-ASCII texts: their UTF-8 form is made during the call.
    return lambda: [
        {"title": "".join(("\u00e9", "x" * (v % 11), str(v))), "number": i} for i, v in enumerate(scrambled(n))
    ]


def objects(n):
    return lambda: [{"object": Ranked(v) if i % 3 else (v, "t")} for i, v in enumerate(scrambled(n))]


def mixed(n):
    """Missing keys, non-dict items, big integers, floats, mixed int and text."""
    def make():
        items = []
        for i, v in enumerate(scrambled(n)):
            if i % 7 == 3:
                items.append(None)
            elif i % 5 == 1:
                items.append({"beta": v})
            else:
                value = [v, v * 2.5, 2**70 + v, 10**400 + v, str(v), True][i % 6]
                items.append({"alpha": value, "beta": -v})
        return items
    return make


SHAPES = [
    parse_shape("parse int", lambda: "".join(["1,2", "00m"])),
    parse_shape("parse float", lambda: "".join(["$1,234", ".56"])),
    parse_shape("parse paren", lambda: "".join(["(92233720368547758", "08)"]), ci=False),
    parse_shape("parse non-ascii", lambda: "".join(["\u20ac 1\u202f234", ".5"]), keyword=True),
    parse_shape("parse long", lambda: "".join(["1 234 \u00e9"] * 2000) + ".5"),
    parse_shape("parse none", lambda: "".join(["n/", "a \u2212"]), ci=False),
    sort_shape("ints 12 new", ints(12), ["alpha", "-beta"], False, True),
    sort_shape("ints 40 inplace", ints(40), ["-alpha", "beta"], True, True),
    sort_shape("texts 12 new", texts(12), ["title"], False, True, ci=False),
    sort_shape("texts 30 inplace", texts(30), ["-title", "number"], True, True),
    # A tuple of columns is iterated: a MemoryError there voids the columns
    # like any other error of the iteration, and the list stays unsorted.
    sort_shape("texts 25 tuple columns", texts(25), ("-title", "number"), False, False, ci=False),
    sort_shape("objects 10 new", objects(10), ["object"], False, False),
    sort_shape("objects 25 inplace", objects(25), ["object"], True, False, ci=False),
    sort_shape("mixed 15 new", mixed(15), ["alpha", "beta"], False, False, pass_inplace=False),
    sort_shape("mixed 30 inplace", mixed(30), ["-alpha", "beta"], True, False, ci=False),
    sort_shape("ints 300 new keywords", ints(300), ["alpha", "beta"], False, True, ci=False, keywords=True),
    sort_shape("objects 60 inplace", objects(60), ["-object"], True, False, ci=False),
    sort_shape("defaultdict 12 new", defaults(12), ["alpha"], False, False, ci=False),
    sort_shape("dict subclass 25 new", ints(25, LookupDict), ["alpha"], False, False),
    sort_shape("dict subclass 8 inplace", ints(8, PlainDict), "-alpha", True, True, ci=False),
]


def reference(shape):
    function, args, kwargs, items = shape.build()
    before = list(items) if items is not None else None
    result = function(*args, **kwargs)
    if items is not None:
        positions = {id(x): i for i, x in enumerate(before)}
        got = items if kwargs.get("inplace") else result
        return [positions[id(x)] for x in got]
    return result


def same_parse_result(got, want):
    return type(got) is type(want) and (got == want or repr(got) == repr(want))


def run_window(shape, k, want, report):
    """In the forked child: one window; writes one line to `report`."""
    function, args, kwargs, items = shape.build()
    before = list(items) if items is not None else None
    result = error = None
    _testcapi.set_nomemory(k, k + 1)
    try:
        result = function(*args, **kwargs)
    except BaseException as caught:  # noqa: B036 - panics are BaseException
        error = caught
    try:
        for _ in itertools.repeat(None, k + 16):
            bytearray(8)
        reached = True
    except MemoryError:
        reached = False
    _testcapi.remove_mem_hooks()

    def verdict(outcome, detail=""):
        os.write(report, f"{int(reached)} {outcome} {detail}".encode("utf-8", "backslashreplace"))
        os._exit(0)

    unchanged = items is None or (len(items) == len(before) and all(x is y for x, y in zip(items, before)))
    if error is not None:
        if not (isinstance(error, MemoryError) or is_panic(error)):
            verdict("fail", f"raised {type(error).__name__}: {error}")
        if not unchanged:
            verdict("fail", f"{type(error).__name__} with the list changed")
        if is_panic(error) and str(error) not in PANIC_MESSAGES:
            verdict("fail", f"NativePanicError: {error}")
        verdict("memoryerror" if isinstance(error, MemoryError) else "panic")
    if items is None:
        if same_parse_result(result, want):
            verdict("correct")
        verdict("fail", f"gave {result!r}, expected {want!r}")
    inplace = kwargs.get("inplace", False)
    if inplace:
        if result is not None:
            verdict("fail", f"in place returned {result!r}")
        got = items
    else:
        if not unchanged:
            verdict("fail", "argument list changed")
        got = result
    positions = {id(x): i for i, x in enumerate(before)}
    order = [positions.get(id(x), -1) for x in got]
    if order == want:
        verdict("correct")
    if sorted(order) != list(range(len(before))):
        verdict("fail", f"not a permutation of the items: {order}")
    if shape.strict:
        verdict("fail", f"order {order}, expected {want}")
    verdict("swallowed")


def try_window(shape, k, want):
    """Runs one window in a child; returns (reached, outcome, detail)."""
    read_end, write_end = os.pipe()
    with tempfile.TemporaryFile() as stderr:
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            os.dup2(stderr.fileno(), 2)
            try:
                run_window(shape, k, want, write_end)
            finally:
                os._exit(70)
        os.close(write_end)
        chunks = []
        while chunk := os.read(read_end, 65536):
            chunks.append(chunk)
        os.close(read_end)
        _, status = os.waitpid(pid, 0)
        line = b"".join(chunks).decode("utf-8", "replace")
        if os.WIFSIGNALED(status) or os.WEXITSTATUS(status) != 0 or not line:
            stderr.seek(0)
            tail = stderr.read().decode("utf-8", "replace")[-3000:]
            how = (f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status)
                   else f"exit status {os.WEXITSTATUS(status)}")
            return True, "fail", f"child ended with {how}\n{tail}"
        reached, outcome, detail = line.split(" ", 2)
        return reached == "1", outcome, detail


def warm_up():
    """Creates the process-wide state that the module makes on first use (the
    NativePanicError type), so that a window does not end in its creation."""
    shrinking = []

    class Pops:
        def __lt__(self, other):
            if shrinking:
                shrinking.pop()
            return False

        __gt__ = __lt__

    shrinking.extend({"v": Pops()} for _ in range(3))
    try:
        multikeysort(shrinking, ["v"])
    except BaseException as error:  # noqa: B036
        assert is_panic(error), error
    assert parse("1") == 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--budget", choices=["full", "ci"], default=os.environ.get("CHECK_BUDGET", "full"))
    parser.add_argument("--streak", type=int, default=None)
    parser.add_argument("--max-windows", type=int, default=50000)
    options = parser.parse_args()
    streak_needed = options.streak or (30 if options.budget == "full" else 10)
    shapes = [s for s in SHAPES if options.budget == "full" or s.ci]

    warm_up()
    total = 0
    failures = []
    started = time.monotonic()
    for shape in shapes:
        want = reference(shape)
        counts = collections.Counter()
        streak = 0
        k = 0
        while streak < streak_needed and k < options.max_windows:
            reached, outcome, detail = try_window(shape, k, want)
            total += 1
            if reached or outcome == "fail":
                streak = 0
                counts[outcome] += 1
                if outcome == "fail":
                    failures.append(f"{shape.name}, window {k}: {detail}")
            else:
                streak += 1
                counts["untouched"] += 1
                if outcome != "correct":
                    failures.append(f"{shape.name}, window {k}: untouched yet {outcome} {detail}")
            k += 1
        if k >= options.max_windows:
            failures.append(f"{shape.name}: still reaching windows after {k}")
        summary = ", ".join(f"{n} {o}" for o, n in sorted(counts.items()))
        print(f"  {shape.name}: {k} windows ({summary})", flush=True)
    for failure in failures:
        print("FAIL", failure)
    print(f"nomemory: {total} windows tried across {len(shapes)} shapes, {len(failures)} failures "
          f"({time.monotonic() - started:.0f} s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
