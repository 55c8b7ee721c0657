"""Replays the kept fuzzing corpus through the fuzz targets' own checks.

Each file in fuzz/corpus/<target>/ is one input; every input that ever made
a target fail (a crash, a sanitizer report, a wrong answer, or the two
engines of vesk sort disagreeing) is added there after the fix, so this is
the regression suite of the fuzzers. The targets
need atheris for their input decoding; without it these tests are skipped.
scripts/check/30-fuzz.sh runs them against the sanitizer build before it
starts fuzzing.
"""

import pathlib
import sys

import pytest

atheris = pytest.importorskip("atheris")

FUZZ = pathlib.Path(__file__).resolve().parent.parent / "fuzz"
sys.path.insert(0, str(FUZZ))

import fuzz_multikeysort  # noqa: E402
import fuzz_parse  # noqa: E402
import fuzz_reading  # noqa: E402
import fuzz_sort_delimited  # noqa: E402
import fuzz_sort_json_lines  # noqa: E402
import fuzz_sort_values  # noqa: E402


def corpus(target):
    files = sorted((FUZZ / "corpus" / target).glob("*"))
    return pytest.mark.parametrize("path", files, ids=[f.name[:12] for f in files])


@pytest.fixture(autouse=True)
def no_int_digit_limit():
    if hasattr(sys, "set_int_max_str_digits"):
        limit = sys.get_int_max_str_digits()
        sys.set_int_max_str_digits(0)
        yield
        sys.set_int_max_str_digits(limit)
    else:
        yield


@corpus("parse")
def test_parse_corpus(path):
    fuzz_parse.test_one_input(path.read_bytes())


@corpus("multikeysort")
def test_multikeysort_corpus(path):
    fuzz_multikeysort.test_one_input(path.read_bytes())


@corpus("reading")
def test_reading_corpus(path):
    fuzz_reading.test_one_input(path.read_bytes())


# The readers of vesk sort: each input is run on both engines, which must agree.
SORT_TARGETS = {
    "sort_delimited": fuzz_sort_delimited,
    "sort_json_lines": fuzz_sort_json_lines,
    "sort_values": fuzz_sort_values,
}


@pytest.mark.parametrize(
    ("target", "path"),
    [(target, path) for target in SORT_TARGETS for path in sorted((FUZZ / "corpus" / target).glob("*"))],
    ids=lambda value: value.name[:12] if isinstance(value, pathlib.Path) else value,
)
def test_sort_corpus(target, path):
    SORT_TARGETS[target].test_one_input(path.read_bytes())


def test_the_sort_comparison_sees_a_disagreement(monkeypatch):
    """A control: engines made to read numbers differently fail the check.

    "2 000" and "1 000" are read natively as 2000 and 1000; the reference,
    made to read every number as 0, keeps them in input order.
    """
    from vesk import reading

    data = b"\x00\x00\x00\x80" + b"v\n2 000\n1 000\n"
    fuzz_sort_delimited.test_one_input(data)
    monkeypatch.setattr(reading, "read_number_text", lambda text: 0)
    with pytest.raises(AssertionError, match="disagree"):
        fuzz_sort_delimited.test_one_input(data)
