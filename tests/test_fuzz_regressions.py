"""Replays the kept fuzzing corpus through the fuzz targets' own checks.

Each file in fuzz/corpus/<target>/ is one input; every input that ever made
a target fail (a crash, a sanitizer report or a wrong answer) is added there
after the fix, so this is the regression suite of the fuzzers. The targets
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
