#!/usr/bin/env python3
"""Coverage-guided fuzz target for the JSON Lines reading of ``vesk sort``.

The first four bytes of an input choose the command line, the rest is the
file:

  byte 0  bit 0 standard input; bits 1-2 how the format is known (the
          file's extension, --format jsonl, or sniffed from the first
          line); bit 3 the file is built from the rest (see structured);
          bits 4-5 a --date-format; bit 6 a second --by option;
          bit 7 sorted in runs on disk (standard input is copied to a
          temporary file first)
  byte 1  threads (low three bits, sort_command.THREADS) and the scan's
          block size (sort_command.BLOCK_SIZES, next three bits); bits 6-7
          the segment size of a sort in runs
  byte 2  the first sort column: which key (low three bits; the keys are
          taken from the first line as written, then "missing"),
          descending (bit 3), read as guessed, --numeric, --text or --date
          (bits 4-5); bit 7: -f -V --decimal-comma (texts compared
          without case and in natural order, numbers read with a decimal
          comma)
  byte 3  the second sort column, the same way; bit 7 set: none

The command runs on both engines (sort_command.check) under ASan and UBSan,
with the extension built for coverage.

Most byte mutations leave a line that is no JSON, which the native reader
hands over at once; with bit 3 of byte 0 set, the file is therefore built
from the bytes (structured) instead of being them, and stays well formed.

Run: python fuzz/fuzz_sort_json_lines.py [libFuzzer flags] [corpus dirs]
"""

import json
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
    if flags & 8:
        body = structured(body)
        names = KEYS[:5] + ["missing"]
    else:
        names = key_names(body)
    from_stdin = bool(flags & 1)
    columns = [column(first, names)]
    if not second & 128:
        columns.append(column(second, names))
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


# Keys and values of the structured files: every JSON kind, the literals
# the reference reader accepts beyond JSON, and texts of the forms a
# column reads.
KEYS = ["v", "w", "a", "é", "a b", "v"]
VALUES = [
    None, True, False, 0, -0.0, 1, -1, 7.5, 1e300, 2**53 + 1, 2**63 - 1, 2**63, -(2**63) - 1, 2**64,
    float("nan"), float("inf"), -float("inf"), [], {}, [1, "x"], {"k": [None, {"j": 1.5}]},
    "", " ", "n/a", "NULL", "-", "abc", "é", "\ud83d\ude00", "1,200", "$3.5", "(40)", "12%",
    "1e+05", "2024-01-05", "2023-02-29", "Jan 1 2000", "01/05/2024", "9223372036854775808",
]
LITERALS = ["NaN", "Infinity", "-Infinity", "1E400", "-0", "1.0e-400", "0.1e1", "123456789012345678901234"]
SEPARATORS = [(", ", ": "), (",", ":"), (" ,\t", " :  ")]
PADDING = [""] * 6 + [" ", "\t"]


def structured(body):
    """A JSON Lines file built from ``body``'s bytes: its lines, members,
    keys, values (drawn from KEYS and VALUES, or made of the bytes: numbers,
    texts, literals), layouts and line ends, so that byte mutations keep the
    file well formed and reach the native reading of every kind of value."""
    fdp = atheris.FuzzedDataProvider(body)
    lines = []
    for _ in range(fdp.ConsumeIntInRange(0, 12)):
        if fdp.ConsumeIntInRange(0, 15) == 0:
            lines.append(fdp.PickValueInList(["", " ", "\t\r", "\u00a0"]))
            continue
        separators = fdp.PickValueInList(SEPARATORS)
        ascii_only = fdp.ConsumeBool()
        members = []
        for _ in range(fdp.ConsumeIntInRange(0, 4)):
            key = fdp.PickValueInList(KEYS)
            kind = fdp.ConsumeIntInRange(0, 9)
            if kind == 0:
                value = fdp.PickValueInList(LITERALS)
            elif kind <= 2:
                value = str(fdp.ConsumeInt(fdp.ConsumeIntInRange(1, 10)))
            elif kind == 3:
                value = json.dumps(fdp.ConsumeRegularFloat())
            elif kind == 4:
                value = repr(fdp.ConsumeIntInRange(-(10**6), 10**6) / 10 ** fdp.ConsumeIntInRange(0, 8))
            elif kind == 5:
                value = json.dumps(fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 12)), ensure_ascii=ascii_only)
            else:
                value = json.dumps(fdp.PickValueInList(VALUES), ensure_ascii=ascii_only, separators=separators)
            members.append(json.dumps(key, ensure_ascii=ascii_only) + separators[1] + value)
        line = fdp.PickValueInList(PADDING) + "{" + separators[0].join(members) + "}"
        lines.append(line + ("\r" if fdp.ConsumeIntInRange(0, 7) == 0 else ""))
    text = "\n".join(lines) + ("\n" if fdp.ConsumeBool() else "")
    return text.encode("utf-8", "surrogatepass")


def test_one_input(data):
    sort_command.check(decode(data))


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
