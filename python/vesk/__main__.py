"""``python -m vesk``: the same command line as the ``vesk`` script."""

from vesk.entry import main

raise SystemExit(main())
