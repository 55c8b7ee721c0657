"""Ctrl-C during a long multikeysort: the interrupt is raised from inside
the call, and the caller's list is left as it was."""

import random
import signal
import sys

import pytest

from _vesk import multikeysort

pytestmark = pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs setitimer")


class Lookup(dict):
    def __getitem__(self, key):
        return dict.__getitem__(self, key)


def floats(n, rng):
    return [{"v": rng.random()} for _ in range(n)]


def long_texts(n, rng):
    # Keys that leave most of the order to full text comparisons.
    return [{"v": "p" * 40 + str(rng.random()), "w": "q" * 20 + str(rng.random())} for _ in range(n)]


def python_lookups(n, rng):
    return [Lookup(v=rng.random()) for _ in range(n)]


SHAPES = {
    "floats": (floats, ["v"]),
    "long-texts": (long_texts, ["v", "-w"]),
    "python-lookups": (python_lookups, ["v"]),
}


@pytest.fixture
def interrupt_after():
    """interrupt_after(seconds) makes SIGALRM raise KeyboardInterrupt then."""

    def on_alarm(signum, frame):
        raise KeyboardInterrupt("alarm")

    previous = signal.signal(signal.SIGALRM, on_alarm)
    yield lambda seconds: signal.setitimer(signal.ITIMER_REAL, seconds)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("shape", sorted(SHAPES))
@pytest.mark.parametrize("inplace", [False, True], ids=["new-list", "inplace"])
def test_interrupt_stops_a_long_sort(shape, inplace, interrupt_after):
    make, columns = SHAPES[shape]
    items = make(600_000, random.Random(7))
    original = list(items)
    before = sys.getrefcount(items[0])
    outcome = "finished"
    try:
        interrupt_after(0.02)
        multikeysort(items, columns, inplace=inplace)
    except KeyboardInterrupt as error:
        outcome = str(error)
    assert outcome == "alarm", "the interrupt came only after the call"
    after = sys.getrefcount(items[0])
    assert after == before
    assert len(items) == len(original)
    assert all([a is b for a, b in zip(items, original)])
