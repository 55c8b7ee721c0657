#!/usr/bin/env python3
"""Coverage-guided fuzz target for the CSV and TSV reading of ``vesk sort``.

The first four bytes of an input choose the command line, the rest is the
file:

  byte 0  bit 0 TSV; bit 1 --no-header; bit 2 standard input; bit 3 the
          format named (--format, or the file's extension) rather than
          sniffed; bits 4-5 a --date-format; bit 6 a second --by option;
          bit 7 sorted in runs on disk (standard input is copied to a
          temporary file first)
  byte 1  threads (1-8, low three bits, sort_command.THREADS) and the scan's block size
          (sort_command.BLOCK_SIZES, next three bits); bits 6-7 the
          segment size of a sort in runs
  byte 2  the first sort column: which field (low three bits), descending
          (bit 3), read as guessed, --numeric, --text or --date (bits 4-5),
          with "+" (bit 6); bit 7: texts compared without case and in
          natural order, numbers read with a decimal comma (-f -V
          --decimal-comma)
  byte 3  the second sort column, the same way; bit 7 set: none

Sort columns are named by the header's fields (found as a person reads the
first line: split at the delimiter, quotes dropped), or by position with
--no-header. The command runs on both engines (sort_command.check) under
ASan and UBSan, with the extension built for coverage.

Run: python fuzz/fuzz_sort_delimited.py [libFuzzer flags] [corpus dirs]
"""

import pathlib
import sys

import atheris

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import sort_command  # noqa: E402

DATE_FORMATS = (None, "%d/%m/%Y", "%m/%d/%Y", "%Y-%d-%m %H:%M")
MODES = (None, "--numeric", "--text", "--date")
SEGMENTS = (1, 7, 40, 300)


def header_names(data, delimiter):
    """The fields of the first line that is not blank, roughly unquoted."""
    for line in data.split(b"\n"):
        if line.strip(b"\r"):
            text = line.rstrip(b"\r").decode("utf-8", "replace")
            return [field.replace('"', "") for field in text.split(delimiter)]
    return []


def column(choice, names, no_header):
    index = choice & 7
    if no_header:
        name = str(index + 1)
    elif names:
        name = names[index % len(names)].strip() or "missing"
    else:
        name = "missing"
    sign = "-" if choice & 8 else ("+" if choice & 64 else "")
    return sign + name, name, MODES[(choice >> 4) & 3]


def decode(data):
    options, body = (data[:4] + b"\0\0\0\0")[:4], data[4:]
    flags, speed, first, second = options
    tsv, no_header = bool(flags & 1), bool(flags & 2)
    delimiter = "\t" if tsv else ","
    from_stdin = bool(flags & 4)
    named = bool(flags & 8)
    names = header_names(body, delimiter)
    columns = [column(first, names, no_header)]
    if not second & 128:
        columns.append(column(second, names, no_header))
    by = ",".join(written for written, _, _ in columns)
    argv = [f"--by={by}"] if not flags & 64 or len(columns) == 1 else [
        f"--by={columns[0][0]}", f"--by={columns[1][0]}"]
    for _, name, mode in columns:
        if mode:
            argv += [mode, name]
    if first & 128:
        argv += ["-f", "-V", "--decimal-comma"]
    date_format = DATE_FORMATS[(flags >> 4) & 3]
    if date_format:
        argv += ["--date-format", date_format]
    if no_header:
        argv.append("--no-header")
    suffix = ""
    if named:
        if from_stdin or flags & 16:
            argv += ["--format", "tsv" if tsv else "csv"]
        else:
            suffix = ".tsv" if tsv else ".csv"
    elif tsv:
        argv += ["--format", "tsv"]  # a sniffed format is CSV or JSON Lines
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
