#!/usr/bin/env python3
"""Coverage-guided fuzz target for _vesk.multikeysort.

The input bytes become a list of items (plain dicts, dict subclasses, a
defaultdict, non-dict items), a columns argument of any of the accepted or
ignored shapes, and an inplace flag. Values range over every kind a cell can
take, plus hostile objects whose comparisons answer at random, raise, return
answers whose truth test raises, change the list being sorted, or call the
module again; dict subclasses whose lookups do the same.

What is checked after every call:
- the process survives (the extension is run under ASan and UBSan);
- unless user code changed the list: the result is a permutation of the
  input items (a multiset by identity), the argument list is left as it was
  when a new list is returned, and in place the list is a permutation of
  what it held;
- the only exceptions are NativePanicError (a comparison that contradicts
  itself with more than 20 rows, or a panic coming back from a nested call
  or a changed list) and IndexError (the list was shortened by user code);
- when every column holds values of one consistent native kind, the order
  is exactly that of a stable sort by a Python model of the cell ordering.

Run: python fuzz/fuzz_multikeysort.py [libFuzzer flags] [corpus dirs]
"""

import collections
import fractions
import inspect
import math
import struct
import sys
from decimal import Decimal
import pathlib

import atheris

# The reference model and the shared value classes live with the tests.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import sort_model  # noqa: E402
from helpers import PlainDict, Ranked, Text, multiset  # noqa: E402
from helpers import is_native_panic as is_panic  # noqa: E402

with atheris.instrument_imports():
    import _vesk

INT_MIN = -(2**63)
INT_MAX = 2**63 - 1
KEY_NAMES = ["a", "b", "c", "", "-x", "\u00e9", "a\x00b"]
LONG_TEXT_SIZES = [8, 9, 16383, 16384, 16385, 65536, 65537]
TEXTS = ["", "a", "B", "ab", "\u00e9", "z", "10", "5", "a\x00", "\U0001f600", "longer than eight", "zzzzzzzzzz"]


class Context:
    """State of one run, reachable from the hostile callbacks."""

    def __init__(self, bank):
        self.bank = bank or b"\x00"
        self.position = 0
        self.items = []
        self.mutated = False
        self.nested_panic = False
        self.depth = 0
        self.calls_left = 4  # nested calls sort the whole list again: keep them few
        self.armed = False  # hostile dict keys act only during the call

    def byte(self):
        value = self.bank[self.position % len(self.bank)]
        self.position += 1
        return value


ctx = Context(b"")


class Reader:
    """Reads the input bytes as small numbers, flags, floats and texts; zeros
    once the input is used up. (Plain Python: much cheaper per call than
    atheris' FuzzedDataProvider, which this target calls hundreds of times
    per input.)"""

    def __init__(self, data):
        self.data = data
        self.position = 0

    def byte(self):
        position = self.position
        if position >= len(self.data):
            return 0
        self.position = position + 1
        return self.data[position]

    def take(self, count):
        chunk = self.data[self.position:self.position + count]
        self.position += count
        return chunk.ljust(count, b"\0")

    def ConsumeBool(self):
        return bool(self.byte() & 1)

    def ConsumeIntInRange(self, low, high):
        span = high - low + 1
        if span <= 256:
            return low + self.byte() % span
        return low + int.from_bytes(self.take(8), "little") % span

    def ConsumeBytes(self, count):
        return self.take(count).rstrip(b"\0")

    def ConsumeFloat(self):
        return struct.unpack("<d", self.take(8))[0]

    def ConsumeRegularFloat(self):
        value = self.ConsumeFloat()
        return value if math.isfinite(value) else 0.0

    def ConsumeUnicode(self, count, surrogates=True):
        characters = []
        for _ in range(count):
            first = self.byte()
            if first < 128:
                characters.append(chr(first))
                continue
            code = int.from_bytes(self.take(2), "little")
            if not surrogates and 0xD800 <= code <= 0xDFFF:
                code -= 0x800
            characters.append(chr(code))
        return "".join(characters)

    def ConsumeUnicodeNoSurrogates(self, count):
        return self.ConsumeUnicode(count, surrogates=False)


class BadTruth:
    """A comparison answer whose truth test raises or answers at random."""

    def __bool__(self):
        if ctx.byte() & 1:
            raise ZeroDivisionError("no truth")
        return bool(ctx.byte() & 2)


def mutate_list():
    items = ctx.items
    ctx.mutated = True
    action = ctx.byte() % 7
    if action == 0:
        items.append({"a": ctx.byte()})
    elif action == 1 and items:
        items.pop()
    elif action == 2:
        items.clear()
    elif action == 3 and items:
        items[ctx.byte() % len(items)] = {"b": "replaced"}
    elif action == 4:
        items.reverse()
    elif action == 5 and items:
        del items[: 1 + ctx.byte() % len(items)]
    else:
        items.insert(0, None)


def call_again():
    """Calls the module from inside a callback; the call may run callbacks too."""
    if ctx.depth >= 2 or ctx.calls_left <= 0:
        return False
    ctx.calls_left -= 1
    ctx.depth += 1
    inplace = bool(ctx.byte() & 1)
    try:
        if ctx.byte() & 1:
            _vesk.parse("(1,234.5)")
        if inplace:
            ctx.mutated = True
        _vesk.multikeysort(ctx.items, ["a", "-b"], inplace=inplace)
    except BaseException as error:  # noqa: B036 - panics are BaseException
        if is_panic(error):
            ctx.nested_panic = True
        if ctx.byte() & 1:
            raise
    finally:
        ctx.depth -= 1
    return bool(ctx.byte() & 1)


class Hostile:
    """A value whose comparisons behave according to its mode."""

    __slots__ = ("mode", "rank")

    def __init__(self, mode, rank):
        self.mode = mode
        self.rank = rank

    def _answer(self, other):
        mode = self.mode
        if mode == 0:
            return bool(ctx.byte() & 1)
        if mode == 1:
            raise ValueError("refuses to compare")
        if mode == 2:
            return BadTruth()
        if mode == 3:
            mutate_list()
            return bool(ctx.byte() & 1)
        if mode == 4:
            return call_again()
        return NotImplemented

    def __lt__(self, other):
        return self._answer(other)

    def __gt__(self, other):
        return self._answer(other)

    def __repr__(self):
        return f"Hostile({self.mode}, {self.rank})"


class Index:
    """Converts through __index__, or raises there."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        if self.value is None:
            raise OverflowError("no index")
        return self.value


class HostileDict(dict):
    """Lookups that raise, change the list, or answer with something else."""

    def __getitem__(self, key):
        action = ctx.byte() % 5
        if action == 0:
            raise KeyError(key)
        if action == 1:
            mutate_list()
        if action == 2:
            return Hostile(ctx.byte() % 5, 0)
        return dict.__getitem__(self, key)

    def __missing__(self, key):
        return ctx.byte()


class Columns(list):
    pass


class CollidingKey:
    """A dict key that hashes like a column name, so the dict's own lookup of
    that name calls its __eq__, which may change the list or the dict."""

    def __init__(self, name, owner):
        self.name = name
        self.owner = owner

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if not ctx.armed:
            return False
        action = ctx.byte() % 4
        if action == 0:
            mutate_list()
        elif action == 1:
            ctx.mutated = True  # the dict changes while it is being read
            self.owner.clear()
        elif action == 2:
            raise RuntimeError("no equality")
        return False


MISSING = object()  # a key left out of a dict

# Value kinds a column can be restricted to; "wild" allows everything.
INTS, NUMBERS, TEXT, WILD = range(4)


def make_value(fdp, profile):
    """A value for a dict of the given column profile; None means leave the key out."""
    if fdp.ConsumeIntInRange(0, 7) == 0:
        return None if fdp.ConsumeBool() else MISSING
    if profile == INTS:
        pick = fdp.ConsumeIntInRange(0, 3)
        if pick == 0:
            return fdp.ConsumeIntInRange(-3, 3)
        if pick == 1:
            return fdp.ConsumeBool()
        return fdp.ConsumeIntInRange(INT_MIN, INT_MAX)
    if profile == NUMBERS:
        pick = fdp.ConsumeIntInRange(0, 4)
        if pick == 0:
            return fdp.ConsumeIntInRange(-(2**53), 2**53)
        if pick == 1:
            return fdp.ConsumeIntInRange(-3, 3) / 2
        if pick == 2:
            x = fdp.ConsumeRegularFloat()
            return x if not math.isnan(x) else 0.0
        if pick == 3:
            return [-0.0, 0.0, math.inf, -math.inf][fdp.ConsumeIntInRange(0, 3)]
        return fdp.ConsumeIntInRange(-3, 3)
    if profile == TEXT:
        if fdp.ConsumeIntInRange(0, 7) == 0:
            # Past every size boundary of a text cell, sharing a long prefix.
            size = LONG_TEXT_SIZES[fdp.ConsumeIntInRange(0, len(LONG_TEXT_SIZES) - 1)]
            return "a" * size + fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 3))
        if fdp.ConsumeBool():
            return TEXTS[fdp.ConsumeIntInRange(0, len(TEXTS) - 1)]
        return fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 12))
    pick = fdp.ConsumeIntInRange(0, 18)
    if pick == 0:
        return fdp.ConsumeIntInRange(-3, 3)
    if pick == 1:
        return fdp.ConsumeIntInRange(INT_MIN, INT_MAX) + fdp.ConsumeIntInRange(-2, 2)
    if pick == 2:
        return [2**63, -(2**63) - 1, 10**400, -(10**400), 2**64 + 1, 2.0**64, Decimal("0.1"), 0.1,
                fractions.Fraction(1, 3), Decimal(2**64 + 1), Decimal("NaN")][fdp.ConsumeIntInRange(0, 10)]
    if pick == 3:
        return fdp.ConsumeFloat()
    if pick == 4:
        return math.nan
    if pick == 5:
        return TEXTS[fdp.ConsumeIntInRange(0, len(TEXTS) - 1)]
    if pick == 6:
        return fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 12))
    if pick == 7:
        return "\ud800x"
    if pick == 8:
        return (fdp.ConsumeIntInRange(0, 2), fdp.ConsumeIntInRange(0, 2))
    if pick in (9, 10, 11):
        return Hostile(fdp.ConsumeIntInRange(0, 5), fdp.ConsumeIntInRange(0, 9))
    if pick == 12:
        return Ranked(fdp.ConsumeIntInRange(0, 9))
    if pick == 13:
        return Index(fdp.ConsumeIntInRange(-3, 3) if fdp.ConsumeBool() else None)
    if pick == 14:
        return fractions.Fraction(fdp.ConsumeIntInRange(-9, 9), fdp.ConsumeIntInRange(1, 4))
    if pick == 15:
        return b"bytes"
    if pick == 16:
        return Text(TEXTS[fdp.ConsumeIntInRange(0, len(TEXTS) - 1)])
    if pick == 17:
        return -1 if fdp.ConsumeBool() else -1.0
    return None


def make_columns(fdp):
    """The columns argument, and the names and directions it stands for (None: no sort)."""
    def column_text():
        name = KEY_NAMES[fdp.ConsumeIntInRange(0, len(KEY_NAMES) - 1)]
        return ("-" + name) if fdp.ConsumeBool() else name

    shape = fdp.ConsumeIntInRange(0, 9)
    texts = [column_text() for _ in range(fdp.ConsumeIntInRange(0, 3))]
    if shape <= 3:
        argument = list(texts)
        if fdp.ConsumeBool():
            argument.insert(fdp.ConsumeIntInRange(0, len(argument)), 5)
        if fdp.ConsumeBool():
            argument.append("\ud800")
        return argument, texts
    if shape == 4:
        text = column_text()
        return text, [text]
    if shape == 5:
        return tuple(texts), texts
    if shape == 6:
        return tuple(texts) + (5,), []
    if shape == 7:
        return None, None
    if shape == 8:
        return [set(texts), (t for t in texts), 5, "\ud800"][fdp.ConsumeIntInRange(0, 3)], []
    return Columns(texts), texts


def make_items(fdp, profiles, hostile):
    items = []
    for _ in range(fdp.ConsumeIntInRange(0, 45)):
        kind = fdp.ConsumeIntInRange(0, 15)
        if kind >= 13:
            items.append([None, 5, [1, 2]][kind - 13])
            continue
        if kind == 12 and hostile:
            item = HostileDict()
        elif kind == 11:
            item = collections.defaultdict(int)
        elif kind == 10:
            item = PlainDict()
        else:
            item = {}
        for name in KEY_NAMES:
            if not fdp.ConsumeBool():
                continue
            value = make_value(fdp, profiles[name])
            if value is not MISSING:
                item[name] = value
        if fdp.ConsumeIntInRange(0, 15) == 0:
            item[1] = "number key"
        if hostile and fdp.ConsumeIntInRange(0, 7) == 0:
            name = KEY_NAMES[fdp.ConsumeIntInRange(0, len(KEY_NAMES) - 1)]
            item[CollidingKey(name, item)] = fdp.ConsumeIntInRange(0, 3)
        items.append(item)
    if items and fdp.ConsumeIntInRange(0, 3) == 0:
        # Many rows: the merges of the row sort start above 64 rows, the
        # radix pass over the inline keys at a few hundred.
        extend_items(items, 21 + 6 * fdp.ConsumeIntInRange(0, 255))
    return items


def vary(value, j):
    """A value near the given one, of the same kind, for the j-th copy."""
    if type(value) is bool:
        return value
    if type(value) is int:
        shifted = value + (j * 7919) % 13 - 6
        return shifted if INT_MIN <= shifted <= INT_MAX else value
    if type(value) is float:
        return value + (j * 31) % 7 if math.isfinite(value) else value
    if type(value) is str:
        return value + chr(97 + (j * 17) % 26) * (j % 3)
    return value


def extend_items(items, count):
    """Grows the list to `count` items, copies of the first ones with their
    values varied; non-native values are shared between copies."""
    template = list(items)
    for j in range(len(items), count):
        base = template[j % len(template)]
        if type(base) is collections.defaultdict:
            item = collections.defaultdict(int)
        elif isinstance(base, dict):
            item = type(base)()
        else:
            items.append(base)
            continue
        for key, value in dict.items(base):
            if type(key) is CollidingKey:
                key = CollidingKey(key.name, item)
            dict.__setitem__(item, key, vary(value, j))
        items.append(item)


# The reference model of the order lives with the tests; what the fuzz
# target adds is how its own item kinds are looked up.

class Unmodelled(Exception):
    pass


def looked_up(item, name):
    """The value multikeysort reads for item[name], or None for a None cell.
    Raises Unmodelled for items and values whose outcome the model does not
    predict (their callbacks consume input or change the list)."""
    if not isinstance(item, dict):
        return None
    if type(item) is HostileDict or any(type(k) is CollidingKey for k in item):
        raise Unmodelled
    if name in item:
        value = item[name]
        if isinstance(value, Hostile):
            raise Unmodelled
        return value
    if isinstance(item, collections.defaultdict):
        return 0
    return None


def expected_order(items, column_texts):
    """Item indices in the order the sort must give, or None where the model
    does not apply (hostile callbacks; contradicting comparisons above 20
    rows, where the order is unspecified)."""
    try:
        return sort_model.model_order(items, column_texts, lookup=looked_up, require_consistent=True)
    except Unmodelled:
        return None


def test_one_input(data):
    global ctx
    fdp = Reader(data)
    ctx = Context(fdp.ConsumeBytes(32))
    hostile = fdp.ConsumeBool()
    profiles = {}
    for name in KEY_NAMES:
        profiles[name] = fdp.ConsumeIntInRange(0, 3) if hostile else fdp.ConsumeIntInRange(0, 2)
    argument, column_texts = make_columns(fdp)
    inplace = fdp.ConsumeIntInRange(0, 2)
    items = make_items(fdp, profiles, hostile)
    ctx.items = items
    original = list(items)
    if column_texts is None:
        expected = list(range(len(original)))
    else:
        expected = expected_order(original, column_texts)

    kwargs = {} if inplace == 0 else {"inplace": inplace == 2}
    ctx.armed = True
    try:
        result = _vesk.multikeysort(items, argument, **kwargs)
    except BaseException as error:  # noqa: B036 - panics are BaseException
        if ctx.mutated or ctx.nested_panic:
            if isinstance(error, IndexError) or is_panic(error):
                return
        raise
    finally:
        ctx.items = []
        ctx.armed = False

    if ctx.mutated:
        return
    if inplace == 2:
        assert result is None, f"in place gave {result!r}"
        got = items
    else:
        assert type(result) is list, f"result is {type(result)}"
        assert len(items) == len(original) and all(x is y for x, y in zip(items, original)), (
            "argument list changed"
        )
        got = result
    assert multiset(got) == multiset(original), "result is not a permutation of the items"
    if expected is not None:
        want = [original[i] for i in expected]
        assert all(x is y for x, y in zip(got, want)), (
            f"order differs from a stable sort: columns {argument!r}, items {original!r}, "
            f"got {got!r}"
        )


# The models and the comparisons run many times per input and tell nothing
# about the shape of the input; instrumenting them only slows the fuzzer down.
UNINSTRUMENTED = {
    "expected_order", "looked_up", "byte", "__lt__", "__gt__",
    "take", "ConsumeBool", "ConsumeIntInRange",
}


def instrument_this_module():
    """Coverage of the input generators, the callbacks and the outcome checks
    guides the fuzzer towards new shapes of input; the extension itself is
    built by gcc and gives no coverage feedback."""
    for value in list(globals().values()):
        if inspect.isfunction(value) and value.__module__ == __name__:
            if value.__name__ not in UNINSTRUMENTED:
                atheris.instrument_func(value)
        elif inspect.isclass(value) and value.__module__ == __name__:
            for name, member in vars(value).items():
                if inspect.isfunction(member) and name not in UNINSTRUMENTED:
                    atheris.instrument_func(member)


def main():
    if hasattr(sys, "set_int_max_str_digits"):
        sys.set_int_max_str_digits(0)
    instrument_this_module()
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
