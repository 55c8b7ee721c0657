"""How many threads native work runs on when the caller does not say."""

from __future__ import annotations

import os


def default_threads() -> int:
    """The processors this process may run on (a container's or ``taskset``'s
    share of the machine, not all of its processors)."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)
