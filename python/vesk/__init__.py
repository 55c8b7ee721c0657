"""vesk: exact numbers from human-formatted text, fast multi-key sorts of
dictionaries, and the ``vesk`` command that puts both to work on CSV and
JSON Lines files.

``parse`` and ``multikeysort`` are those of the native module ``_vesk``,
re-exported here unchanged. ``read_number`` and ``read_date`` read one value
by the rules of ``vesk sort``; ``numbers`` and ``dates`` read whole columns
(Arrow, Polars, pandas, NumPy, sequences) by the same rules. Those four are
loaded on first use, so that importing vesk stays quick.
"""

from importlib.metadata import PackageNotFoundError, version
from typing import TYPE_CHECKING, Any

from _vesk import multikeysort, parse

if TYPE_CHECKING:
    from vesk.columns import dates, numbers
    from vesk.values import read_date, read_number

try:
    __version__ = version("vesk")
except PackageNotFoundError:  # imported from a source tree, not installed
    __version__ = "0+unknown"

__all__ = ["__version__", "dates", "multikeysort", "numbers", "parse", "read_date", "read_number"]

_LAZY = {"read_number": "vesk.values", "read_date": "vesk.values", "numbers": "vesk.columns", "dates": "vesk.columns"}


def __getattr__(name: str) -> Any:
    if name in _LAZY:
        import importlib

        value = getattr(importlib.import_module(_LAZY[name]), name)
        globals()[name] = value
        return value
    raise AttributeError(f"module 'vesk' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_LAZY))
