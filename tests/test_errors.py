"""Error translation: NativePanicError, and interpreter failures without an exception."""

import ctypes
import sys

import pytest

from _vesk import multikeysort


def provoke_native_panic():
    """Shortens the list from a comparison, so the sorted positions no longer exist."""
    items = []

    class Shrinking:
        def __lt__(self, other):
            items.clear()
            return False

        __gt__ = __lt__

    items.extend({"key": Shrinking()} for _ in range(3))
    multikeysort(items, ["key"])


def test_native_panic_error_is_a_base_exception():
    with pytest.raises(BaseException) as raised:
        provoke_native_panic()
    panic_type = type(raised.value)
    assert panic_type.__name__ == "NativePanicError"
    assert panic_type.__module__ == "_vesk_runtime"
    assert panic_type.__bases__ == (BaseException,)
    assert not issubclass(panic_type, Exception)
    assert panic_type.__doc__.startswith("\n") and panic_type.__doc__.endswith("\n")
    assert str(raised.value) == raised.value.args[0]
    assert raised.value.args == ("the list was shortened while it was being sorted",)


def test_native_panic_error_type_is_created_once():
    types_seen = set()
    for _ in range(3):
        try:
            provoke_native_panic()
        except BaseException as error:  # noqa: B036 - the panic type is a BaseException
            types_seen.add(type(error))
    assert len(types_seen) == 1


def test_the_package_modules_raise_the_one_native_panic_type():
    """A panic of the command line's native module is the type _vesk raises.

    Each extension module is linked with its own copy of the error code; a
    positions reader that answers with a tuple breaks a promise the native
    sort relies on, which is an internal failure there.
    """
    from vesk import _records

    def bad_positions(fields):
        return (0,)

    with pytest.raises(BaseException) as from_records:
        _records.sort_delimited(
            b"a\n1\n", ",", [(False, 0)], True, (bad_positions, None, None), -1, lambda *_: None, (1, 1 << 16)
        )
    with pytest.raises(BaseException) as from_vesk:
        provoke_native_panic()
    assert type(from_records.value).__name__ == "NativePanicError"
    assert type(from_records.value) is type(from_vesk.value)


def test_except_exception_does_not_catch_a_native_panic():
    with pytest.raises(BaseException) as raised:
        try:
            provoke_native_panic()
        except Exception:  # pragma: no cover - must not happen
            pytest.fail("NativePanicError was caught as an Exception")
    assert type(raised.value).__name__ == "NativePanicError"


def test_internal_failure_writes_a_diagnostic(capfd):
    with pytest.raises(BaseException):
        provoke_native_panic()
    assert "the list was shortened while it was being sorted" in capfd.readouterr().err


# A truth slot written in C that reports failure without setting an exception,
# as a buggy extension type can. The type is judged a NumPy boolean by name.
NB_BOOL = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.py_object)(lambda self: -1)


class LyingBool:
    def __bool__(self):
        return True


LyingBool.__module__ = "numpy"
LyingBool.__name__ = "bool_"


def patch_nb_bool(cls):
    # tp_as_number sits after eleven pointer-sized fields of PyTypeObject;
    # nb_bool is the tenth slot of PyNumberMethods.
    type_address = id(cls)
    as_number = ctypes.c_void_p.from_address(type_address + 12 * ctypes.sizeof(ctypes.c_void_p))
    slots = ctypes.cast(as_number.value, ctypes.POINTER(ctypes.c_void_p))
    assert slots[9] is not None
    slots[9] = ctypes.cast(NB_BOOL, ctypes.c_void_p).value


@pytest.mark.skipif(sys.implementation.name != "cpython", reason="patches a CPython type slot")
def test_failure_without_exception_becomes_system_error():
    patch_nb_bool(LyingBool)
    with pytest.raises(SystemError) as raised:
        multikeysort([], ["a"], LyingBool())
    assert str(raised.value) == "attempted to fetch exception but none was set"
