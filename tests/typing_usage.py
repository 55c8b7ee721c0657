"""Code as a user of _vesk writes it, checked with mypy --strict by test_typing.

Every assert_type below is a claim about the types that the installed stubs
give; the file also runs as a plain script against the real module.
"""

import sys
from typing import Any

import _vesk
from _vesk import multikeysort, parse

if sys.version_info >= (3, 11):
    from typing import assert_type
else:
    from typing_extensions import assert_type

number = parse("1,200m")
assert_type(number, int | float | None)
assert_type(parse(s="(1)"), int | float | None)
if isinstance(number, int):
    print(number + 1)

people: list[dict[str, Any]] = [{"name": "Ada", "age": 36}, {"name": "Alan", "age": 41}]

assert_type(multikeysort(people, ["-age", "name"]), list[dict[str, Any]])
assert_type(multikeysort(people, "age", False), list[dict[str, Any]])
assert_type(multikeysort(items=people, columns=("age",), inplace=False), list[dict[str, Any]])
assert_type(multikeysort(people, None), list[dict[str, Any]])
assert_type(multikeysort(people, ["age"], inplace=True), None)


def sort_maybe_in_place(rows: list[dict[str, int]], inplace: bool) -> None:
    result = _vesk.multikeysort(rows, ["a"], inplace=inplace)
    assert_type(result, list[dict[str, int]] | None)


sort_maybe_in_place([{"a": 2}, {"a": 1}], True)
assert_type(_vesk.__all__, list[str])
