"""Python module definition."""

from collections.abc import Sequence
from typing import Literal, TypeVar, overload

__all__ = ["parse", "multikeysort"]

_Item = TypeVar("_Item")

def parse(s: str) -> int | float | None:
    """Extract number from string.

    Returns the parsed int or float, or None if parsing fails.
    """

# `columns` is read leniently at run time: a single name, a list or other
# sequence of names (a "-" prefix sorts descending), or None for no sorting.
@overload
def multikeysort(
    items: list[_Item],
    columns: str | Sequence[str] | None,
    inplace: Literal[False] = False,
) -> list[_Item]: ...
@overload
def multikeysort(
    items: list[_Item],
    columns: str | Sequence[str] | None,
    inplace: Literal[True],
) -> None: ...
@overload
def multikeysort(
    items: list[_Item],
    columns: str | Sequence[str] | None,
    inplace: bool,
) -> list[_Item] | None: ...
