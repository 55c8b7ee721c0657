"""Argument binding: every message of both functions, to the character."""

import pytest

from _vesk import multikeysort, parse


def message_of(call):
    with pytest.raises(TypeError) as raised:
        call()
    assert type(raised.value) is TypeError
    return str(raised.value)


class Outer:
    pass


def _local_class():
    class Inner:
        pass

    return Inner()


P, M = parse, multikeysort
MISSING_BOTH = "multikeysort() missing 2 required positional arguments: 'items' and 'columns'"
MISSING_COLUMNS = "multikeysort() missing 1 required positional argument: 'columns'"
FOUR_POSITIONAL = "multikeysort() takes from 2 to 3 positional arguments but 4 were given"
ITEMS_TUPLE = "argument 'items': 'tuple' object cannot be converted to 'PyList'"


@pytest.mark.parametrize(
    "function, args, kwargs, message",
    [
        pytest.param(P, (), {}, "parse() missing 1 required positional argument: 's'", id="P-missing"),
        pytest.param(P, (1, 2), {}, "parse() takes 1 positional arguments but 2 were given", id="P-too-many"),
        pytest.param(P, (1, 2), {"s": 3}, "parse() takes 1 positional arguments but 2 were given",
                     id="P-too-many-first"),
        pytest.param(P, (), {"x": 1}, "parse() got an unexpected keyword argument 'x'", id="P-unknown-keyword"),
        pytest.param(P, (), {"t": 1}, "parse() got an unexpected keyword argument 't'",
                     id="P-unknown-before-missing"),
        pytest.param(P, (), {"S": "1"}, "parse() got an unexpected keyword argument 'S'", id="P-keyword-case"),
        pytest.param(P, (1,), {"s": 2}, "parse() got multiple values for argument 's'", id="P-twice"),
        pytest.param(P, (5,), {}, "argument 's': 'int' object cannot be converted to 'PyString'", id="P-int"),
        pytest.param(P, (None,), {}, "argument 's': 'NoneType' object cannot be converted to 'PyString'",
                     id="P-None"),
        pytest.param(P, (b"1",), {}, "argument 's': 'bytes' object cannot be converted to 'PyString'",
                     id="P-bytes"),
        pytest.param(P, (1.5,), {}, "argument 's': 'float' object cannot be converted to 'PyString'",
                     id="P-float"),
        pytest.param(M, (), {}, MISSING_BOTH, id="M-nothing"),
        pytest.param(M, (), {"inplace": True}, MISSING_BOTH, id="M-only-inplace"),
        pytest.param(M, ([],), {}, MISSING_COLUMNS, id="M-columns-missing"),
        pytest.param(M, ([],), {"inplace": True}, MISSING_COLUMNS, id="M-columns-missing-with-inplace"),
        pytest.param(M, (), {"columns": []}, "multikeysort() missing 1 required positional argument: 'items'",
                     id="M-items-missing"),
        pytest.param(M, ([], [], False, 1), {}, FOUR_POSITIONAL, id="M-four-positional"),
        pytest.param(M, ([], [], False, 1), {"x": 1}, FOUR_POSITIONAL, id="M-too-many-before-keyword"),
        pytest.param(M, ([], [], 1), {"inplace": True},
                     "multikeysort() got multiple values for argument 'inplace'", id="M-inplace-twice"),
        pytest.param(M, ([],), {"items": []}, "multikeysort() got multiple values for argument 'items'",
                     id="M-items-twice"),
        pytest.param(M, ([], []), {"x": 1}, "multikeysort() got an unexpected keyword argument 'x'",
                     id="M-unknown-keyword"),
        pytest.param(M, ([], []), {"key": len}, "multikeysort() got an unexpected keyword argument 'key'",
                     id="M-key-keyword"),
        pytest.param(M, (), {"Items": []}, "multikeysort() got an unexpected keyword argument 'Items'",
                     id="M-keyword-case"),
        pytest.param(M, (), {"x": 1}, "multikeysort() got an unexpected keyword argument 'x'",
                     id="M-unknown-keyword-before-missing"),
        pytest.param(M, ((), []), {}, ITEMS_TUPLE, id="M-items-tuple"),
        pytest.param(M, ((), [], None), {}, ITEMS_TUPLE, id="M-items-checked-before-inplace"),
        pytest.param(M, ((1, 2), None), {}, ITEMS_TUPLE, id="M-items-checked-before-none-columns"),
        pytest.param(M, (None, []), {}, "argument 'items': 'NoneType' object cannot be converted to 'PyList'",
                     id="M-items-None"),
        pytest.param(M, (Outer(), []), {}, "argument 'items': 'Outer' object cannot be converted to 'PyList'",
                     id="M-items-object"),
        pytest.param(M, (_local_class(), []), {},
                     "argument 'items': '_local_class.<locals>.Inner' object cannot be converted to 'PyList'",
                     id="M-items-qualname"),
        pytest.param(M, ([], [], None), {},
                     "argument 'inplace': 'NoneType' object cannot be converted to 'PyBool'", id="M-inplace-None"),
        pytest.param(M, ([], [], 1), {}, "argument 'inplace': 'int' object cannot be converted to 'PyBool'",
                     id="M-inplace-int"),
        pytest.param(M, ([], None), {"inplace": 1},
                     "argument 'inplace': 'int' object cannot be converted to 'PyBool'",
                     id="M-inplace-read-before-none-columns"),
    ],
)
def test_binding_messages(function, args, kwargs, message):
    assert message_of(lambda: function(*args, **kwargs)) == message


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
