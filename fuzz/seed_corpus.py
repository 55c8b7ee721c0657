#!/usr/bin/env python3
"""Writes the first inputs of the ``vesk sort`` fuzz targets from the tests' fixtures.

Each seed is a fixture of the tests (the example file, the files of
tests/test_cli.py, the value tables of tests/test_reading.py and
tests/test_native_differential.py) behind option bytes that choose a few
command lines for it (see each target's docstring for their meaning). The
files go to fuzz/corpus/<target>/ under the SHA-1 of their content, as
libFuzzer names inputs; fuzz/update-corpus.sh later folds in what fuzzing
found, minimised.

Run: python fuzz/seed_corpus.py (with tests/requirements.txt installed)
"""

import hashlib
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

import test_cli  # noqa: E402
import test_native_differential as differential  # noqa: E402
import test_reading  # noqa: E402

CSV_FILES = [
    b"\n".join((ROOT / "examples" / "sales.csv").read_bytes().split(b"\n")[:9]) + b"\n",
    test_cli.HUMAN_NUMBERS.encode(),
    test_cli.STOCKS.encode(),
    test_cli.DAY_FIRST.encode(),
    b'k,note\r\n2,"two, ""quoted""\r\nlines"\r\n1, spaced \r\n"3",x',
    b"id,a,b\n1,x,2\n2,y,1\n3,x,1\n4,y,1\n5,x,2\n",
    b"id,d\n1,2024-03-01\n2,soon\n3,\n4,Jan 1 2024\n",
    b"name,density\nHydrogen,8.99E-05\nLutetium,9.84\nOsmium,22.59\nIron,7.874\n",
    b"\xef\xbb\xbfv,w\n\n10,a\n9,\"b\"\n\r\n100,c",
    " Year,Year \n1,2\n".encode(),
]
TSV_FILES = [b"n\tv\na\t1,5\nb\t(2)\n", b"n\tv\r\n\"a\tb\"\t$3\r\nc\t2024-01-05\r\n"]
JSON_LINES_FILES = [
    test_cli.JSONL.encode(),
    b'{"v": 10}\n{"v": "abc"}\n{"v": 9}\n{"v": true}\n',
    b'{"a": 9007199254740993, "b": "x"}\r\n{"a": 1.5e300, "b": "\\u00e9\\ud83d\\ude00"}\r\n\n{"b": null}',
    b'{"a": [1, {"b": 2}], "b": -0.0}\n{"b": "2024-01-05", "a": "$1,200"}\n',
]


def values(texts):
    return "\n".join(texts).encode()


NUMBER_TEXTS = [text for text, _ in test_reading.NUMBERS] + test_reading.NOT_NUMBERS[:12]
DATE_TEXTS = [text for text, _ in test_reading.DATES] + test_reading.NOT_DATES
VALUE_FILES = [
    values(NUMBER_TEXTS),
    values(DATE_TEXTS),
    values(differential.NUMBERS[:30]),
    values(differential.DATES + differential.PLACEHOLDERS),
    values(["1", "2.5", "-3", "$4", "(5)", "6%", "n/a", "1,000", "7."]),
    values(["2024-01-05", "2024-1-5", "2023-02-29", "2024/12/31", "", "NA"]),
    values([json.dumps(v) for v in (1, -0.0, 1e308, 2**63, 2**64, None)] + ["NaN", "true"]),
]


def seeds():
    for data in CSV_FILES:
        for options in (b"\x00\x00\x10\x81", b"\x04\x0b\x08\x80", b"\x80\x12\x01\xa0", b"\x02\x3a\x29\x80"):
            yield "sort_delimited", options + data
    for data in TSV_FILES:
        for options in (b"\x01\x00\x01\x80", b"\x0d\x25\x09\x80"):
            yield "sort_delimited", options + data
    for data in JSON_LINES_FILES:
        for options in (b"\x00\x00\x00\x81", b"\x01\x1b\x09\x80", b"\x80\x52\x11\xa1", b"\x04\x30\x01\x82"):
            yield "sort_json_lines", options + data
    for seed in range(12):  # files built from the bytes (bit 3)
        body = bytes((seed * 37 + i * i * 11 + (i >> 3) * seed) % 256 for i in range(64 + seed * 24))
        yield "sort_json_lines", bytes([0x08 | (seed & 1) | (seed % 3) << 1, seed * 9 % 64, seed * 5 % 64, 0x80 if seed % 2 else seed * 3 % 64]) + body
    for data in VALUE_FILES:
        for options in (b"\x00\x00", b"\x04\x2b", b"\x49\x00", b"\x83\x01", b"\x08\x00", b"\x00\x40", b"\x48\x41"):
            yield "sort_values", options + data


def main():
    for target, data in seeds():
        folder = ROOT / "fuzz" / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)
    for target in ("sort_delimited", "sort_json_lines", "sort_values"):
        print(f"{target}: {len(list((ROOT / 'fuzz' / 'corpus' / target).iterdir()))} inputs")


if __name__ == "__main__":
    main()
