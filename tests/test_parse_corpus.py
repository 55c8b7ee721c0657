"""Hard decimal-to-double cases from public correctly-rounded parsing test
suites (see tests/data/decimal-corpus/README.md): every line must give
exactly its bits, as written and as a person would dress it."""

import struct
from pathlib import Path

import pytest

from _vesk import parse

CORPUS = Path(__file__).parent / "data" / "decimal-corpus"
FILES = sorted(CORPUS.glob("*.txt"))
NEGATIVE = 1 << 63


def bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0] if isinstance(value, float) else value


def with_separators(integer):
    head = len(integer) % 3 or 3
    return ",".join([integer[:head]] + [integer[i : i + 3] for i in range(head, len(integer), 3)])


def dressings(text):
    """Ways of writing the text, each with the sign it must come out with."""
    negative = text.startswith("-")
    magnitude = text.lstrip("-")
    integer, _, fraction = magnitude.partition(".")
    human = with_separators(integer) + "." + fraction
    sign = "-" if negative else ""
    yield "as written", text, False
    yield "dressed", f"{sign}${human} kg", False
    yield "in parentheses", f"({magnitude})", not negative
    yield "dressed in parentheses", f"(€{human}) m", not negative


def test_corpus_is_present():
    assert len(FILES) == 4
    assert (CORPUS / "LICENSE").is_file()


@pytest.mark.parametrize("path", FILES, ids=[path.stem for path in FILES])
def test_corpus_file(path):
    mismatches = []
    for line in path.read_text(encoding="ascii").splitlines():
        hex_bits, text = line.split(" ")
        expected = int(hex_bits, 16)
        for how, written, negated in dressings(text):
            want = expected ^ NEGATIVE if negated else expected
            got = parse(written)
            if not isinstance(got, float) or bits(got) != want:
                mismatches.append(f"{how}: {written[:80]!r} gave {got!r}, expected bits {want:016X}")
    assert not mismatches, f"{len(mismatches)} mismatches, first: " + "\n".join(mismatches[:10])
