"""Numbers sort by their exact values, on both engines of ``vesk sort``.

Integers of up to 19 significant digits are exact, also beyond 64 bits and
beside decimals in the same column; longer integers and every number with a
point or an exponent are the nearest double; a JSON NaN is a missing value.
The expected order is Python's own order of the exact values.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from decimal import Decimal
from fractions import Fraction

import pytest

from vesk import reading

ENGINES = ["python", "native"]


def sort_command(tmp_path, name, text, *options, engine):
    path = tmp_path / name
    path.write_text(text)
    result = subprocess.run(
        [sys.executable, "-m", "vesk", "sort", str(path), *options],
        capture_output=True,
        text=True,
        env={**os.environ, "VESK_ENGINE": engine},
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


def exact(text):
    """The exact value the rules give a text: an int, or the double as a Fraction."""
    value = reading.read_number_text(text)
    return Fraction(value) if isinstance(value, float) else value


NEAR_DOUBLE_STEPS = [
    # Integers beside a decimal: 2**53 + 1 is no double.
    ["9007199254740993", "9007199254740992", "0.5", "9007199254740994", "9007199254740991"],
    # 19 digits beyond 64 bits, against each other and against doubles.
    ["9999999999999999999", "9999999999999999998", "1e19", "9223372036854775808",
     "9223372036854775807", "9223372036854775809", "10000000000000000000", "9.999999999999999e18"],
    ["-9999999999999999999", "-9999999999999999998", "-1e19", "-9223372036854775809",
     "-9223372036854775808", "-9223372036854775807", "(9223372036854775810)", "-9.2233720368547758e18"],
    # Grouped, with a currency and a unit, in every direction.
    ["$9,999,999,999,999,999,999", "9,999,999,999,999,999,998 kg", "1.0e19", "9223372036854775808.0"],
]  # fmt: skip


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("descending", [False, True], ids=["ascending", "descending"])
@pytest.mark.parametrize("values", NEAR_DOUBLE_STEPS, ids=range(len(NEAR_DOUBLE_STEPS)))
def test_integers_keep_their_exact_order(tmp_path, engine, descending, values):
    text = "v,i\n" + "".join(f'"{v}",{i}\n' for i, v in enumerate(values))
    out = sort_command(tmp_path, "v.csv", text, "--by", ("-" if descending else "") + "v", engine=engine)
    got = [line.rsplit(",", 1)[0].strip('"') for line in out.splitlines()[1:]]
    # Stable: equal values keep their input order in either direction.
    assert got == sorted(values, key=exact, reverse=descending)


@pytest.mark.parametrize("engine", ENGINES)
def test_json_integers_keep_their_exact_order(tmp_path, engine):
    values = [9007199254740993, 9007199254740992, 0.5, 9999999999999999999, 9999999999999999998, 1e19, -(2**63) - 1]
    text = "".join(json.dumps({"v": v}) + "\n" for v in values)
    out = sort_command(tmp_path, "v.jsonl", text, "--by", "v", engine=engine)
    got = [json.loads(line)["v"] for line in out.splitlines()]
    assert got == sorted(values, key=lambda v: Decimal(v))


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("option", [[], ["--numeric", "a"]], ids=["guessed", "numeric"])
def test_a_json_nan_is_a_missing_value(tmp_path, engine, option):
    text = '{"a": 10}\n{"a": 9}\n{"a": NaN}\n{"a": -Infinity}\n'
    out = sort_command(tmp_path, "a.jsonl", text, "--by", "a", *option, engine=engine)
    assert out == '{"a": NaN}\n{"a": -Infinity}\n{"a": 9}\n{"a": 10}\n'
