"""What parse(s) gives, in plain Python: the reference that the tests and the
fuzz target check the extension against.

Filter the text to the ASCII digits and "()-.", choose float mode on a ".",
read one outer pair of parentheses as a minus sign, check the accepted forms
with regular expressions, and let Python judge the value: float() for floats
(correctly rounded), the unbounded int for integers, which saturate to the
64-bit range where their nearest double is 2**63 and give None beyond it.
"""

import re
import struct

INT64_MAX = 2**63 - 1
INT64_MIN = -(2**63)
KEPT = frozenset("0123456789()-.")
FLOAT_FORM = re.compile(r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)")
INT_FORM = re.compile(r"-?[0-9]+")


def reference_parse(s):
    """int, float or None (a text without a UTF-8 form raises in parse
    itself: see expected_outcome)."""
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


def expected_outcome(s):
    """What parse(s) must give: an int, a float, None, or UnicodeEncodeError."""
    try:
        s.encode("utf-8")
    except UnicodeEncodeError:
        return UnicodeEncodeError
    return reference_parse(s)


def key(value):
    """A value with its type and, for floats, its exact bits (0.0 and -0.0
    differ, and so do 100 and 100.0)."""
    if isinstance(value, float):
        return ("float", struct.pack("<d", value).hex())
    return (type(value).__name__, value)


def grouped(digits, separator):
    """Digits with `separator` between groups of three from the right, as a
    person writes thousands; the separator "lakh" gives the Indian grouping
    (commas after the last three digits, then every two)."""
    if separator == "lakh":
        head, last = digits[:-3], digits[-3:]
        pairs = []
        while len(head) > 2:
            pairs.insert(0, head[-2:])
            head = head[:-2]
        return ",".join(([head] if head else []) + pairs + [last])
    groups = []
    while len(digits) > 3:
        groups.insert(0, digits[-3:])
        digits = digits[:-3]
    return separator.join([digits, *groups])
