"""Argument binding: every message of both functions, to the character."""

import pytest

from _vesk import multikeysort, parse


def message_of(call):
    with pytest.raises(TypeError) as raised:
        call()
    assert type(raised.value) is TypeError
    return str(raised.value)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: parse(), "parse() missing 1 required positional argument: 's'"),
        (lambda: parse(1, 2), "parse() takes 1 positional arguments but 2 were given"),
        (lambda: parse(x=1), "parse() got an unexpected keyword argument 'x'"),
        (lambda: parse(1, s=2), "parse() got multiple values for argument 's'"),
        (lambda: parse(t=1), "parse() got an unexpected keyword argument 't'"),
        (lambda: parse(1, 2, s=3), "parse() takes 1 positional arguments but 2 were given"),
        (lambda: parse(S="1"), "parse() got an unexpected keyword argument 'S'"),
        (lambda: parse(5), "argument 's': 'int' object cannot be converted to 'PyString'"),
        (lambda: parse(None), "argument 's': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: parse(b"1"), "argument 's': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: parse(1.5), "argument 's': 'float' object cannot be converted to 'PyString'"),
        (
            lambda: multikeysort(),
            "multikeysort() missing 2 required positional arguments: 'items' and 'columns'",
        ),
        (
            lambda: multikeysort([]),
            "multikeysort() missing 1 required positional argument: 'columns'",
        ),
        (
            lambda: multikeysort([], inplace=True),
            "multikeysort() missing 1 required positional argument: 'columns'",
        ),
        (
            lambda: multikeysort(inplace=True),
            "multikeysort() missing 2 required positional arguments: 'items' and 'columns'",
        ),
        (
            lambda: multikeysort([], [], False, 1),
            "multikeysort() takes from 2 to 3 positional arguments but 4 were given",
        ),
        (
            lambda: multikeysort([], [], 1, inplace=True),
            "multikeysort() got multiple values for argument 'inplace'",
        ),
        (
            lambda: multikeysort([], [], key=len),
            "multikeysort() got an unexpected keyword argument 'key'",
        ),
        (
            lambda: multikeysort((), []),
            "argument 'items': 'tuple' object cannot be converted to 'PyList'",
        ),
        (
            lambda: multikeysort((), [], None),
            "argument 'items': 'tuple' object cannot be converted to 'PyList'",
        ),
        (
            lambda: multikeysort([], [], None),
            "argument 'inplace': 'NoneType' object cannot be converted to 'PyBool'",
        ),
        (
            lambda: multikeysort([], [], 1),
            "argument 'inplace': 'int' object cannot be converted to 'PyBool'",
        ),
    ],
    ids=lambda value: value if isinstance(value, str) else "",
)
def test_binding_messages(call, message):
    assert message_of(call) == message


def test_keywords_bind_in_any_order():
    assert multikeysort(columns=[], items=[]) == []
    assert parse(s="7") == 7


def test_str_subclass_is_text():
    class Text(str):
        pass

    assert parse(Text("1,200m")) == 1200


def test_wrong_type_names_the_qualified_type():
    def outer():
        class Inner:
            pass

        return Inner()

    assert message_of(lambda: parse(outer())) == (
        "argument 's': 'test_wrong_type_names_the_qualified_type.<locals>.outer.<locals>.Inner' "
        "object cannot be converted to 'PyString'"
    )


def test_unreadable_qualname_falls_back():
    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__qualname__":
                raise RuntimeError("no name")
            return super().__getattribute__(name)

    class Odd(metaclass=Meta):
        pass

    assert message_of(lambda: parse(Odd())) == (
        "argument 's': '<failed to extract type name>' object cannot be converted to 'PyString'"
    )


def test_lone_surrogate_passes_the_encoding_error_unchanged():
    with pytest.raises(UnicodeEncodeError):
        parse("\ud800")


class NumpyLikeBool:
    """Judged a NumPy boolean by its type's module and name."""

    def __init__(self, error):
        self.error = error

    def __bool__(self):
        raise self.error


NumpyLikeBool.__module__ = "numpy"
NumpyLikeBool.__name__ = "bool_"


@pytest.mark.parametrize(
    "error, expected_type, expected_message",
    [
        (TypeError("not today"), TypeError, "argument 'inplace': not today"),
        (ValueError("not today"), ValueError, "not today"),
        (type("Sub", (TypeError,), {})("kept as is"), TypeError, "kept as is"),
    ],
    ids=["TypeError-prefixed", "ValueError-unchanged", "TypeError-subclass-unchanged"],
)
def test_argument_prefix_only_for_plain_type_error(error, expected_type, expected_message):
    with pytest.raises(expected_type) as raised:
        multikeysort([], ["a"], NumpyLikeBool(error))
    assert str(raised.value) == expected_message


def test_argument_prefix_keeps_the_original_cause():
    cause = KeyError("root")
    error = TypeError("wrapped")
    error.__cause__ = cause
    with pytest.raises(TypeError) as raised:
        multikeysort([], ["a"], NumpyLikeBool(error))
    assert str(raised.value) == "argument 'inplace': wrapped"
    assert raised.value.__cause__ is cause


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_unprintable_exception_is_displayed_by_type_name():
    class BadArgument:
        def __str__(self):
            raise RuntimeError("cannot print")

    with pytest.raises(TypeError) as raised:
        multikeysort([], ["a"], NumpyLikeBool(TypeError(BadArgument())))
    assert str(raised.value) == "argument 'inplace': <unprintable TypeError object>"
