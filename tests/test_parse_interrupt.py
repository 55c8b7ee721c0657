"""parse() of a long text answers Ctrl-C (and any other signal whose handler
raises) while it works, instead of when it is done.

The interrupt is made pending just before parse starts, with nothing in
between that would run the handler: the steps are called from C
(map + methodcaller over functools.partial objects), so the interpreter's
own signal check between bytecodes never comes between them. A parse that
ignored the signal would finish, and the step after it would run before the
handler; a parse that answers it raises out of itself, and the step after it
never runs. No timing is involved.
"""

import _thread
import functools
import operator
import signal
import threading

import pytest

from _vesk import parse

MIB = 1 << 20


def run_in_c(*steps):
    """Calls each step in turn with no bytecode between them."""
    list(map(operator.methodcaller("__call__"), steps))


def step(function, *args):
    return functools.partial(function, *args)


# Longer than a few slices of the core's check interval (1 MiB), in each
# shape the core works through in its own way.
LONG_TEXTS = {
    "digits": "7" * (8 * MIB),
    "grouped digits with a point": ("123,456," * MIB) + "0.5",
    "fraction of many digits": "0." + "1234567890" * MIB,
    "parenthesised": "(" + "0" * (8 * MIB) + "1.5)",
    "mostly dropped": "x" * (8 * MIB) + "42",
}


@pytest.fixture
def sigint_handler():
    """Restores the interpreter's SIGINT handler after the test."""
    previous = signal.getsignal(signal.SIGINT)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("text", LONG_TEXTS.values(), ids=LONG_TEXTS.keys())
def test_ctrl_c_stops_a_long_parse(sigint_handler, text):
    signal.signal(signal.SIGINT, signal.default_int_handler)
    after = []
    with pytest.raises(KeyboardInterrupt):
        run_in_c(step(_thread.interrupt_main), step(parse, text), step(after.append, "parse returned"))
    assert after == []
    # The next call works normally.
    assert parse("1,200m") == 1200


class HandlerError(BaseException):
    pass


def test_the_handlers_exception_propagates_as_it_is(sigint_handler):
    def handler(signum, frame):
        raise HandlerError("from the handler")

    signal.signal(signal.SIGINT, handler)
    after = []
    with pytest.raises(HandlerError, match="from the handler"):
        run_in_c(step(_thread.interrupt_main), step(parse, LONG_TEXTS["digits"]), step(after.append, "returned"))
    assert after == []


def test_a_native_panic_from_the_handler_keeps_its_own_path(sigint_handler, capfd):
    from test_errors import provoke_native_panic

    with pytest.raises(BaseException) as provoked:
        provoke_native_panic()
    panic_type = type(provoked.value)

    def handler(signum, frame):
        raise panic_type("raised by a handler")

    signal.signal(signal.SIGINT, handler)
    with pytest.raises(panic_type) as raised:
        run_in_c(step(_thread.interrupt_main), step(parse, LONG_TEXTS["digits"]))
    # A new panic, with the handler's stack trace on standard error.
    assert raised.value.args == ("raised by a handler",)
    assert "raised by a handler" in capfd.readouterr().err


def test_a_handler_that_returns_lets_parse_finish(sigint_handler):
    events = []
    signal.signal(signal.SIGINT, lambda signum, frame: events.append("handler"))
    results = []
    text = "-" + "0" * (4 * MIB) + "1,234.5"
    # extend() drives the map from C: parse's result is kept with no
    # bytecode run in between.
    run_in_c(step(_thread.interrupt_main), step(results.extend, map(parse, [text])), step(events.append, "after"))
    assert events == ["handler", "after"]
    assert results == [-1234.5]


def test_short_texts_leave_the_signal_to_the_interpreter(sigint_handler):
    signal.signal(signal.SIGINT, signal.default_int_handler)
    after = []
    with pytest.raises(KeyboardInterrupt):
        run_in_c(step(_thread.interrupt_main), step(parse, "1" * 1000), step(after.append, "parse returned"))
    # A short text is read in one go; the interrupt comes right after it.
    assert after == ["parse returned"]


def test_other_threads_do_not_run_the_handlers(sigint_handler):
    # Signal handlers run only on the main thread: a parse elsewhere
    # finishes, and the interrupt reaches the main thread.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    results = []

    def worker():
        _thread.interrupt_main()
        results.append(parse(LONG_TEXTS["parenthesised"]))

    thread = threading.Thread(target=worker)
    with pytest.raises(KeyboardInterrupt):
        thread.start()
        thread.join()
        # join() may return before the main thread looks at its signals.
        for _ in range(10**6):
            pass
    thread.join()
    assert results == [-1.5]
