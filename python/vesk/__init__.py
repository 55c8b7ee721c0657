"""vesk: exact numbers from human-formatted text, fast multi-key sorts of
dictionaries, and the ``vesk`` command that puts both to work on CSV and
JSON Lines files.

The two functions are those of the native module ``_vesk``, re-exported here
unchanged.
"""

from importlib.metadata import PackageNotFoundError, version

from _vesk import multikeysort, parse

try:
    __version__ = version("vesk")
except PackageNotFoundError:  # imported from a source tree, not installed
    __version__ = "0+unknown"

__all__ = ["__version__", "multikeysort", "parse"]
