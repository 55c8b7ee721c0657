"""The order multikeysort gives, in plain Python: the reference that the
tests and the fuzz target check the extension against.

A value becomes a cell (kind, payload) by the same cascade as the extension:
None and missing keys are "none"; what has an integer (an int or __index__)
is "int" within 64 bits and "exact" beyond them while a double can hold it;
floats are "float"; Decimal and Fraction values are "exact"; anything else
with a double (__float__, or an __index__ too large for 64 bits) is "float";
a str with a UTF-8 form is "str"; the rest are "object" cells. Numbers
compare by exact value (NaN equals every number), texts by code point, and
every other pair by the objects' own < and >, where anything that raises
counts as equal.

Up to 20 rows the order is exactly that of a straight insertion sort, so any
data can be modelled; above that, list.sort stands in for the merge sort,
which is only meaningful when the comparisons are consistent.
"""

import functools
from decimal import Decimal
from fractions import Fraction

INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1
NUMBERS = ("int", "float", "exact")
MISSING = object()  # stands for a key the dictionary does not have


def integer_of(value):
    """The integer a value stands for, or None: an int itself, or what its
    __index__ gives (which must be an int)."""
    if isinstance(value, int):
        return int.__index__(value)
    index = getattr(type(value), "__index__", None)
    if index is None:
        return None
    try:
        integer = index(value)
    except Exception:
        return None
    return int.__index__(integer) if isinstance(integer, int) else None


def double_of(value):
    """The double the interpreter's float conversion gives, or None."""
    if isinstance(value, float):
        return float.__float__(value)
    kind = type(value)
    try:
        if hasattr(kind, "__float__"):
            result = kind.__float__(value)
            return float.__float__(result) if isinstance(result, float) else None
        if hasattr(kind, "__index__"):
            integer = integer_of(value)
            return None if integer is None else float(integer)
    except Exception:
        return None
    return None


def classify(value):
    """The cell of a value."""
    if value is MISSING or value is None:
        return ("none", None)
    if type(value) is float:
        return ("float", value)
    if type(value) is not str:
        integer = integer_of(value)
        if integer is not None:
            if INT64_MIN <= integer <= INT64_MAX:
                return ("int", integer)
            try:
                float(integer)
                return ("exact", integer)
            except OverflowError:
                pass
        double = double_of(value)
        if double is not None:
            if isinstance(value, (Decimal, Fraction)):
                return ("exact", value)
            return ("float", double)
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:  # a lone surrogate has no UTF-8 form
            return ("object", value)
        return ("str", str(value))
    return ("object", value)


def through_interpreter(a, b):
    """Less-than first, then greater-than; whatever raises counts as equal."""
    try:
        if a < b:
            return -1
    except Exception:
        return 0
    try:
        return 1 if a > b else 0
    except Exception:
        return 0


def compare_cells(a, b):
    (ka, va), (kb, vb) = a, b
    if ka == "none" or kb == "none":
        return (ka != "none") - (kb != "none")
    if ka in NUMBERS and kb in NUMBERS:
        if va != va or vb != vb:  # NaN equals every number
            return 0
        return (va > vb) - (va < vb)  # exactly, as Python compares numbers
    if ka == kb == "str":
        return (va > vb) - (va < vb)  # Python orders str by code points
    return through_interpreter(va, vb)


def compare_rows(directions, a, b):
    for descending, x, y in zip(directions, a, b):
        r = compare_cells(x, y)
        if r:
            return -r if descending else r
    return 0


def straight_insertion_order(n, less):
    order = list(range(n))
    for i in range(1, n):
        moving = order[i]
        hole = i
        while hole > 0 and less(moving, order[hole - 1]):
            order[hole] = order[hole - 1]
            hole -= 1
        order[hole] = moving
    return order


def has_utf8(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def wanted_columns(items, column_texts):
    """(name, descending) of each column text that some dict has as a key."""
    census = {k for item in items if isinstance(item, dict)
              for k in item if isinstance(k, str) and has_utf8(k)}
    wanted = [(t[1:], True) if t.startswith("-") else (t, False) for t in column_texts]
    return [column for column in wanted if column[0] in census]


def plain_lookup(item, name):
    """What a lookup gives for the data the tests generate."""
    return item.get(name, MISSING) if isinstance(item, dict) else MISSING


def is_consistent(rows):
    """Whether every column's comparisons form a total preorder: no objects,
    no NaN, no text beside numbers."""
    for column in zip(*rows):
        kinds = {kind for kind, _ in column} - {"none"}
        if "object" in kinds or ("str" in kinds and len(kinds) > 1):
            return False
        if any(kind in NUMBERS and payload != payload for kind, payload in column):
            return False
    return True


def model_order(items, column_texts, lookup=plain_lookup, require_consistent=False):
    """Input positions in result order; None when `require_consistent` asks
    for consistent comparisons above 20 rows and the data have none."""
    columns = wanted_columns(items, column_texts)
    if not columns:
        return list(range(len(items)))
    directions = [descending for _, descending in columns]
    rows = [[classify(lookup(item, name)) for name, _ in columns] for item in items]

    def compare(i, j):
        return compare_rows(directions, rows[i], rows[j])

    if len(items) <= 20:
        return straight_insertion_order(len(items), lambda i, j: compare(i, j) < 0)
    if require_consistent and not is_consistent(rows):
        return None
    return sorted(range(len(items)), key=functools.cmp_to_key(compare))
