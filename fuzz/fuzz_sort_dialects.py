#!/usr/bin/env python3
"""Coverage-guided fuzz target for the CSV dialects of ``vesk sort``: quotes
escaped with a backslash, and single-byte encodings.

The first byte of an input chooses the dialect, the rest is an input of
``fuzz_sort_delimited`` (four bytes of command line, then the file):

  byte 0  bits 0-1 --escape: backslash (0, 1), double (2), sniffed (3);
          bits 2-3 --encoding: none (utf-8), utf-8, latin-1, cp1252;
          bits 4-5 --delimiter: none (as the format says), ";", "|", ","

The command runs on both engines (sort_command.check) under ASan and UBSan,
with the extension built for coverage.

Run: python fuzz/fuzz_sort_dialects.py [libFuzzer flags] [corpus dirs]
"""

import pathlib
import sys

import atheris

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import fuzz_sort_delimited  # noqa: E402
import sort_command  # noqa: E402

ESCAPES = ("backslash", "backslash", "double", None)
ENCODINGS = (None, "utf-8", "latin-1", "cp1252")
DELIMITERS = (None, ";", "|", ",")


def decode(data):
    choice = data[0] if data else 0
    run = fuzz_sort_delimited.decode(data[1:])
    escape, encoding, delimiter = ESCAPES[choice & 3], ENCODINGS[(choice >> 2) & 3], DELIMITERS[(choice >> 4) & 3]
    if escape:
        run.argv += ["--escape", escape]
    if encoding:
        run.argv += ["--encoding", encoding]
    if delimiter:
        run.argv += ["--delimiter", delimiter]
    return run


def test_one_input(data):
    sort_command.check(decode(data))


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
