"""The ``vesk`` script's entry point.

``vesk --version`` is answered here, before the command line's modules are
imported, so that it takes no longer than the interpreter's own start.
Everything else is ``vesk.cli.main``.
"""

from __future__ import annotations

import sys
from collections.abc import Sequence

from vesk._version import __version__


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with ``argv`` (default: ``sys.argv[1:]``); return the exit status."""
    arguments = sys.argv[1:] if argv is None else list(argv)
    if arguments == ["--version"]:
        print(f"vesk {__version__}")
        return 0
    from vesk.cli import main as run

    return run(arguments)
