"""What several test files, the fuzz targets and the memory-failure driver
share: identity checks of results, the panic type, and value classes."""

from collections import Counter

import pytest


def same_objects(a, b):
    """The same objects in the same order."""
    return len(a) == len(b) and all(x is y for x, y in zip(a, b))


def multiset(objects):
    """The objects by identity, with their counts, whatever their order."""
    return Counter(map(id, objects))


def positions(result, items):
    """The input position of each result item, by identity."""
    where = {id(item): k for k, item in enumerate(items)}
    return [where[id(item)] for item in result]


def is_native_panic(error):
    return type(error).__name__ == "NativePanicError"


def catch_panic(call):
    """The NativePanicError that call() raises; fails the test otherwise."""
    try:
        call()
    except BaseException as error:  # noqa: B036 - the point is a BaseException
        if not is_native_panic(error):
            raise
        return error
    pytest.fail("no NativePanicError was raised")


class Ranked:
    """A well-behaved object ordered by its rank: always an object cell."""

    __slots__ = ("rank",)

    def __init__(self, rank):
        self.rank = rank

    def __lt__(self, other):
        return isinstance(other, Ranked) and self.rank < other.rank

    def __gt__(self, other):
        return isinstance(other, Ranked) and self.rank > other.rank

    def __repr__(self):
        return f"Ranked({self.rank})"


class PlainDict(dict):
    """A dict subclass that changes nothing."""


class Text(str):
    """A str subclass that changes nothing."""


class FloatOnly:
    """A number through __float__ alone."""

    def __float__(self):
        return 0.5
