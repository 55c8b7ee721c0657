"""``python -m vesk``: the same command line as the ``vesk`` script."""

from vesk.cli import main

raise SystemExit(main())
