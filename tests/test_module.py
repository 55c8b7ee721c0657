"""The module object: init entry, docstrings, registration, re-import, exports."""

import importlib
import shutil
import subprocess
import sys
import textwrap
import types

import pytest

import _vesk

PARSE_DOC = """Extract number from string.

Args:
    s: String to parse.

Returns:
    Parsed int or float, or None if parsing fails.

Examples:
    >>> parse('1,200m')
    1200
    >>> parse('100.0')
    100.0
    >>> parse('(1)')
    -1"""

MULTIKEYSORT_DOC = """Sort list of dictionaries by multiple keys.

Uses pre-extracted values for O(n) extraction instead of O(n log n).

Args:
    items: List of dictionaries to sort.
    columns: List of column names (prefix with '-' for descending).
    inplace: If True, sort in place; otherwise return new sorted list."""


def test_module_attributes():
    assert _vesk.__doc__ == "Python module definition."
    assert _vesk.__all__ == ["parse", "multikeysort"]
    assert _vesk.__name__ == "_vesk"


@pytest.mark.parametrize(
    "name, signature, doc, full_length",
    [
        ("parse", "(s)", PARSE_DOC, 237),
        (
            "multikeysort",
            "(items, columns, inplace=False)",
            MULTIKEYSORT_DOC + "\n\nReturns:\n    Sorted list if inplace=False, otherwise None.",
            408,
        ),
    ],
)
def test_functions_are_bound_builtins(name, signature, doc, full_length):
    function = getattr(_vesk, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__name__ == name
    assert function.__self__ is _vesk
    assert function.__module__ == "_vesk"
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc
    # The registered docstring is the signature line, "--", an empty line, then the text.
    assert len(f"{name}{signature}\n--\n\n{doc}") == full_length


def test_reimport_returns_the_same_module():
    module = sys.modules.pop("_vesk")
    try:
        again = importlib.import_module("_vesk")
        assert again is module
        assert again.__all__ == ["parse", "multikeysort"]
    finally:
        sys.modules["_vesk"] = module


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm")
def test_init_entry_is_the_only_export():
    symbols = subprocess.run(
        ["nm", "-D", "--defined-only", _vesk.__file__], capture_output=True, text=True, check=True
    ).stdout.split()
    exported = [word for word in symbols if not all(c in "0123456789abcdef" for c in word)]
    exported = [word for word in exported if len(word) > 1]  # drop the symbol-type letters
    assert exported == ["PyInit__vesk"]


def run_python(code):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60
    )


SUBINTERPRETER_IMPORT = """
try:
    import _vesk
except ImportError as error:
    result = "ImportError: " + str(error)
else:
    result = "imported"
open({path!r}, "w").write(result)
"""


@pytest.mark.parametrize("main_imports_first", [True, False], ids=["main-first", "sub-first"])
def test_subinterpreter_import_is_refused(tmp_path, main_imports_first):
    pytest.importorskip("_testcapi")
    outcome = tmp_path / "outcome.txt"
    first, second = ("import _vesk", "") if main_imports_first else ("", "import _vesk")
    result = run_python(
        f"""
        import _testcapi
        {first}
        _testcapi.run_in_subinterp({SUBINTERPRETER_IMPORT.format(path=str(outcome))!r})
        {second}
        assert _vesk.parse("1,200m") == 1200
        print("main ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert "main ok" in result.stdout
    assert outcome.read_text().startswith("ImportError: ")
    assert "subinterpreters" in outcome.read_text()
