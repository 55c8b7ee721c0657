#!/usr/bin/env python3
"""Coverage-guided fuzz target for the JSON Lines reading of ``vesk sort``.

The first four bytes of an input choose the command line, the rest is the
file:

  byte 0  bit 0 standard input; bits 1-2 how the format is known (the
          file's extension, --format jsonl, or sniffed from the first
          line); bits 4-5 a --date-format; bit 6 a second --by option;
          bit 7 sorted in runs on disk (standard input is copied to a
          temporary file first)
  byte 1  threads (low three bits, sort_command.THREADS) and the scan's
          block size (sort_command.BLOCK_SIZES, next three bits); bits 6-7
          the segment size of a sort in runs
  byte 2  the first sort column: which key (low three bits; the keys are
          taken from the first line as written, then "missing"),
          descending (bit 3), read as guessed, --numeric, --text or --date
          (bits 4-5)
  byte 3  the second sort column, the same way; bit 7 set: none

The command runs on both engines (sort_command.check) under ASan and UBSan,
with the extension built for coverage.

Run: python fuzz/fuzz_sort_json_lines.py [libFuzzer flags] [corpus dirs]
"""

import pathlib
import re
import sys

import atheris

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import sort_command  # noqa: E402

DATE_FORMATS = (None, "%d/%m/%Y", "%m/%d/%Y", "%Y-%d-%m %H:%M")
MODES = (None, "--numeric", "--text", "--date")
SEGMENTS = (1, 7, 40, 300)
KEY = re.compile(rb'"((?:[^"\\\n]|\\.){0,40})"\s*:')


def key_names(data):
    """The keys written on the first line that is not blank, as written (escapes kept)."""
    for line in data.split(b"\n"):
        if line.strip():
            names = [m.group(1).decode("utf-8", "replace") for m in KEY.finditer(line)]
            return [name for name in names if name.strip() and "," not in name] + ["missing"]
    return ["missing"]


def column(choice, names):
    name = names[(choice & 7) % len(names)].strip()
    sign = "-" if choice & 8 else ""
    return sign + name, name, MODES[(choice >> 4) & 3]


def decode(data):
    options, body = (data[:4] + b"\0\0\0\0")[:4], data[4:]
    flags, speed, first, second = options
    from_stdin = bool(flags & 1)
    names = key_names(body)
    columns = [column(first, names)]
    if not second & 128:
        columns.append(column(second, names))
    by = ",".join(written for written, _, _ in columns)
    argv = [f"--by={by}"] if not flags & 64 or len(columns) == 1 else [
        f"--by={columns[0][0]}", f"--by={columns[1][0]}"]
    for _, name, mode in columns:
        if mode:
            argv += [mode, name]
    date_format = DATE_FORMATS[(flags >> 4) & 3]
    if date_format:
        argv += ["--date-format", date_format]
    how = (flags >> 1) & 3
    suffix = ""
    if how == 0 and not from_stdin:
        suffix = ".jsonl"
    elif how in (0, 1):
        argv += ["--format", "jsonl"]
    return sort_command.Run(
        data=body,
        suffix=suffix,
        argv=argv,
        from_stdin=from_stdin,
        threads=sort_command.THREADS[speed & 7],
        block=sort_command.BLOCK_SIZES[(speed >> 3) & 7],
        in_runs=bool(flags & 128),
        segment=SEGMENTS[speed >> 6],
    )


def test_one_input(data):
    sort_command.check(decode(data))


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
