"""The native pipeline of ``vesk sort`` against the Python reader as the reference.

Both paths run in this process on the same generated file: the command with
``VESK_ENGINE=python`` is the reference. Standard output, standard error and
the exit status must be identical, for well-formed files and for broken ones
(wrong field counts, bad quoting, invalid UTF-8, lone carriage returns).
"""

from __future__ import annotations

import io
import json
import os
import random
import re
import subprocess
import sys
import time
from pathlib import Path
from types import SimpleNamespace

import pytest
from hypothesis import HealthCheck, assume, example, given, settings
from hypothesis import strategies as st

from vesk import cli, native, spill
from vesk.cli import main
from vesk.sorting import parse_sort_columns

pytestmark = pytest.mark.skipif(not native.enabled(), reason="vesk._records is not built")

WORDS = ["Acme", "birch", "Ölfabrik", "日本", "a b", "x", "Zed", "zed", "", "0"]
NUMBERS = [
    "1,200", "$3.5", "(40)", "12%", "-7", "3.25", "1e5", " 42 ", "1.000.000", "12,34,567",
    "€ 9,99", "99999999999999999999", "-0", "0.0", "7", "007", "1,2", ".5", "5.", "(1.5)",
    "23,288  ", "1 000", "+3", "--4", "9223372036854775808", "-9223372036854775809",
    "1" * 400, "0." + "0" * 340 + "1", "1e+05", "8.99E-05", "USD 12", "3.5 kg", "(5%)", "(5)%",
    "-$5", "$-5", "($5)", "(-5)", "5%)", "12 %", "Rs. 500", "1 000", "1_000", "−3",
]
DATES = ["2024-01-05", "Jan 1 2000", "1 January 2000", "01/05/2024", "2024-01-05T10:30:00+01:00",
         "12:30", "CR7", "Feb 30 2001", "Sat, 01 Jan 2000 10:00:00 GMT"]
PLACEHOLDERS = ["", "n/a", "NA", " null ", "None", "-", "\u00a0NA\u3000", "N/A", "nan", "\tnone\n"]
NASTY = ['say "hi"', "a,b", "a\tb", "line\nbreak", "cr\r\nlf", '"', ",", "\r\n", "\x00", "a\x00b", "cr\r\rcr"]
HEADER_NAMES = ["name", "rev", "units", " pad", "é", "name"]


def fields():
    return st.one_of(
        st.sampled_from(WORDS),
        st.sampled_from(NUMBERS),
        st.sampled_from(PLACEHOLDERS),
        st.sampled_from(NASTY),
        st.sampled_from(DATES),
        st.integers(-10**6, 10**6).map(str),
        st.decimals(allow_nan=False, allow_infinity=False, places=2).map(lambda d: f"{d:,}"),
        st.text(st.characters(codec="utf-8"), max_size=12),
    )


def encode_field(text: str, delimiter: str, force_quotes: bool) -> str:
    needs = any(c in text for c in (delimiter, '"', "\n", "\r")) or force_quotes
    return '"' + text.replace('"', '""') + '"' if needs else text


@st.composite
def delimited_files(draw, broken: bool = True):
    delimiter = draw(st.sampled_from([",", "\t"]))
    width = draw(st.integers(1, 5))
    names = draw(st.lists(st.sampled_from(HEADER_NAMES), min_size=width, max_size=width))
    rows = draw(st.lists(st.lists(fields(), min_size=width, max_size=width), max_size=40))
    # Ties: repeat some rows so that stability shows.
    if rows and draw(st.booleans()):
        rows += draw(st.lists(st.sampled_from(rows), max_size=10))
    crlf = draw(st.booleans())
    lines = []
    for record in [names, *rows]:
        quoted = [encode_field(f, delimiter, draw(st.booleans()) and draw(st.booleans())) for f in record]
        if broken and draw(st.integers(0, 30)) == 0:
            quoted = quoted[:-1] if draw(st.booleans()) else quoted + ["extra"]
        end = "\r\n" if (crlf if draw(st.integers(0, 9)) else not crlf) else "\n"
        lines.append(delimiter.join(quoted) + end)
        if draw(st.integers(0, 12)) == 0:
            lines.append(draw(st.sampled_from(["\n", "\r\n", "\r\r\n"])))
    text = "".join(lines)
    if draw(st.booleans()):
        text = text.rstrip("\r\n")  # no line break after the last record
    if draw(st.integers(0, 9)) == 0:
        text += draw(st.sampled_from(["\r", "\r\r"]))  # carriage returns end the last line
    data = text.encode("utf-8")
    if draw(st.booleans()):
        data = b"\xef\xbb\xbf" + data
    if broken and draw(st.integers(0, 5)) == 0:
        position = draw(st.integers(0, len(data)))
        junk = draw(st.sampled_from([b"\xff", b"\xc3", b"\xed\xa0\x80", b"\r", b"\r\r", b'"', b"\x00", b'"x']))
        data = data[:position] + junk + data[position:]
    options = []
    if not broken:
        # Distinct columns that the header has, read by the guess.
        present = sorted({name for name in names if name == name.strip()})
        assume(present)
        by = draw(st.lists(st.sampled_from(present), min_size=1, max_size=3, unique=True))
        order = ",".join(draw(st.sampled_from(["", "-", "+"])) + name for name in by)
        return SimpleNamespace(data=data, delimiter=delimiter, order=order, options=[], header=names)
    if draw(st.integers(0, 4)) == 0:
        options.append("--no-header")
        by = draw(st.lists(st.sampled_from(["1", "2", "3", "6"]), min_size=1, max_size=3))
    else:
        by = draw(st.lists(st.sampled_from([*HEADER_NAMES, "missing"]), min_size=1, max_size=3))
    order = ",".join(draw(st.sampled_from(["", "-", "+"])) + name.strip() for name in by)
    for name in by:
        option = draw(st.sampled_from([None, None, "--numeric", "--text", "--date"]))
        if option and name.strip():
            options += [option, name.strip()]
    if draw(st.integers(0, 5)) == 0:
        options += ["--date-format", draw(st.sampled_from(["%d/%m/%Y", "%m/%d/%Y"]))]
    return SimpleNamespace(data=data, delimiter=delimiter, order=order, options=options, header=names)


def run(capsysbinary, monkeypatch, argv, engine, stdin=None):
    monkeypatch.setenv("VESK_ENGINE", engine)
    if stdin is not None:
        monkeypatch.setattr(sys, "stdin", SimpleNamespace(buffer=io.BytesIO(stdin)))
    try:
        status = main(argv)
    except SystemExit as exit:  # argparse errors
        status = exit.code
    out, err = capsysbinary.readouterr()
    return status, out, err


def both(capsysbinary, monkeypatch, argv, stdin=None):
    reference = run(capsysbinary, monkeypatch, argv, "python", stdin)
    tried = run(capsysbinary, monkeypatch, argv, "native", stdin)
    return reference, tried


@pytest.fixture
def python_engine(monkeypatch):
    """The runs of the Python engine (``cli._sort``) since the fixture was made, as a list."""
    entered = []
    engine = cli._sort

    def counted(*args, **kwargs):
        entered.append(os.environ.get("VESK_ENGINE"))
        return engine(*args, **kwargs)

    monkeypatch.setattr(cli, "_sort", counted)
    return entered


def left_to_python(data, order, options):
    """Why the native engine hands a CSV input (in the dialect that ``options``
    name or a sniff finds) to the Python engine, or None: the forms it leaves
    there, which no other mistake in the input adds to."""
    names = [column.name for column in parse_sort_columns(order)]
    if not data:
        return "an empty file, which is not mapped"
    if len(set(names)) != len(names):
        return "a column named twice"
    given = options[options.index("--escape") + 1] if "--escape" in options else None
    if given == "backslash" or given is None and b'\\"' in data:  # else no sniff takes backslashes
        trailing = len(data) - len(data.rstrip(b"\\"))
        if trailing % 2:
            return "an escape as the last byte"
        if not data.endswith((b"\n", b"\r")) and (b"\\\n" in data or b"\\\r" in data):
            return "the input ending in a field after an escaped line break"
        before_break = data[:-1]
        if data.endswith(b"\n") and (len(before_break) - len(before_break.rstrip(b"\\"))) % 2:
            return "the input ending in a field after an escaped line break"
    encoding = options[options.index("--encoding") + 1] if "--encoding" in options else "utf-8"
    if encoding != "utf-8":
        try:
            data.decode(encoding)
        except UnicodeDecodeError:
            return f"a byte that {encoding} has no character for"
    if "--date-format" in options and not native.NATIVE_DATE_FORMATS:
        return "a date format read by the interpreter's strptime"
    return None


SETTINGS = settings(
    max_examples=1500,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)


@SETTINGS
@given(
    case=delimited_files(),
    from_stdin=st.booleans(),
    named_format=st.booleans(),
    threads=st.sampled_from([1, 2, 3, 8]),
    block=st.sampled_from([1, 7, 64, 1 << 20]),
)
def test_native_sort_matches_the_reference(
    capsysbinary, monkeypatch, tmp_path_factory, python_engine, case, from_stdin, named_format, threads, block
):
    # Small blocks: the scan is cut into many blocks even for a short file,
    # at every kind of place (inside quotes, characters and line breaks).
    monkeypatch.setattr(native, "BLOCK_BYTES", block)
    directory = tmp_path_factory.getbasetemp()
    path = directory / ("input.tsv" if case.delimiter == "\t" else "input.csv")
    path.write_bytes(case.data)
    fmt = ["--format", "tsv" if case.delimiter == "\t" else "csv"]
    argv = ["sort", "-" if from_stdin else str(path), f"--by={case.order}", *case.options]
    argv += ["--threads", str(threads)]
    if from_stdin and (named_format or case.delimiter == "\t"):
        argv += fmt  # else the format is guessed from the first line
    python_engine.clear()
    reference, tried = both(capsysbinary, monkeypatch, argv, case.data if from_stdin else None)
    assert tried == reference
    # The native engine reads the input and words its mistakes itself.
    guessed_json = from_stdin and not named_format and case.delimiter != "\t" and native.sniff(case.data) == "jsonl"
    if not guessed_json and left_to_python(case.data, case.order, case.options) is None:
        assert python_engine.count("native") == 0, reference[2]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(case=delimited_files(broken=False))
def test_well_formed_files_are_sorted_natively(case):
    """The native path reads these itself instead of handing them over.

    (A column of dates whose day and month could be swapped is left to the
    reference reader, which words the error.)
    """
    assume(b"01/05/2024" not in case.data)
    columns = parse_sort_columns(case.order)
    column_modes = [(c.descending, 0) for c in columns]
    readers = (native._positions_reader(columns, True), None, native._date_reader(None))
    result = native._records.sort_delimited(
        case.data, case.delimiter, column_modes, True, readers, -1, lambda stage, records: None, (1, 1 << 20)
    )
    assert isinstance(result, bytes)


def test_native_output_through_a_pipe_matches_the_reference(tmp_path):
    """The file-descriptor writer, past its buffer: a file of several megabytes."""
    lines = ["name,rev"] + [f'"n{i % 997}, x","${(i * 7919) % 100_003:,}.5"' for i in range(200_000)]
    path = tmp_path / "big.csv"
    path.write_text("\n".join(lines) + "\n")
    outputs = []
    for engine in ("python", "native"):
        env = {**os.environ, "VESK_ENGINE": engine}
        result = subprocess.run(
            [sys.executable, "-m", "vesk", "sort", str(path), "--by", "-rev,name"],
            capture_output=True,
            env=env,
        )
        assert result.returncode == 0, result.stderr
        outputs.append(result.stdout)
    assert outputs[0] == outputs[1]
    assert len(outputs[0]) > 4 << 20


@pytest.mark.parametrize("order", ["-rev,name", "group,-n", "name"])
def test_threads_give_the_order_of_one_thread(tmp_path, order):
    """Past the sizes where sorting and writing split into blocks: many ties, mixed forms."""
    rows = ["name,group,n,rev"]
    for i in range(150_000):
        group = ("North", "South", "East", "n/a", "Overseas Territories")[i * 7 % 5]
        rev = "" if i % 97 == 0 else f'"${(i * 7919) % 10_007:,}.{i % 100:02d}"'
        rows.append(f'"n{i * 31 % 5003}, x",{group},{(i * 13) % 1000},{rev}')
    data = ("\r\n".join(rows)).encode()
    columns = parse_sort_columns(order)
    readers = (native._positions_reader(columns, True), None, native._date_reader(None))
    column_modes = [(c.descending, 0) for c in columns]
    outputs = {
        threads: native._records.sort_delimited(
            data, ",", column_modes, True, readers, -1, lambda stage, records: None, (threads, 4096)
        )
        for threads in (1, 2, 5, 8)
    }
    assert isinstance(outputs[1], bytes)
    assert all(output == outputs[1] for output in outputs.values())
    path = tmp_path / "t.csv"
    path.write_bytes(data)
    reference = subprocess.run(
        [sys.executable, "-m", "vesk", "sort", str(path), "--by", order],
        capture_output=True,
        env={**os.environ, "VESK_ENGINE": "python"},
    )
    assert reference.stdout == outputs[1]


@pytest.mark.parametrize("threads", [2, 5])
@pytest.mark.parametrize("opening", ["after bytes already there", "appending", "over a longer file"])
def test_threads_writing_a_file_leave_the_bytes_of_one_thread(tmp_path, threads, opening):
    """A sort written into a regular file on several threads, past the batches the
    writing is split into: one thread's bytes from the file's offset on, the bytes
    around them kept, and the offset left past them."""
    rows = ["name,rev"] + [f'"n{i * 31 % 5003}, x",{(i * 7919) % 10_007}.{i % 100:02d}' for i in range(120_000)]
    data = "\r\n".join(rows).encode()  # the last record has no line break: it gets one
    columns = parse_sort_columns("-rev,name")
    readers = (native._positions_reader(columns, True), None, native._date_reader(None))
    column_modes = [(c.descending, 0) for c in columns]

    def sort(threads: int, fd: int) -> object:
        return native._records.sort_delimited(
            data, ",", column_modes, True, readers, fd, lambda stage, records: None, (threads, 4096)
        )

    expected = sort(1, -1)
    assert isinstance(expected, bytes)
    before, after = b"kept\n", b"then this\n"
    path = tmp_path / "out.csv"
    path.write_bytes(before + (b"x" * (len(expected) + 100) if opening == "over a longer file" else b""))
    with open(path, "ab" if opening == "appending" else "r+b", buffering=0) as out:
        if opening != "appending":
            out.seek(len(before))
        assert sort(threads, out.fileno()) == 0
        assert out.tell() == len(before) + len(expected)
        out.write(after)
    tail = b"x" * (100 - len(after)) if opening == "over a longer file" else b""
    assert path.read_bytes() == before + expected + after + tail


# --- JSON Lines ------------------------------------------------------------------

JSON_KEYS = ["name", "rev", "n", "é", "a b"]
BLANKISH_LINES = ["\n", "\r\n", "  \n", "\u00a0\n", "\x1c\r\n", "\x1f\n", "\x0b\x0c\r\n", "\t\x1d \n", "\x85\r\n"]


def json_values():
    return st.one_of(
        fields(),
        st.integers(-(2**70), 2**70),
        st.floats(allow_nan=True, allow_infinity=True),
        st.sampled_from([None, True, False, [], {}, [1, "x"], {"k": [None]}]),
    )


@st.composite
def json_lines_files(draw):
    lines = []
    for _ in range(draw(st.integers(0, 30))):
        # Blank lines, and lines of white space or separator controls
        # (\x1c-\x1f), which read as blank too; before the first record as well.
        if draw(st.integers(0, 10)) == 0:
            lines.append(draw(st.sampled_from(BLANKISH_LINES)))
        pairs = draw(st.lists(st.tuples(st.sampled_from(JSON_KEYS), json_values()), max_size=5))
        ensure_ascii = draw(st.booleans())
        separator = draw(st.sampled_from([", ", ",", " ,\t"]))
        body = separator.join(
            json.dumps(key, ensure_ascii=ensure_ascii) + ": " + json.dumps(value, ensure_ascii=ensure_ascii)
            for key, value in pairs
        )
        line = draw(st.sampled_from(["", " ", "\t"])) + "{" + body + "}"
        if draw(st.integers(0, 25)) == 0:
            line = draw(st.sampled_from(["[1, 2]", '"text"', "{", '{"name": 1,}', "{'a': 1}", "null", line[:-1]]))
        lines.append(line + draw(st.sampled_from(["\n", "\n", "\r\n", "\r\r\n"])))
    text = "".join(lines)
    if draw(st.booleans()):
        text = text.rstrip("\r\n")
    data = text.encode("utf-8")
    if draw(st.booleans()):
        data = b"\xef\xbb\xbf" + data
    if draw(st.integers(0, 8)) == 0:
        position = draw(st.integers(0, len(data)))
        data = data[:position] + draw(st.sampled_from([b"\xff", b"\xc3", b"\x00", b"\\"])) + data[position:]
    by = draw(st.lists(st.sampled_from([*JSON_KEYS, "missing"]), min_size=1, max_size=3))
    order = ",".join(draw(st.sampled_from(["", "-"])) + name for name in by)
    options = []
    for name in by:
        option = draw(st.sampled_from([None, None, "--numeric", "--text", "--date"]))
        if option:
            options += [option, name]
    return SimpleNamespace(data=data, order=order, options=options)


@SETTINGS
@given(case=json_lines_files(), threads=st.sampled_from([1, 3]), block=st.sampled_from([1, 50, 1 << 20]))
def test_native_json_lines_sort_matches_the_reference(
    capsysbinary, monkeypatch, tmp_path_factory, case, threads, block
):
    monkeypatch.setattr(native, "BLOCK_BYTES", block)
    path = tmp_path_factory.getbasetemp() / "input.jsonl"
    path.write_bytes(case.data)
    argv = ["sort", str(path), f"--by={case.order}", *case.options, "--threads", str(threads)]
    reference, tried = both(capsysbinary, monkeypatch, argv)
    assert tried == reference


def test_json_lines_of_plain_values_are_sorted_natively():
    lines = [json.dumps({"name": f"n{i % 7}", "rev": f"${i * 37 % 1000:,}.5", "n": i % 5}) for i in range(500)]
    data = ("\n".join(lines) + "\n").encode()
    columns = parse_sort_columns("-rev,name,n")
    column_modes = [(c.name.encode(), c.descending, 0) for c in columns]
    result = native._records.sort_json_lines(
        data, column_modes, (None, native._date_reader(None)), -1, lambda s, r: None, (2, 64)
    )
    assert isinstance(result, bytes)


@pytest.mark.parametrize("json_lines", [False, True], ids=["csv", "json-lines"])
def test_what_the_stage_callback_answers_is_dropped_holding_the_interpreter(json_lines):
    """Its answer, ignored, may be an object whose finaliser runs Python code."""
    finalised = []

    class Answer:
        def __del__(self):
            finalised.append(type(self).__name__)

    def on_stage(stage, records):
        return Answer()

    if json_lines:
        data = b'{"rev": "b7"}\n{"rev": "2"}\n'
        expected = b'{"rev": "2"}\n{"rev": "b7"}\n'
        result = native._records.sort_json_lines(
            data, [(b"rev", False, 0)], (None, native._date_reader(None)), -1, on_stage, (1, 1 << 20)
        )
    else:
        data = b"rev\nb7\n2\n"
        expected = b"rev\n2\nb7\n"
        columns = parse_sort_columns("rev")
        readers = (native._positions_reader(columns, True), None, native._date_reader(None))
        result = native._records.sort_delimited(data, ",", [(False, 0)], True, readers, -1, on_stage, (1, 1 << 20))
    assert result == expected
    assert len(finalised) == 4  # scanning, reading, sorting, writing


class ProgressTold:
    """An on_stage that notes what it is told and dawdles as each stage
    begins, so that the stage's first stretch of work is reported on."""

    def __init__(self, fail_on_advance=False):
        self.told = []
        self.fail_on_advance = fail_on_advance

    def __call__(self, stage, amount):
        self.told.append((stage, amount))
        if stage == "advanced" and self.fail_on_advance:
            raise LookupError("the bar went away")
        if stage != "advanced":
            time.sleep(0.15)

    def by_stage(self):
        stages = {}
        current = None
        for stage, amount in self.told:
            if stage == "advanced":
                stages[current].append(amount)
            else:
                current = stage
                stages[stage] = []
        return stages


def _sort_large_file(tmp_path, on_stage, threads):
    rows = 120_000  # past a stretch of scanned bytes, of values read and of records written
    data = b"k,v\n" + b"".join(b"%d,%s\n" % (i * 7919 % rows, b"x" * 20) for i in range(rows))
    columns = parse_sort_columns("k")
    readers = (native._positions_reader(columns, True), None, native._date_reader(None))
    with open(tmp_path / "out", "w+b") as out:
        result = native._records.sort_delimited(
            data, (",", False, None), [(False, 1)], True, readers, out.fileno(), on_stage, (threads, 1 << 20)
        )
        out.seek(0)
        return data, rows, result, out.read()


@pytest.mark.parametrize("threads", [1, 4])
def test_progress_is_told_within_each_long_stage(tmp_path, threads):
    told = ProgressTold()
    data, rows, result, written = _sort_large_file(tmp_path, told, threads)
    assert result == 0 and len(written) == len(data)
    stages = told.by_stage()
    assert list(stages) == ["scanning", "reading", "sorting", "writing"]
    # Two passes over the bytes before the records are known: the text checked, the records found.
    for stage, most in (("scanning", 2 * len(data)), ("reading", rows), ("writing", rows)):
        assert stages[stage] and sum(stages[stage]) <= most, stage


def test_a_progress_report_that_raises_stops_the_sort(tmp_path):
    with pytest.raises(LookupError, match="the bar went away"):
        _sort_large_file(tmp_path, ProgressTold(fail_on_advance=True), 2)


class ChangesTheList:
    """A flag whose truth test empties the list it came in, or adds to it."""

    def __init__(self, items, grow=()):
        self.items, self.grow = items, list(grow)

    def __bool__(self):
        self.items.clear() if not self.grow else self.items.extend(self.grow)
        self.grow = []
        return True


@pytest.mark.parametrize("entry", ["sort_delimited", "sort_json_lines", "sort_segment", "sort_segment growing"])
def test_column_lists_changed_while_they_are_read(entry):
    """Every column is read from a reference of its own, into storage sized as it goes."""
    readers = (None, native._date_reader(None))
    columns = []
    if entry == "sort_delimited":
        columns.append((ChangesTheList(columns), 0))
        positions = native._positions_reader(parse_sort_columns("rev"), True)
        result = native._records.sort_delimited(
            b"rev\n1\n3\n2\n", ",", columns, True, (positions, *readers), -1, lambda s, r: None, (1, 1 << 20)
        )
        assert result == b"rev\n3\n2\n1\n"
    elif entry == "sort_json_lines":
        columns.append(("rev".encode(), ChangesTheList(columns), 0))  # a name no one else holds
        data = b'{"rev": 1}\n{"rev": 3}\n'
        result = native._records.sort_json_lines(data, columns, readers, -1, lambda s, r: None, (1, 1 << 20))
        assert result == b'{"rev": 3}\n{"rev": 1}\n'
    else:
        grow = [(False, 0, False)] * 6 if entry.endswith("growing") else ()
        columns.append((ChangesTheList(columns, grow), 0, False))
        result = native._records.sort_segment(b"1\n3\n", 0, 4, ",", [0], columns, readers, -1, b"\n", 1)
        assert result[0] == 4
        assert len(result[1]) == (7 if grow else 1)  # the columns seen as the list changed


@pytest.mark.parametrize("engine", ["python", "native"])
def test_a_reader_that_goes_away_ends_the_sort_quietly(tmp_path, engine):
    lines = ["name,rev"] + [f"n{i},{i * 7 % 1000}" for i in range(300_000)]
    path = tmp_path / "big.csv"
    path.write_text("\n".join(lines) + "\n")
    process = subprocess.Popen(
        [sys.executable, "-m", "vesk", "sort", str(path), "--by", "rev"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env={**os.environ, "VESK_ENGINE": engine},
    )
    assert process.stdout.read(10) == b"name,rev\nn"
    process.stdout.close()
    assert process.wait(timeout=60) == 141  # as a shell reports a command that SIGPIPE ended
    assert process.stderr.read() == b""


@settings(
    max_examples=600,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)
@given(
    case=st.one_of(delimited_files(), delimited_files(broken=False), json_lines_files()),
    segment=st.sampled_from([1, 5, 40, 300]),
)
def test_sorting_in_runs_matches_the_reference(
    capsysbinary, monkeypatch, tmp_path_factory, python_engine, case, segment
):
    """Every input sorted in runs of a few bytes' worth of records each."""
    from vesk import spill

    python_engine.clear()
    segments_read_by_python = []
    reference_read = spill._Segments._raise_reference_error
    monkeypatch.setattr(
        spill._Segments, "_raise_reference_error",
        lambda *args: (segments_read_by_python.append(args), reference_read(*args))[1],
    )

    json_lines = not hasattr(case, "delimiter")
    suffix = ".jsonl" if json_lines else (".tsv" if case.delimiter == "\t" else ".csv")
    directory = tmp_path_factory.getbasetemp()
    path = directory / ("runs-input" + suffix)
    path.write_bytes(case.data)
    argv = ["sort", str(path), f"--by={case.order}", *case.options]
    reference = run(capsysbinary, monkeypatch, argv, "python")
    monkeypatch.setattr(spill, "MIN_SEGMENT_BYTES", segment)
    monkeypatch.setenv("TMPDIR", str(directory))
    with open(directory / "runs-output", "w+b") as output:
        monkeypatch.setattr(native, "_stdout_fd", output.fileno)
        status, out, err = run(capsysbinary, monkeypatch, [*argv, "--memory-limit", "1"], "native")
        output.seek(0)
        written = output.read()
    assert (status, written + out, err) == reference
    assert not [p for p in directory.iterdir() if p.name.startswith("vesk-sort-")]
    # A mistake in a CSV or TSV input is worded natively, with no Python reading
    # (but for dates in columns read as dates only, judged by the Python engine).
    mistake = reference[0] == 2 and b"could be swapped" not in reference[2]
    if mistake and not json_lines and left_to_python(case.data, case.order, case.options) is None:
        assert (python_engine.count("native"), segments_read_by_python) == (0, []), reference[2]


NUMBER_LIKE = st.one_of(
    st.text(alphabet="0123456789,.$()%+- ", max_size=24),
    st.tuples(st.sampled_from(["", "$", "-", "(", "+$"]), st.integers(0, 40), st.integers(0, 40)).map(
        lambda t: f"{t[0]}{'9' * t[1]}.{'0' * t[2]}1"
    ),
    st.integers(-(10**22), 10**22).map(lambda n: f"{n:,}"),
)


@settings(max_examples=500, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(values=st.lists(NUMBER_LIKE, max_size=30), option=st.sampled_from([[], ["--numeric", "v"]]))
def test_number_forms_read_natively_match_the_reference(capsysbinary, monkeypatch, tmp_path_factory, values, option):
    """Texts made of the characters of the natively read number forms, and
    numbers longer than 64 bits, with and without group separators."""
    path = tmp_path_factory.getbasetemp() / "numbers.csv"
    path.write_text("v,i\n" + "".join(f'"{v}",{i}\n' for i, v in enumerate(values)))
    reference, tried = both(capsysbinary, monkeypatch, ["sort", str(path), "--by", "-v,i", *option])
    assert tried == reference


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    dates=st.lists(
        st.one_of(
            st.dates().map(lambda d: f"{d.year:04d}-{d.month:02d}-{d.day:02d}"),
            st.tuples(st.integers(0, 9999), st.integers(0, 13), st.integers(0, 32), st.sampled_from("-/.")).map(
                lambda t: f"{t[0]:04d}{t[3]}{t[1]}{t[3]}{t[2]}"
            ),
            st.sampled_from(["", "n/a", " 2024-01-05 ", "2024-1-5", "2024-01-05T10:30", "20240105"]),
        ),
        max_size=30,
    ),
    date_format=st.sampled_from([None, "%Y-%d-%m"]),
)
def test_dates_read_natively_match_the_reference(capsysbinary, monkeypatch, tmp_path_factory, dates, date_format):
    path = tmp_path_factory.getbasetemp() / "dates.csv"
    path.write_text("d,i\n" + "".join(f"{d},{i}\n" for i, d in enumerate(dates)))
    argv = ["sort", str(path), "--by", "-d,i"] + (["--date-format", date_format] if date_format else [])
    reference, tried = both(capsysbinary, monkeypatch, argv)
    assert tried == reference


# --- Dialects: quotes escaped with a backslash, single-byte encodings ----------

#: Texts whose characters lie above ASCII in a single-byte encoding, some in
#: an order of their bytes that differs from that of their code points
#: (cp1252 writes € as 0x80, Œ as 0x8C; é is 0xE9 in both), and values read
#: only once decoded (€ 9,99, −3 has no byte in either).
SINGLE_BYTE_TEXTS = ["é", "É", "e", "z", "€", "Œ", "œ", "ÿ", "ß", "Ä", "ä", "Ž", "«x»", "€ 9,99", "£5", "–5", "§3",
                     "1.234,5", "\u00a0NA", "ñ,a", 'é"']
BACKSLASH_TEXTS = ['say "hi"', "back\\slash", "\\", '\\"', "trail\\", '"', "a,b", "a;b", "a\tb", "line\nbreak",
                   "cr\r\nlf", "\r", "\\n", '""']
#: Bytes put into a file at random: an escape at any place (the last byte
#: too), quotes, bytes that cp1252 has no character for, UTF-8's byte order
#: mark (three characters in a single-byte encoding), a lone carriage return.
DIALECT_JUNK = [b"\\", b"\\\\", b'\\"', b'"', b"\x81", b"\x9d", b"\xff", b"\xef\xbb\xbf", b"\r", b"\\\r", b"\\\n",
                b"\x00"]


def backslash_field(draw, text: str, delimiter: str) -> str:
    """``text`` as a writer that escapes quotes with a backslash writes it:
    quoted (a quote after a backslash or doubled) or not (each special byte
    after a backslash), and sometimes with needless escapes, which read as
    the byte they escape."""
    needless = draw(st.integers(0, 6)) == 0
    if draw(st.booleans()) or any(c in text for c in (delimiter, "\n", "\r")) and draw(st.booleans()):
        doubled = draw(st.integers(0, 3)) == 0
        body = "".join(
            "\\\\" if c == "\\" else ('""' if doubled else '\\"') if c == '"' else ("\\" + c if needless else c)
            for c in text
        )
        return '"' + body + '"'
    special = {delimiter, "\n", "\r", "\\", '"'}
    return "".join("\\" + c if c in special or needless else c for c in text)


@st.composite
def dialect_files(draw, broken: bool = True):
    """A CSV file in one of the dialects: quotes doubled or escaped with a
    backslash, in UTF-8, latin-1 or cp1252; the options that name them (or
    leave them to be sniffed)."""
    encoding = draw(st.sampled_from(["utf-8", "latin-1", "cp1252"]))
    escape = draw(st.sampled_from(["backslash", "backslash", "double"]))
    delimiter = draw(st.sampled_from([",", "\t", ";"]))
    width = draw(st.integers(1, 4))
    names = draw(st.lists(st.sampled_from(["name", "rev", "é", "a\\b", 'q"t', "€"]), min_size=width, max_size=width))
    texts = st.one_of(fields(), st.sampled_from(SINGLE_BYTE_TEXTS), st.sampled_from(BACKSLASH_TEXTS))
    rows = draw(st.lists(st.lists(texts, min_size=width, max_size=width), max_size=30))
    if rows and draw(st.booleans()):
        rows += draw(st.lists(st.sampled_from(rows), max_size=8))
    crlf = draw(st.booleans())
    lines = []
    for record in [names, *rows]:
        if escape == "backslash":
            written = [backslash_field(draw, text, delimiter) for text in record]
        else:
            written = [encode_field(text, delimiter, draw(st.booleans()) and draw(st.booleans())) for text in record]
        if broken and draw(st.integers(0, 30)) == 0:
            written = written[:-1] if draw(st.booleans()) else written + ["extra"]
        lines.append(delimiter.join(written) + ("\r\n" if crlf else "\n"))
    text = "".join(lines)
    # Without the last line break a backslash escape may be left escaping
    # nothing, or a line break at the end of the input: both malformed.
    if draw(st.booleans()) and (broken or escape == "double"):
        text = text.rstrip("\r\n")
    # Characters the encoding has not become "?", which changes no quoting.
    data = text.encode(encoding, "replace")
    if broken and draw(st.integers(0, 3)) == 0:
        position = draw(st.integers(0, len(data)))
        data = data[:position] + draw(st.sampled_from(DIALECT_JUNK)) + data[position:]
    options = ["--delimiter", delimiter]
    if draw(st.integers(0, 3)):
        options += ["--escape", escape]
    if encoding != "utf-8" or draw(st.booleans()):
        options += ["--encoding", encoding]
    by = draw(st.lists(st.sampled_from(names), min_size=1, max_size=2, unique=True))
    if not broken:
        # Names the reference reads otherwise, and a date whose day and month
        # could be swapped, which the reference reader words as an error.
        assume(all(name.strip() == name for name in by))
        assume(not any("01/05/2024" in text for row in rows for text in row))
    order = ",".join(draw(st.sampled_from(["", "-"])) + "#" + str(names.index(name) + 1) for name in by)
    for name in by:
        option = draw(st.sampled_from([None, None, "--numeric", "--text"]))
        if option:
            options += [option, "#" + str(names.index(name) + 1)]
    return SimpleNamespace(data=data, order=order, options=options, encoding=encoding, escape=escape,
                           delimiter=delimiter, header=names)


@SETTINGS
@given(
    case=dialect_files(),
    from_stdin=st.booleans(),
    threads=st.sampled_from([1, 2, 8]),
    block=st.sampled_from([1, 3, 64, 1 << 20]),
)
# The input ends in its header's field, after an escaped line break.
@example(
    case=SimpleNamespace(
        data=b"\xe9\\\n", order="#1", options=["--delimiter", ",", "--escape", "backslash", "--encoding", "latin-1"],
        encoding="latin-1", escape="backslash", delimiter=",", header=["\xe9"],
    ),
    from_stdin=False, threads=1, block=1,
)
def test_native_sort_of_every_dialect_matches_the_reference(
    capsysbinary, monkeypatch, tmp_path_factory, python_engine, case, from_stdin, threads, block
):
    """Blocks down to one byte: where a block begins depends on whether the
    byte before it is escaped, which only a run of backslashes tells."""
    monkeypatch.setattr(native, "BLOCK_BYTES", block)
    path = tmp_path_factory.getbasetemp() / "dialect.csv"
    path.write_bytes(case.data)
    argv = ["sort", "-" if from_stdin else str(path), f"--by={case.order}", *case.options, "--threads", str(threads)]
    python_engine.clear()
    reference, tried = both(capsysbinary, monkeypatch, argv, case.data if from_stdin else None)
    assert tried == reference
    # A well-formed input is sorted by the native engine alone (as the next
    # test shows segment by segment); a broken one only has to end the same.
    if reference[0] == 0 and left_to_python(case.data, case.order, case.options) is None:
        assert python_engine.count("native") == 0, reference[2]


def _dialect_of(case) -> tuple[str, bool, bytes | None]:
    characters = None if case.encoding == "utf-8" else native.byte_characters(case.encoding)
    return case.delimiter, case.escape == "backslash", characters


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(case=dialect_files(broken=False), block=st.sampled_from([1, 5, 1 << 20]))
def test_well_formed_files_of_every_dialect_are_sorted_natively(case, block):
    """Read by the native reader itself, in memory and segment by segment, never handed over."""
    columns = parse_sort_columns(case.order)
    readers = (native._positions_reader(columns, True), None, native._date_reader(None))
    column_modes = [(c.descending, 0) for c in columns]
    dialect = _dialect_of(case)
    result = native._records.sort_delimited(
        case.data, dialect, column_modes, True, readers, -1, lambda stage, records: None, (3, block)
    )
    assert isinstance(result, bytes)
    first = native._records.first_record(case.data, dialect)
    assert first is not None
    segment = native._records.sort_segment(
        case.data, first[2], len(case.data), dialect, [0] * len(first[0]),
        [(False, 0, False)], readers[1:], -1, b"\n", 1,
    )
    assert isinstance(segment, tuple) and segment[0] == len(case.data) - first[4]


# --- mistakes worded natively ------------------------------------------------------

BAD_INPUTS = {
    "text after a closing quote, after a record of several lines":
        b'\xef\xbb\xbfname,rev\r\n\r\n"a\r\nb",1\r\nc,"2"x\r\n',
    "a quote that is never closed": b'name,rev\na,1\n\nb,"2\nc,3\n',
    "a carriage return alone": b"name,rev\na,1\nb\rc,2\n",
    "a backslash before a quote, read as doubled quotes": b'name,rev\na,"1\\"",2\n',
    "too many fields": b'name,rev\n"a\n\nb",1\nc,2,3\n',
    "bad bytes inside a record of several lines": b'name,rev\na,1\n"b\nc\xff",2\n',
    "bad bytes inside a record of several lines with too many fields": b'name,rev\na,1\n"b\nc\xff\nd",2,3\n',
    "bad bytes after a record with too few fields": b"name,rev\nb\n\xff,1\n",
    "bad bytes in a quoted field left open": b'name,rev\na,"1\n\n\xe2\x82\n',
    "bad bytes in the header": b"\xef\xbb\xbfname,r\xc3v\nb,1\n",
    "a missing column, bad bytes after": b"name,revenue\na,1\n\xff,2\n",
    "dates whose day and month could be swapped": b"name,rev\na,01/05/2024\nb,2024-01-02\n",
    "text after carriage returns": b"name,rev\na,1\r\rc,2\n",
    "text after carriage returns at the start of a line": b"name,rev\na,1\n\r\rc,2\n",
    "a NUL byte, then too many fields": b"name,rev\na\x00,1\nc,2,\x00\n",
}
BAD_JSON_LINES = {
    "bad bytes after blank lines": b'\xef\xbb\xbf{"rev": 1}\n\n  \r\n{"rev": "\xff"}\n',
    "a line of malformed JSON": b'{"rev": 1}\n\n{"rev": 2,}\n{"rev": \xff}\n',
    "a line that is no object": b'{"rev": 1}\r\n[1, 2]\r\n',
    "a line nested too deep": b'{"rev": 1}\n{"x": ' + b"[" * 600 + b"]" * 600 + b"}\n",
    "a column that no record has": b'\n{"name": 1, "reve": 2}\n{"name": 2}\n',
    "dates whose day and month could be swapped": b'{"rev": "01/05/2024"}\n{"rev": "2024-01-02"}\n',
    "a NUL byte in a string": b'{"rev": 1}\n{"rev": "a\x00"}\n',
    "a byte order mark that starts a later line": b'{"rev": 1}\n\xef\xbb\xbf{"rev": 2}\n',
}
#: Inputs with forms that the reference reads without a complaint, seen
#: rarely: NUL bytes, and carriage returns that run up to a line feed or the
#: end of the input (the line ends there).
ODD_INPUTS = {
    "NUL bytes in fields": b"name,rev\na\x00b,1\n\x00,\x002\nc,\"\x00\"\n",
    "a NUL byte in the header": b"na\x00me,rev\nb,1\na,2\n",
    "carriage returns before a line feed": b'name,rev\r\r\nb,2\r\r\r\na,"1"\r\r\n',
    "lines of carriage returns alone": b"name,rev\n\r\r\nb,2\n\r\n\r\na,1\n\r",
    "a carriage return at the end": b"name,rev\nb,2\na,1\r",
    "carriage returns at the end, after a quote": b'name,rev\r\nb,2\r\na,"1"\r\r',
    "a header alone, ending in a carriage return": b"name,rev\r",
}
ODD_JSON_LINES = {
    "carriage returns before a line feed": b'{"rev": 2}\r\r\n\r\n{"rev": 1}\r',
    "true and false among texts": b'{"rev": true}\n{"rev": "b"}\n{"rev": false}\n{"rev": "true"}\n{"rev": "True"}\n',
    "true and false among numbers": b'{"rev": true}\n{"rev": 10}\n{"rev": false}\n{"rev": 9}\n',
}


#: How each input of the tables below is read: on one thread, in blocks of one
#: byte on several, in runs on disk, and as the second of two files (in memory
#: and in runs).
WAYS_OF_READING = ["one thread", "blocks of one byte", "in runs", "second of two files", "second of two files, in runs"]


def test_a_second_byte_order_mark_is_the_mistake_of_the_first_line(capsysbinary, monkeypatch, tmp_path, python_engine):
    """The input's own mark is taken off once; a second one is JSON's mistake."""
    path = tmp_path / "input.jsonl"
    path.write_bytes(b'\xef\xbb\xbf\xef\xbb\xbf{"rev": 1}\n{"rev": 2}\n')
    argv = ["sort", str(path), "--by", "rev"]
    reference = run(capsysbinary, monkeypatch, argv, "python")
    python_engine.clear()
    assert run(capsysbinary, monkeypatch, argv, "native") == reference
    assert b"BOM" in reference[2] and python_engine == []


@pytest.mark.parametrize("how", WAYS_OF_READING)
@pytest.mark.parametrize(
    ("suffix", "data"),
    [*((".csv", data) for data in BAD_INPUTS.values()), *((".jsonl", data) for data in BAD_JSON_LINES.values())],
    ids=[*BAD_INPUTS, *(f"JSON Lines, {name}" for name in BAD_JSON_LINES)],
)
def test_mistakes_are_worded_natively(capsysbinary, monkeypatch, tmp_path, python_engine, suffix, data, how):
    """Each mistake that ends the command, on the line a person finds it on,
    without the Python engine reading the input again."""
    reference, tried = _reference_and_native(capsysbinary, monkeypatch, tmp_path, suffix, data, how)
    assert reference[0] == 2 and reference[2].startswith(b"vesk: error: ")
    assert tried == reference
    assert "native" not in python_engine


@pytest.mark.parametrize("how", WAYS_OF_READING)
@pytest.mark.parametrize(
    ("suffix", "data"),
    [*((".csv", data) for data in ODD_INPUTS.values()), *((".jsonl", data) for data in ODD_JSON_LINES.values())],
    ids=[*ODD_INPUTS, *(f"JSON Lines, {name}" for name in ODD_JSON_LINES)],
)
def test_nul_bytes_and_carriage_returns_are_read_natively(
    capsysbinary, monkeypatch, tmp_path, python_engine, suffix, data, how
):
    reference, tried = _reference_and_native(capsysbinary, monkeypatch, tmp_path, suffix, data, how, b"7")
    assert tried == reference, reference[2]
    assert "native" not in python_engine


@pytest.mark.parametrize("from_stdin", [False, True])
def test_json_lines_with_no_header_are_refused_natively(capsysbinary, monkeypatch, tmp_path, python_engine, from_stdin):
    data = b'{"rev": 2}\n{"rev": 1}\n'
    path = tmp_path / "input.jsonl"
    path.write_bytes(data)
    argv = ["sort", "-" if from_stdin else str(path), "--by", "1", "--no-header", "--format", "jsonl"]
    reference, tried = both(capsysbinary, monkeypatch, argv, data if from_stdin else None)
    assert reference[0] == 2 and b"no header line" in reference[2]
    assert tried == reference
    assert "native" not in python_engine


@pytest.mark.parametrize("how", WAYS_OF_READING)
@pytest.mark.parametrize("encoding", ["latin-1", "cp1252"])
def test_utf8_s_byte_order_mark_in_a_single_byte_encoding_is_text_read_natively(
    capsysbinary, monkeypatch, tmp_path, python_engine, encoding, how
):
    """Those bytes are characters of the first line there, not the input's mark."""
    data = b"\xef\xbb\xbfname,rev\r\nb,2\r\n\xef\xbb\xbfa,\xe91\r\nc,1\r\n"
    reference, tried = _reference_and_native(
        capsysbinary, monkeypatch, tmp_path, ".csv", data, how, b"7", ["--encoding", encoding]
    )
    assert tried == reference, reference[2]
    assert "native" not in python_engine


def _reference_and_native(
    capsysbinary, monkeypatch, tmp_path, suffix, data, how, first_rev=b"2024-01-09", options=()
):
    """The command on ``data`` (with ``options``) by the reference, then
    natively, as ``how`` says: each (status, output, error output). The
    first of two files has one record, whose ``rev`` is ``first_rev``."""
    path = tmp_path / ("input" + suffix)
    path.write_bytes(data)
    argv = ["sort", str(path), "--by", "rev", "--threads", "1" if how == "one thread" else "4", *options]
    if how.startswith("second of two files"):
        first = tmp_path / ("first" + suffix)
        first.write_bytes(b"name,rev\nz," + first_rev + b"\n\n" if suffix == ".csv" else b'{"name": "z"}\n\n')
        argv[1:2] = [str(first), str(path)]
    monkeypatch.setattr(native, "BLOCK_BYTES", 1)
    reference = run(capsysbinary, monkeypatch, argv, "python")
    if how.endswith("in runs"):
        monkeypatch.setattr(spill, "MIN_SEGMENT_BYTES", 1)
        monkeypatch.setattr(spill._Segments, "_raise_reference_error", None)  # not to be asked
        argv += ["--memory-limit", "1"]
        with open(tmp_path / "output", "w+b") as output:
            monkeypatch.setattr(native, "_stdout_fd", output.fileno)
            status, out, err = run(capsysbinary, monkeypatch, argv, "native")
            output.seek(0)
            return reference, (status, output.read() + out, err)
    return reference, run(capsysbinary, monkeypatch, argv, "native")


@pytest.mark.parametrize("in_runs", [False, True], ids=["in memory", "in runs"])
@pytest.mark.parametrize(
    "data",
    [
        b'id,(3,"two, "-\x00\x00\x00\xf8ed""on\n3,\n5,Jan 1 2024\n',  # text after a quote
        b"\x01\x00\x01\x80nv)1\x04\r]\x04\t\n1",  # a carriage return alone
        b"1,e" + b"\x00" * 40 + b"\x81{" + b"\x00" * 8 + b'?,"',  # a quote never closed
    ],
    ids=["text after a quote", "a lone carriage return", "an open quote"],
)
def test_bad_bytes_after_a_nul_on_the_first_line_are_the_mistake_named(
    capsysbinary, monkeypatch, tmp_path, data, in_runs
):
    """The first line holds a NUL, then bytes that are no UTF-8, then a CSV
    mistake: the bad bytes are named, as a reader of lines finds them first."""
    path = tmp_path / "input.csv"
    path.write_bytes(data)
    argv = ["sort", str(path), "--by", "id", "--threads", "2"]
    reference = run(capsysbinary, monkeypatch, argv, "python")
    assert reference[0] == 2 and b"not UTF-8" in reference[2]
    if in_runs:
        from vesk import spill

        monkeypatch.setattr(spill, "MIN_SEGMENT_BYTES", 1)
        argv += ["--memory-limit", "1"]
        with open(tmp_path / "output", "w+b") as output:
            monkeypatch.setattr(native, "_stdout_fd", output.fileno)
            tried = run(capsysbinary, monkeypatch, argv, "native")
            assert output.read() == b""
    else:
        tried = run(capsysbinary, monkeypatch, argv, "native")
    assert tried == reference


@pytest.mark.parametrize("segment", [1, 7, 300])
def test_a_byte_order_mark_inside_json_lines_sorted_in_runs_is_text_of_its_line(
    capsysbinary, monkeypatch, tmp_path, segment
):
    """A segment that begins with such a line is worded as the whole input
    reads it: the mark is no input's mark there, and its bytes count."""
    from vesk import spill

    path = tmp_path / "input.jsonl"
    path.write_bytes(b'{"v": 10}\n\xef\xbb\xbf{"v": "abc\xff"}\n{"v": 2}\n')
    argv = ["sort", str(path), "--by", "v"]
    reference = run(capsysbinary, monkeypatch, argv, "python")
    assert reference[0] == 2 and b"line 2: not UTF-8 text (byte 14 of the line)" in reference[2]
    monkeypatch.setattr(spill, "MIN_SEGMENT_BYTES", segment)
    with open(tmp_path / "output", "w+b") as output:
        monkeypatch.setattr(native, "_stdout_fd", output.fileno)
        assert run(capsysbinary, monkeypatch, [*argv, "--memory-limit", "1"], "native") == reference
        assert output.read() == b""


# --- case, natural order and decimal commas ------------------------------------

#: Texts whose case folding is more than a lower case: "ß" folds to "ss",
#: "İ" to "i" and a combining dot, a final sigma to "σ", ligatures, title case.
FOLDED_TEXTS = [
    "straße", "STRASSE", "Strasse", "strasse", "ẞ", "İstanbul", "istanbul", "i̇stanbul", "ISTANBUL",
    "ΣΊΣΥΦΟΣ", "σίσυφος", "σίσυφοσ", "ς", "σ", "Σ", "ﬁle", "FILE", "ǅ", "Ǆ", "ǆ", "K", "k", "ŉ", "ΐ",
    "Ölfabrik", "ölfabrik", "ÖLFABRIK", "ﬃ", "ffi", "ᾈ", "ᾀι", "Ꭰ", "ꭰ", "𐐀", "𐐨",
]
#: Digit runs compared by value: leading zeros, more than 19 digits, numbers
#: at the start, the end, between texts that are prefixes of one another.
NATURAL_TEXTS = [
    "file2", "file10", "file010", "File2", "FILE02", "a01b", "a1b", "a1", "a", "a-", "a-1", "a 1", "1",
    "01", "001", "0", "", "v1.2.10", "v1.10.2", "v1.9", "x" + "9" * 25, "x" + "0" * 30 + "1",
    "x1" + "0" * 19, "x" + "1" * 19, "x" + "1" * 20, "9" * 300, "9" * 254, "9" * 255, "9" * 256,
    "a\x01b", "a\x01", "a2b3c", "a2b03c", "a2b3", "ß1", "SS01",
]
#: Numbers with a decimal comma, and values that read otherwise with it.
COMMA_NUMBERS = [
    "1.234,56", "1.234.567,8", "3,5", "-3,5", "12,0", "1 234,5", "€ 9,99", "9,99 €", "(1.234,5)", "0,001",
    "1.234", "1,234", "12.34", ",5", "1,5e3", "1.000.000", "1.5", "7", "−2,5", "12,5%", "1.234,56 €",
    "1,5,2024", "2024,01,05",
]


def _folded_by_the_native_table() -> set[int] | None:
    """The characters that the native reader's case-folding table changes, or
    None where the sources are not beside the tests.

    The table is written from one Unicode version; an interpreter of a newer
    one folds characters the table does not hold yet (they fold as themselves
    natively), and those are no test of the rule.
    """
    header = Path(__file__).resolve().parent.parent / "src" / "reading" / "core" / "unicode_tables.hpp"
    if not header.is_file():
        return None
    table = header.read_text(encoding="utf-8")
    return {int(code, 16) for code in re.findall(r"\{(0x[0-9a-fA-F]+), \{", table[table.index("case_foldings["):])}


_NATIVE_FOLDS = _folded_by_the_native_table()


def folds_as_the_table_does(text: str) -> bool:
    """Whether every character of ``text`` that casefold changes is in the native table."""
    return _NATIVE_FOLDS is None or all(c.casefold() == c or ord(c) in _NATIVE_FOLDS for c in text)


def mode_fields(kind):
    placeholders = st.sampled_from(["", "n/a", "-"])
    texts = st.text(
        st.characters(codec="utf-8", exclude_characters="\x00", exclude_categories=("Cn",)), max_size=6
    ).filter(folds_as_the_table_does)
    pools = {
        "case": st.one_of(st.sampled_from(FOLDED_TEXTS), texts),
        "natural": st.one_of(
            st.sampled_from(NATURAL_TEXTS),
            st.lists(st.sampled_from(["a", "B", "-", "ß", "0", "00", "7", "10", "123456789012345678901"]),
                     max_size=4).map("".join),
        ),
        # Numbers with a decimal point, which give no numbers with a decimal comma.
        "point": st.one_of(
            st.sampled_from(["12.34", "1.5", "8.99E-05", "1,234.5", "-0.25", "7"]),
            st.decimals(-10**7, 10**7, allow_nan=False, places=2).map(lambda d: f"{d:,}"),
        ),
        "comma": st.one_of(
            st.sampled_from(COMMA_NUMBERS),
            st.decimals(-10**7, 10**7, allow_nan=False, places=2).map(
                lambda d: f"{d:,}".translate(str.maketrans(",.", ".,"))
            ),
        ),
    }
    return st.one_of(pools[kind], placeholders) if kind != "mixed" else st.one_of(*pools.values())


@st.composite
def mode_files(draw):
    """A file (CSV, TSV or JSON Lines) whose columns hold texts of one kind, sorted with some of
    -f, -V, --decimal-comma."""
    fmt = draw(st.sampled_from(["csv", "tsv", "jsonl"]))
    width = draw(st.integers(1, 3))
    names = [f"c{k}" for k in range(width)]
    kinds = draw(st.lists(st.sampled_from(["case", "natural", "comma", "point", "mixed"]), min_size=width, max_size=width))
    rows = draw(st.lists(st.tuples(*[mode_fields(kind) for kind in kinds]), min_size=1, max_size=60))
    if rows and draw(st.booleans()):
        rows += draw(st.lists(st.sampled_from(rows), max_size=10))
    if fmt == "jsonl":
        # JSON numbers too: texts of their digits in a text column (up to eight
        # characters: a longer one is read there by the Python engine alone).
        numbers = st.integers(-9_999_999, 99_999_999)
        rows = [tuple(draw(numbers) if draw(st.integers(0, 7)) == 0 else v for v in row) for row in rows]
        text = "".join(json.dumps(dict(zip(names, row)), ensure_ascii=draw(st.booleans())) + "\n" for row in rows)
    else:
        delimiter = "," if fmt == "csv" else "\t"
        lines = [names, *rows]
        text = "".join(delimiter.join(encode_field(f, delimiter, False) for f in line) + "\n" for line in lines)
    by = draw(st.lists(st.sampled_from(names), min_size=1, max_size=width, unique=True))
    options = draw(st.lists(st.sampled_from(["-f", "-V", "--decimal-comma"]), min_size=1, max_size=3, unique=True))
    for name in by:
        option = draw(st.sampled_from([None, None, "--numeric", "--text"]))
        if option:
            options += [option, name]
    options += draw(st.sampled_from([[], [], ["-u"], ["--limit", "3"], ["--nulls", "last"]]))
    order = ",".join(draw(st.sampled_from(["", "-"])) + name for name in by)
    return SimpleNamespace(data=text.encode(), fmt=fmt, order=order, options=options)


def in_process(capsysbinary, monkeypatch, tmp_path, argv, engine):
    """``vesk sort`` in this process, its output in a file: (status, output, standard error)."""
    monkeypatch.setenv("VESK_ENGINE", engine)
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    with open(tmp_path / "output", "w+b") as output:
        monkeypatch.setattr(native, "_stdout_fd", output.fileno)
        try:
            status = main(argv)
        except SystemExit as exit:
            status = exit.code
        output.seek(0)
        written = output.read()
    out, err = capsysbinary.readouterr()
    return status, written + out, err


def _python_engine_not_taken(*args, **kwargs):
    raise AssertionError("the input was left to the Python engine")


@settings(max_examples=800, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(case=mode_files(), in_runs=st.booleans(), threads=st.sampled_from([1, 3]))
def test_case_natural_order_and_decimal_commas_are_sorted_natively_as_the_reference_sorts(
    capsysbinary, monkeypatch, tmp_path_factory, case, in_runs, threads
):
    """In memory and in runs of a few records (so that a guessed column reads
    differently from one segment to the next), the native engine gives the
    reference's bytes without handing anything to the Python engine."""
    directory = tmp_path_factory.getbasetemp()
    path = directory / f"input.{case.fmt}"
    path.write_bytes(case.data)
    argv = ["sort", str(path), f"--by={case.order}", *case.options, "--threads", str(threads)]
    reference = in_process(capsysbinary, monkeypatch, directory, argv, "python")
    with monkeypatch.context() as patched:
        patched.setattr("vesk.cli._sort", _python_engine_not_taken)
        if in_runs:
            patched.setattr(spill, "MIN_SEGMENT_BYTES", 64)
            argv += ["--memory-limit", "1"]
        tried = in_process(capsysbinary, patched, directory, argv, "native")
    assert tried == reference


@pytest.mark.parametrize("options", [["-f"], ["-f", "-V"]])
def test_every_case_folding_is_the_reference_s(capsysbinary, monkeypatch, tmp_path, options):
    """Each character that ``str.casefold`` changes, beside its folding, its upper and
    lower case and in a longer text, in a shuffled column: texts whose foldings tie
    keep their input order, so the output shows every folding."""
    changed = [chr(c) for c in range(0x110000) if not 0xD800 <= c < 0xE000 and chr(c).casefold() != chr(c)]
    texts = [t for c in changed for t in (c, c.casefold(), c.upper(), c.lower(), f"x{c}1", f"{c.upper()}01")]
    texts = [text for text in texts if folds_as_the_table_does(text)]
    random.Random(5).shuffle(texts)
    path = tmp_path / "folds.csv"
    path.write_text("t\n" + "".join(encode_field(text, ",", False) + "\n" for text in texts), encoding="utf-8")
    argv = ["sort", str(path), "--by", "t", *options]
    reference = in_process(capsysbinary, monkeypatch, tmp_path, argv, "python")
    monkeypatch.setattr("vesk.cli._sort", _python_engine_not_taken)
    assert in_process(capsysbinary, monkeypatch, tmp_path, argv, "native") == reference


@pytest.mark.parametrize("memory_limit", [None, "64K"], ids=["in memory", "in runs"])
@pytest.mark.parametrize("encoding", ["utf-8", "latin-1", "cp1252"])
def test_backslash_escapes_and_encodings_are_sorted_natively(capsysbinary, monkeypatch, tmp_path, encoding,
                                                             memory_limit):
    """A file past several runs, with escaped quotes, delimiters and line
    breaks, and names whose byte order is not their characters' order."""
    names = ["Zoë", "zoe", "Émile", "Eve", "Œuvre", "€uro", "ÿ", "éa", "\\back", '"Barney"']
    rows = ["id,name,amount"]
    for i in range(4000):
        name = names[i * 7 % len(names)].encode(encoding, "replace").decode(encoding)
        escaped = name.replace("\\", "\\\\").replace('"', '\\"')
        amount = f'"€ {i * 7919 % 10007:,}.{i % 100:02d}"' if encoding != "latin-1" else str(i * 7919 % 10007)
        rows.append(f'{i},"{escaped}\\, n{i % 3}",{amount}' if i % 5 else f"{i},{escaped}\\\nx,{amount}")
    path = tmp_path / "escaped.csv"
    path.write_bytes(("\n".join(rows) + "\n").encode(encoding))
    argv = ["sort", str(path), "--by", "name,-amount", "--encoding", encoding, "--escape", "backslash", "--threads", "3"]
    reference = in_process(capsysbinary, monkeypatch, tmp_path, argv, "python")
    assert reference[0] == 0 and reference[1].count(b"\n") == 4000 + 1 + 4000 // 5
    monkeypatch.setattr(native, "BLOCK_BYTES", 1000)
    monkeypatch.setattr(spill, "MIN_SEGMENT_BYTES", 4096)
    monkeypatch.setattr("vesk.cli._sort", _python_engine_not_taken)
    runs = []
    sort_in_runs = spill.sort_in_runs
    monkeypatch.setattr(spill, "sort_in_runs", lambda *args, **kwargs: runs.append(1) or sort_in_runs(*args, **kwargs))
    limit = ["--memory-limit", memory_limit] if memory_limit else []
    assert in_process(capsysbinary, monkeypatch, tmp_path, [*argv, *limit], "native") == reference
    assert bool(runs) == bool(memory_limit)


CHECK_POOLS = {
    "words": ["Acme", "acme", "birch", "Birch", "Ölfabrik", "日本", "file2", "file10", "a b", "Zed", "zed", "x"],
    "numbers": ["1,200", "$3.5", "(40)", "12%", "-7", "7", "007", "7.0", "1e5", "99999999999999999999",
                "9223372036854775808", "-0", ".5", "USD 12", "−3"],
    "dates": ["2024-01-05", "Jan 1 2000", "1 January 2000", "2024-01-05T10:30:00+01:00", "2023-12-31"],
    "mixed": ["Acme", "7", "2024-01-05", "1,200", "zed", "say \"hi\"", "a,b"],
}


@st.composite
def check_files(draw):
    """A file (CSV, TSV or JSON Lines) and the options of a check of its order: as
    drawn, sorted by the reference, or so sorted and then its last record moved to
    the front or its first to the end (no field holds a line break, so that a line
    is a record)."""
    fmt = draw(st.sampled_from(["csv", "tsv", "jsonl"]))
    header = fmt == "jsonl" or draw(st.integers(0, 3)) > 0
    width = draw(st.integers(1, 3))
    names = [f"c{k}" for k in range(width)]
    kinds = draw(st.lists(st.sampled_from(list(CHECK_POOLS)), min_size=width, max_size=width))
    cell = lambda kind: st.sampled_from(CHECK_POOLS[kind] + ["", "n/a", "-"])  # noqa: E731
    # At least one line: an empty file is read by the Python engine (there is nothing to map).
    rows = draw(st.lists(st.tuples(*[cell(kind) for kind in kinds]), min_size=0 if header and fmt != "jsonl" else 1, max_size=30))
    if rows and draw(st.booleans()):
        rows += draw(st.lists(st.sampled_from(rows), max_size=10))
    if fmt == "jsonl":
        text = "".join(json.dumps(dict(zip(names, row))) + "\n" for row in rows)
    else:
        delimiter = "," if fmt == "csv" else "\t"
        lines = [names, *rows] if header else rows
        text = "".join(delimiter.join(encode_field(f, delimiter, False) for f in line) + "\n" for line in lines)
    positions = names if header else [str(k + 1) for k in range(width)]
    by = draw(st.lists(st.sampled_from(positions), min_size=1, max_size=width, unique=True))
    options = ["--no-header"] if not header else []
    for name in by:
        option = draw(st.sampled_from([None, None, "--numeric", "--text"]))
        if option:
            options += [option, name]
    options += draw(st.lists(st.sampled_from(["-u", "-f", "-V", "--nulls=first", "--nulls=last"]), max_size=2, unique=True))
    order = ",".join(draw(st.sampled_from(["", "-"])) + name for name in by)
    arrangement = draw(st.sampled_from(["as drawn", "sorted", "last first", "first last"]))
    return SimpleNamespace(data=text.encode(), fmt=fmt, header=header and fmt != "jsonl", order=order,
                           options=options, arrangement=arrangement)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(case=check_files(), threads=st.sampled_from([1, 3]))
def test_check_of_the_order_is_native_and_answers_as_the_reference(
    capsysbinary, monkeypatch, tmp_path_factory, case, threads
):
    """``-c`` on files in order (ties kept in input order), out of order at the first
    or the last record, with ``-u`` (equal records are out of order), without a
    header and in every format: the same message, record number and exit status
    as the reference, without the Python engine."""
    directory = tmp_path_factory.getbasetemp()
    path = directory / f"input.{case.fmt}"
    path.write_bytes(case.data)
    argv = ["sort", str(path), f"--by={case.order}", *case.options, "--threads", str(threads)]
    if case.arrangement != "as drawn":
        sort_argv = [a for a in argv if a != "-u"]
        status, sorted_bytes, _ = in_process(capsysbinary, monkeypatch, directory, sort_argv, "python")
        if status == 0:
            lines = sorted_bytes.splitlines(keepends=True)
            head, records = (lines[:1], lines[1:]) if case.header else ([], lines)
            if case.arrangement == "last first":
                records = records[-1:] + records[:-1]
            elif case.arrangement == "first last":
                records = records[1:] + records[:1]
            if records:  # an empty file is read by the Python engine
                path.write_bytes(b"".join(head + records))
    argv.append("-c")
    reference = in_process(capsysbinary, monkeypatch, directory, argv, "python")
    if case.arrangement == "sorted" and "-u" not in case.options:
        assert reference[0] in (0, 2)
    with monkeypatch.context() as patched:
        patched.setattr("vesk.cli._sort", _python_engine_not_taken)
        assert in_process(capsysbinary, patched, directory, argv, "native") == reference


@pytest.mark.parametrize(
    ("text", "options", "expected"),
    [
        ("n\n1\n2\n2\n10\n", [], (0, b"")),
        ("n\n2\n1\n3\n", [], (1, b"record 2 is out of order: 1\n")),
        ("n\n1\n3\n2\r\n", [], (1, b"record 3 is out of order: 2\n")),
        ("n\n1\n2\n2\n10\n", ["-u"], (1, b"record 3 is out of order: 2\n")),
        ("1\n2\n10\n", ["--no-header"], (0, b"")),
        ('{"n": "b"}\n{"n": "a"}\n', [], (1, b'record 2 is out of order: {"n": "a"}\n')),
    ],
    ids=["ties in order", "first", "last", "unique", "no header", "json lines"],
)
def test_check_answers_natively(capsysbinary, monkeypatch, tmp_path, text, options, expected):
    path = tmp_path / ("input.jsonl" if text.startswith("{") else "input.csv")
    path.write_text(text)
    by = "1" if "--no-header" in options else "n"
    monkeypatch.setattr("vesk.cli._sort", _python_engine_not_taken)
    status, out, err = in_process(capsysbinary, monkeypatch, tmp_path, ["sort", str(path), "--by", by, "-c", *options], "native")
    assert (status, out) == (expected[0], b"")
    assert err == (f"vesk: {path}: ".encode() + expected[1] if expected[1] else b"")


@pytest.mark.parametrize("disorder", [None, 1, 34_999, 35_000, 35_001, 69_998])
def test_check_on_threads_finds_the_first_record_out_of_order(capsysbinary, monkeypatch, tmp_path, disorder):
    """Stretches of records are checked on their own threads: the first disorder
    is found wherever it falls, at a stretch's first record or its last, and an
    earlier one wins over a later one."""
    values = list(range(70_000))
    if disorder is not None:
        values[disorder] = -1
        values[-1] = -2  # a later disorder, found by another thread
    path = tmp_path / "input.csv"
    path.write_text("n\n" + "".join(f"{v}\n" for v in values))
    monkeypatch.setattr("vesk.cli._sort", _python_engine_not_taken)
    argv = ["sort", str(path), "--by", "n", "-c", "--threads", "4"]
    status, out, err = in_process(capsysbinary, monkeypatch, tmp_path, argv, "native")
    if disorder is None:
        assert (status, out, err) == (0, b"", b"")
    else:
        assert (status, out, err) == (1, b"", f"vesk: {path}: record {disorder + 1} is out of order: -1\n".encode())


LIMIT_POOLS = {
    "numbers": ["1,200", "$3.5", "(40)", "12%", "-7", "7", "7.0", "007", "1e5", "-0", "0", ".5",
                "99999999999999999999", "99999999999999999998", "9007199254740993", "9007199254740992",
                "", "n/a", "-", "NA"],
    "words": ["Acme", "acme", "birch", "Zed", "zed", "x", "", "n/a"],
    "dates": ["2024-01-05", "Jan 1 2000", "2023-12-31", "", "n/a"],
}


@st.composite
def limit_files(draw):
    """A CSV or TSV file of a first column of numbers (now and then one that is
    not: the column is then text) and columns after it of numbers, words or
    dates, with many ties, sorted with a limit."""
    fmt = draw(st.sampled_from(["csv", "tsv"]))
    width = draw(st.integers(1, 3))
    names = [f"c{k}" for k in range(width)]
    kinds = ["numbers", *draw(st.lists(st.sampled_from(list(LIMIT_POOLS)), min_size=width - 1, max_size=width - 1))]
    cell = lambda kind: st.sampled_from(LIMIT_POOLS[kind])  # noqa: E731
    rows = draw(st.lists(st.tuples(*[cell(kind) for kind in kinds]), min_size=1, max_size=80))
    if draw(st.integers(0, 3)) == 0:
        at = draw(st.integers(0, len(rows) - 1))
        rows[at] = (draw(st.sampled_from(["Acme", "2024-01-05", "1,2"])), *rows[at][1:])
    delimiter = "," if fmt == "csv" else "\t"
    text = "".join(delimiter.join(encode_field(f, delimiter, False) for f in line) + "\n" for line in [names, *rows])
    by = draw(st.lists(st.sampled_from(names[1:]), max_size=width - 1, unique=True)) if width > 1 else []
    order = ",".join(draw(st.sampled_from(["", "-"])) + name for name in ["c0", *by])
    options = ["--limit", str(draw(st.integers(0, 12)))]
    for name in ["c0", *by]:
        option = draw(st.sampled_from([None, None, "--numeric", "--text"]))
        if option:
            options += [option, name]
    options += draw(st.sampled_from([[], [], ["-f"], ["--nulls", "last"], ["--date-format", "%d/%m/%Y"]]))
    return SimpleNamespace(data=text.encode(), fmt=fmt, order=order, options=options)


@settings(max_examples=500, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(case=limit_files(), threads=st.sampled_from([1, 3]), block=st.sampled_from([1 << 20, 64]))
@example(  # tied first keys at the bound: the next column (numbers, not texts) decides
    case=SimpleNamespace(data=b"c0,c1\n7,10\n7,9\n", fmt="csv", order="c0,c1", options=["--limit", "1"]),
    threads=1, block=1 << 20,
)
def test_limit_gives_the_first_records_of_the_reference_s_order(
    capsysbinary, monkeypatch, tmp_path_factory, case, threads, block
):
    """With ``--limit``, a scan that keeps only the records whose first key can be
    among the first (in blocks of the input on several threads, each with its
    own bound) gives the reference's first records: ties at the bound ordered
    by the columns after it and by input order, and a first column that turns
    out not to be numbers, or a column after it that reads as dates, sorted as
    without the limit."""
    directory = tmp_path_factory.getbasetemp()
    path = directory / f"input.{case.fmt}"
    path.write_bytes(case.data)
    argv = ["sort", str(path), f"--by={case.order}", *case.options, "--threads", str(threads)]
    reference = in_process(capsysbinary, monkeypatch, directory, argv, "python")
    with monkeypatch.context() as patched:
        patched.setattr("vesk.cli._sort", _python_engine_not_taken)
        patched.setattr(native, "BLOCK_BYTES", block)
        assert in_process(capsysbinary, patched, directory, argv, "native") == reference


@pytest.mark.parametrize("descending", [False, True], ids=["most records kept", "few records kept"])
def test_limit_within_a_small_memory_limit(capsysbinary, monkeypatch, tmp_path, descending):
    """Records in ascending order sorted descending keep every record the scan
    meets: past what the memory limit allows it gives up, and the input is
    sorted in runs; in the other direction the scan keeps a few records."""
    path = tmp_path / "input.csv"
    path.write_text("n,t\n" + "".join(f"{i // 3},x{i % 7}\n" for i in range(3000)))
    argv = ["sort", str(path), "--by", "-n,t" if descending else "n,-t", "--limit", "5", "--memory-limit", "40K"]
    reference = in_process(capsysbinary, monkeypatch, tmp_path, argv, "python")
    monkeypatch.setattr("vesk.cli._sort", _python_engine_not_taken)
    runs = []
    sort_in_runs = spill.sort_in_runs
    monkeypatch.setattr(spill, "sort_in_runs", lambda *args, **kwargs: runs.append(1) or sort_in_runs(*args, **kwargs))
    assert in_process(capsysbinary, monkeypatch, tmp_path, argv, "native") == reference
    assert bool(runs) == descending


def test_check_of_standard_input_past_the_memory_limit(capsysbinary, monkeypatch, tmp_path):
    """Standard input that outgrows the memory limit is checked by the Python
    engine as it reads on, from the bytes already read (not copied to a file
    and into memory whole), with the same answer."""
    text = "n\n" + "".join(f"{i}\n" for i in range(20_000)) + "7\n" + "".join(f"{i}\n" for i in range(5))
    monkeypatch.setattr(native, "STDIN_BLOCK_BYTES", 4096)
    monkeypatch.setattr(native._Input, "_spill_stdin", _python_engine_not_taken)
    answers = []
    for engine in ("python", "native"):
        monkeypatch.setattr(sys, "stdin", SimpleNamespace(buffer=io.BufferedReader(io.BytesIO(text.encode()))))
        answers.append(in_process(capsysbinary, monkeypatch, tmp_path, ["sort", "--by", "n", "-c", "--memory-limit", "64K"], engine))
    assert answers[0] == answers[1] == (1, b"", b"vesk: <stdin>: record 20001 is out of order: 7\n")
