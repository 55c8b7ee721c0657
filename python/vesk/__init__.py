"""vesk: exact numbers from human-formatted text, fast multi-key sorts of
dictionaries, and the ``vesk`` command that puts both to work on CSV and
JSON Lines files.

The two functions are those of the native module ``_vesk``, re-exported here
unchanged.
"""

from _vesk import multikeysort, parse

from vesk._version import __version__

__all__ = ["__version__", "multikeysort", "parse"]
