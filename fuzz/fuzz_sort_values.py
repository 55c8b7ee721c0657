#!/usr/bin/env python3
"""Coverage-guided fuzz target for how ``vesk sort`` reads values.

An input is a column of values, one per line (invalid UTF-8 replaced), after
two bytes that choose the command line:

  byte 0  bits 0-1 the column read as guessed, --numeric, --text or --date;
          bit 2 descending; bit 3 JSON Lines (else CSV); bits 4-5 a
          --date-format; bit 6 (JSON Lines) a value that is a JSON
          literal by itself (a number, null, true, NaN...) is written as
          that literal, not as a string; bit 7 (CSV) every value quoted
  byte 1  threads (low three bits, sort_command.THREADS) and the scan's
          block size (sort_command.BLOCK_SIZES, next three bits); bit 6
          neighbours: after the values, for each value that the reference
          reads as a number or a date, the next number or moment below and
          above it, written plainly

The file has the column "v" and a column "i" with each record's position,
and is sorted by v, then i: the order is then fully fixed by how each value
of v reads (missing, a number, a date or a text, and which), and by the
guess of the column's kind, so a value the native reader reads otherwise
than the reference shows as soon as it lands on another side of any other
value; with the neighbours, which pin every number and date exactly, as
soon as it reads otherwise at all. The command runs on both engines
(sort_command.check) under ASan and UBSan, with the extension built for
coverage.

Run: python fuzz/fuzz_sort_values.py [libFuzzer flags] [corpus dirs]
"""

import datetime
import json
import math
import pathlib
import sys

import atheris

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import sort_command  # noqa: E402

with atheris.instrument_imports(include=["vesk"]):
    from vesk import reading

DATE_FORMATS = (None, "%d/%m/%Y", "%m/%d/%Y", "%Y-%d-%m %H:%M")
MODES = (None, "--numeric", "--text", "--date")


EPOCH = datetime.datetime(1970, 1, 1)


def neighbours(value, date_format):
    """The texts of the numbers or moments next to what the reference reads
    ``value`` as (itself a JSON value or a text), below and above."""
    number = reading.number_key(value)
    if isinstance(number, int):
        return [str(number - 1), str(number + 1)]
    if isinstance(number, float):
        if math.isinf(number):
            return []
        return [repr(math.nextafter(number, -math.inf)), repr(math.nextafter(number, math.inf))]
    try:
        moment = reading.date_key(value, date_format)
    except reading.AmbiguousDate:
        return []
    texts = []
    for step in (-1, 1):
        try:
            texts.append((EPOCH + datetime.timedelta(microseconds=moment + step)).isoformat())
        except (OverflowError, TypeError):
            pass
    return texts if moment is not None else []


def read_value(text, literal):
    """The value a record holds for ``text``: a JSON literal when it is one."""
    if literal:
        try:
            return json.loads(text)
        except (ValueError, RecursionError):
            pass
    return text


def json_value(text, literal):
    if literal:
        try:
            json.loads(text)
        except (ValueError, RecursionError):
            pass
        else:
            return text.strip()
    return json.dumps(text, ensure_ascii=False)


def csv_value(text, quoted):
    if quoted or any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def decode(data):
    options, body = (data[:2] + b"\0\0")[:2], data[2:]
    flags, speed = options
    values = body.decode("utf-8", "replace").split("\n") if body else []
    json_lines = bool(flags & 8)
    date_format = DATE_FORMATS[(flags >> 4) & 3]
    if speed & 64:
        literal = json_lines and bool(flags & 64)
        values += [near for value in values for near in neighbours(read_value(value, literal), date_format)]
    if json_lines:
        text = "".join(
            '{"v": ' + json_value(value, bool(flags & 64)) + f', "i": {i}}}\n' for i, value in enumerate(values)
        )
        suffix = ".jsonl"
    else:
        text = "v,i\n" + "".join(f"{csv_value(value, bool(flags & 128))},{i}\n" for i, value in enumerate(values))
        suffix = ".csv"
    argv = ["--by=" + ("-" if flags & 4 else "") + "v,i"]
    mode = MODES[flags & 3]
    if mode:
        argv += [mode, "v"]
    if date_format:
        argv += ["--date-format", date_format]
    return sort_command.Run(
        data=text.encode("utf-8", "surrogatepass"),
        suffix=suffix,
        argv=argv,
        threads=sort_command.THREADS[speed & 7],
        block=sort_command.BLOCK_SIZES[(speed >> 3) & 7],
    )


def test_one_input(data):
    sort_command.check(decode(data))


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
