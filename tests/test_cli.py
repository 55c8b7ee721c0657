"""The vesk command line, end to end through a subprocess, and its sort against a model."""

import csv
import errno
import io
import json
import math
import os
import subprocess
import sys
import tempfile
from fractions import Fraction
from pathlib import Path
from types import SimpleNamespace

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vesk import formats, native, spill
from vesk.cli import build_parser, main
from vesk.formats import MAX_JSON_DEPTH, Lines

EXAMPLE = Path(__file__).parent.parent / "examples" / "sales.csv"


def vesk(*args, stdin=b"", cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "vesk", *map(str, args)],
        input=stdin,
        capture_output=True,
        cwd=cwd,
    )


def sort_ok(*args, **kwargs):
    result = vesk("sort", *args, **kwargs)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr == b""
    return result.stdout.decode()


def column(output, name, delimiter=","):
    return [row[name] for row in csv.DictReader(io.StringIO(output), delimiter=delimiter)]


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_bytes(text.encode())
    return path


# --- sorting -----------------------------------------------------------------


def test_example_sorts_by_revenue_descending_then_name():
    output = sort_ok(EXAMPLE, "--by", "-revenue,name")
    lines = output.splitlines()
    source = EXAMPLE.read_text().splitlines()
    assert lines[0] == source[0]
    assert sorted(lines[1:]) == sorted(source[1:])  # every record, as written
    names = column(output, "name")
    assert names[:3] == ["Cedar Homes", "Vega Motors", "Juniper Tech"]
    # Three rows tie on "$48,000.00": the name decides.
    tied = [n for n in names if n in ("Acme Corp", "Beacon Safety", "Granite Works")]
    assert tied == ["Acme Corp", "Beacon Safety", "Granite Works"]
    # Placeholders and empty cells sort last descending, by name among themselves.
    assert names[-3:] == ["Alder Print", "Fjord Trading", "Kestrel Air"]


# A lone empty field is written "" (an empty line would be no record at all).
HUMAN_NUMBERS = 'v\n12%\n"1,200"\nn/a\n$3.5\n(40)\n""\nNULL\n-\n7\n'


@pytest.mark.parametrize(
    ("by", "expected"),
    [
        pytest.param("v", ["n/a", "", "NULL", "-", "(40)", "$3.5", "7", "12%", "1,200"], id="ascending"),
        pytest.param("-v", ["1,200", "12%", "7", "$3.5", "(40)", "n/a", "", "NULL", "-"], id="descending"),
    ],
)
def test_human_numbers_sort_as_numbers_and_placeholders_as_missing(tmp_path, by, expected):
    path = write(tmp_path, "t.csv", HUMAN_NUMBERS)
    assert column(sort_ok(path, "--by", by), "v") == expected


@pytest.mark.parametrize("engine", ["native", "python"])
def test_json_integers_past_every_double_sort_as_infinities(tmp_path, monkeypatch, engine):
    monkeypatch.setenv("VESK_ENGINE", engine)
    huge = "1" + "0" * 400
    records = [f'{{"v": -{huge}}}', '{"v": 2.5}', f'{{"v": {huge}}}', '{"v": -1}']
    path = write(tmp_path, "t.jsonl", "\n".join(records) + "\n")
    assert sort_ok(path, "--by", "-v").splitlines() == [records[2], records[1], records[3], records[0]]


def test_one_value_that_is_no_number_makes_the_column_text(tmp_path):
    path = write(tmp_path, "t.csv", 'v\n10\n9\nabc\n""\n100\n')
    assert column(sort_ok(path, "--by", "v"), "v") == ["", "10", "100", "9", "abc"]


@pytest.mark.parametrize(
    ("option", "expected"),
    [
        pytest.param("--numeric", ["abc", "", "9", "10", "100"], id="numeric-sorts-non-numbers-as-missing"),
        pytest.param("--text", ["", "10", "100", "9", "abc"], id="text"),
    ],
)
def test_overrides(tmp_path, option, expected):
    path = write(tmp_path, "t.csv", 'v\n10\n9\nabc\n""\n100\n')
    assert column(sort_ok(path, "--by", "v", option, "v"), "v") == expected


def test_text_override_keeps_numbers_in_text_order(tmp_path):
    path = write(tmp_path, "t.csv", "v\n10\n9\n100\n")
    assert column(sort_ok(path, "--by", "v", "--text", "v"), "v") == ["10", "100", "9"]


def test_columns_with_directions_and_stable_ties(tmp_path):
    path = write(tmp_path, "t.csv", "id,a,b\n1,x,2\n2,y,1\n3,x,1\n4,y,1\n5,x,2\n")
    assert column(sort_ok(path, "--by", "-a,b"), "id") == ["2", "4", "3", "1", "5"]
    assert column(sort_ok(path, "--by", "a", "--by", "-b"), "id") == ["1", "5", "3", "2", "4"]


def test_records_are_written_exactly_as_read(tmp_path):
    # Quoting, a quoted line break, CRLF line ends and a last line without one.
    text = 'k,note\r\n2,"two, ""quoted""\r\nlines"\r\n1, spaced \r\n"3",x'
    path = write(tmp_path, "t.csv", text)
    output = sort_ok(path, "--by", "k")
    assert output == 'k,note\r\n1, spaced \r\n2,"two, ""quoted""\r\nlines"\r\n"3",x\r\n'


def test_tsv_by_extension(tmp_path):
    path = write(tmp_path, "t.tsv", "n\tv\na\t1,5\nb\t(2)\n")
    assert column(sort_ok(path, "--by", "v"), "n", "\t") == ["b", "a"]


JSONL = (
    '{"id": 1, "price": 10.50}\n'
    '{"id": 2, "price": "$9"}\n'
    "\n"
    '{"id": 3}\n'
    '{"id": 4, "price": null}\n'
    '{"id": 5,   "price": 1e3, "extra": [1, 2]}\n'
    '{"id": 6, "price": "n/a"}\n'
)


@pytest.mark.parametrize(
    ("by", "ids"),
    [
        pytest.param("price", [3, 4, 6, 2, 1, 5], id="ascending"),
        pytest.param("-price", [5, 1, 2, 3, 4, 6], id="descending"),
    ],
)
def test_jsonl_numbers_stay_numbers_and_lines_stay_as_written(tmp_path, by, ids):
    path = write(tmp_path, "t.jsonl", JSONL)
    output = sort_ok(path, "--by", by)
    lines = output.splitlines()
    assert [json.loads(line)["id"] for line in lines] == ids
    assert sorted(lines) == sorted(line for line in JSONL.splitlines() if line)


def test_jsonl_column_with_text_sorts_as_text(tmp_path):
    path = write(tmp_path, "t.jsonl", '{"v": 10}\n{"v": "abc"}\n{"v": 9}\n{"v": true}\n')
    values = [json.loads(line)["v"] for line in sort_ok(path, "--by", "v").splitlines()]
    assert values == [10, 9, "abc", True]


@pytest.mark.parametrize(
    ("args", "text"),
    [
        pytest.param(["--format", "csv"], "v\n2\n1\n", id="csv-flag"),
        pytest.param(["--format", "jsonl"], '{"v": 2}\n{"v": 1}\n', id="jsonl-flag"),
        pytest.param([], "v\n2\n1\n", id="csv-sniffed"),
        pytest.param([], '\n{"v": 2}\n{"v": 1}\n', id="jsonl-sniffed"),
        pytest.param(["-"], "v\n2\n1\n", id="dash-is-stdin"),
    ],
)
def test_standard_input(args, text):
    output = sort_ok(*args, "--by", "v", stdin=text.encode())
    assert output.index("1") < output.index("2")


@given(
    pieces=st.lists(
        st.sampled_from([b"\n", b"\r\n", b"  \t\n", b"\xef\xbb\xbf", b"{", b" [1]", b"a,b", b"\xbb{"]), max_size=6
    )
)
def test_both_engines_guess_the_same_format(pieces):
    data = b"".join(pieces)
    assert native.sniff(data) == Lines(io.BytesIO(data), "<stdin>").sniff()


def test_format_flag_overrides_extension(tmp_path):
    path = write(tmp_path, "data.txt", '{"v": 2}\n{"v": 1}\n')
    assert sort_ok(path, "--format", "jsonl", "--by", "v").startswith('{"v": 1}')


def test_empty_input_gives_empty_output(tmp_path):
    assert sort_ok(write(tmp_path, "t.csv", ""), "--by", "v") == ""
    assert sort_ok(write(tmp_path, "h.csv", "v\n"), "--by", "v") == "v\n"


def test_console_script_and_version():
    script = Path(sys.executable).parent / "vesk"
    result = subprocess.run([script, "--version"], capture_output=True, text=True)
    assert result.returncode == 0 and result.stdout.startswith("vesk ")


# --- reading numbers, dates and header names as a person does ---------------------


def test_scientific_notation_is_a_number(tmp_path):
    # An R data set writes one price as 1e+05: 100000, not 105.
    path = write(tmp_path, "housing.csv", "price,id\n42000,a\n1e+05,b\n105,c\n120000,d\n")
    assert column(sort_ok(path, "--by", "-price"), "id") == ["d", "b", "a", "c"]


def test_one_small_number_in_scientific_notation_keeps_the_column_numeric(tmp_path):
    text = "name,density\nHydrogen,8.99E-05\nLutetium,9.84\nOsmium,22.59\nIron,7.874\n"
    path = write(tmp_path, "elements.csv", text)
    assert column(sort_ok(path, "--by", "-density"), "name") == ["Osmium", "Lutetium", "Iron", "Hydrogen"]


STOCKS = (
    "symbol,date,price\n"
    "MSFT,Jan 1 2009,19.44\nMSFT,Jan 1 2010,28.05\nMSFT,Feb 1 2010,28.67\n"
    "MSFT,Mar 1 2010,29.29\nMSFT,Feb 1 2009,16.15\nAMZN,Jan 1 2010,125.41\nAMZN,Dec 1 2009,134.52\n"
)


def test_dates_with_month_names_sort_by_time(tmp_path):
    # Read as numbers, "Jan 1 2010" was 1 2010 joined: every month of a year tied.
    path = write(tmp_path, "stocks.csv", STOCKS)
    output = sort_ok(path, "--by", "symbol,-date")
    assert column(output, "date") == [
        "Jan 1 2010", "Dec 1 2009",
        "Mar 1 2010", "Feb 1 2010", "Jan 1 2010", "Feb 1 2009", "Jan 1 2009",
    ]  # fmt: skip


def test_iso_dates_and_times_sort_by_time(tmp_path):
    text = "at\n2024-01-05T10:30:00+01:00\n2024-01-05T10:00:00Z\n2023-12-31\nn/a\n2024-01-05 09:45\n"
    path = write(tmp_path, "t.csv", text)
    assert column(sort_ok(path, "--by", "at"), "at") == [
        "n/a", "2023-12-31", "2024-01-05T10:30:00+01:00", "2024-01-05 09:45", "2024-01-05T10:00:00Z",
    ]  # fmt: skip


DAY_FIRST = "visit\n01/05/2024\n12/01/2024\n02/04/2024\n"


def test_dates_whose_day_and_month_could_be_swapped_need_a_format(tmp_path):
    path = write(tmp_path, "t.csv", DAY_FIRST)
    assert_input_error(vesk("sort", path, "--by", "visit"), "'visit'", "'01/05/2024'", "--date-format")
    day_first = sort_ok(path, "--by", "visit", "--date-format", "%d/%m/%Y")
    assert column(day_first, "visit") == ["12/01/2024", "02/04/2024", "01/05/2024"]
    month_first = sort_ok(path, "--by", "visit", "--date-format", "%m/%d/%Y")
    assert column(month_first, "visit") == ["01/05/2024", "02/04/2024", "12/01/2024"]
    as_text = sort_ok(path, "--by", "visit", "--text", "visit")
    assert column(as_text, "visit") == ["01/05/2024", "02/04/2024", "12/01/2024"]


def test_date_option_reads_values_that_give_no_date_as_missing(tmp_path):
    path = write(tmp_path, "t.csv", "id,d\n1,2024-03-01\n2,soon\n3,\n4,Jan 1 2024\n")
    assert column(sort_ok(path, "--by", "d"), "id") == ["3", "1", "4", "2"]  # text: "soon" is no date
    assert column(sort_ok(path, "--by", "d", "--date", "d"), "id") == ["2", "3", "4", "1"]
    assert column(sort_ok(path, "--by", "-d", "--date", "d"), "id") == ["1", "4", "2", "3"]


@pytest.mark.parametrize(
    ("text", "by", "expected"),
    [
        pytest.param(" Year, Time\n2001,9.8\n1999,9.9\n2005,9.7\n", "Year", ["1999", "2001", "2005"], id="leading-space"),
        pytest.param("   IIIx,   IIIy\n1,9\n3,7\n2,8\n", "-IIIy", ["1", "2", "3"], id="padded-names"),
        pytest.param("Year ,Year\n1,b\n2,a\n", "Year", ["2", "1"], id="exact-name-first"),
    ],
)
def test_header_names_match_with_surrounding_spaces_ignored(tmp_path, text, by, expected):
    path = write(tmp_path, "t.csv", text)
    first = next(csv.reader(io.StringIO(text)))[0]
    assert column(sort_ok(path, "--by", by), first) == expected


def test_header_name_that_several_names_could_be_is_an_error(tmp_path):
    path = write(tmp_path, "t.csv", " Year,Year \n1,2\n")
    assert_input_error(vesk("sort", path, "--by", "Year"), "could be any of", "' Year', 'Year '")


def test_no_header_sorts_every_line_by_position(tmp_path):
    path = write(tmp_path, "points.csv", "1,b,3\n2,a,1\n3,c,1\n4,d,2\n")
    assert sort_ok(path, "--no-header", "--by", "3,-1") == "3,c,1\n2,a,1\n4,d,2\n1,b,3\n"
    assert sort_ok(path, "--no-header", "--by", "2", "--text", "2") == "2,a,1\n1,b,3\n3,c,1\n4,d,2\n"


def test_first_line_of_data_read_as_a_header_gets_a_hint(tmp_path):
    path = write(tmp_path, "points.csv", "1,b,3\n2,a,1\n")
    assert_input_error(vesk("sort", path, "--by", "x"), "no row has the column 'x'", "--no-header")


@pytest.mark.parametrize(
    ("args", "fragment"),
    [
        pytest.param(["--no-header", "--by", "name"], "named by position", id="name-without-header"),
        pytest.param(["--no-header", "--by", "0"], "named by position", id="position-zero"),
        pytest.param(["--by", "a", "--date", "b"], "'b' is not one of the --by columns", id="date-not-sorted"),
        pytest.param(["--by", "a", "--date", "a", "--numeric", "a"], "cannot be both --numeric and --date", id="date-and-numeric"),
        pytest.param(["--by", "a", "--date-format", "%Q"], "--date-format", id="bad-date-format"),
    ],
)
def test_reading_usage_errors(tmp_path, args, fragment):
    result = vesk("sort", write(tmp_path, "t.csv", "a\n1\n"), *args)
    assert result.returncode == 2 and result.stdout == b""
    assert fragment in result.stderr.decode()


@pytest.mark.parametrize(
    ("name", "text", "fragment"),
    [
        pytest.param("t.csv", "1,2\n3,4\n", "no column 3: the first row has 2 fields", id="position-past-the-last"),
        pytest.param("t.jsonl", '{"a": 1}\n', "--no-header is for CSV and TSV", id="jsonl"),
    ],
)
def test_no_header_input_errors(tmp_path, name, text, fragment):
    assert_input_error(vesk("sort", write(tmp_path, name, text), "--no-header", "--by", "3"), fragment)


def test_jsonl_numbers_stay_numbers_beside_scientific_text(tmp_path):
    path = write(tmp_path, "t.jsonl", '{"v": 2e5}\n{"v": "1e+05"}\n{"v": 150000}\n{"v": null}\n')
    values = [json.loads(line)["v"] for line in sort_ok(path, "--by", "-v").splitlines()]
    assert values == [2e5, 150000, "1e+05", None]


def test_help_names_the_reading_options():
    result = vesk("sort", "--help")
    assert result.returncode == 0
    for option in ("--date", "--date-format", "--no-header", "1e+05", "Jan 1 2000"):
        assert option in result.stdout.decode()


# --- progress ------------------------------------------------------------------


class RecordingProgress:
    """Stands in for the progress bar and logs every call beside the output's writes."""

    def __init__(self, events):
        self.events = events

    def advance(self, count):
        self.events.append(("advance", count))

    def stage(self, description, total, unit):
        self.events.append(("stage", description, total))

    def close(self):
        self.events.append(("close",))


class RecordingOutput:
    def __init__(self, events):
        self.events = events
        self.buffer = self
        self.data = bytearray()

    def write(self, data):
        self.events.append(("write", len(data)))
        self.data += data

    def flush(self):
        self.events.append(("flush",))


@pytest.fixture
def progress_events(monkeypatch):
    """The calls made to the progress bar, which stands in for every sort's bar."""
    events = []
    monkeypatch.setattr("vesk.cli._open_progress", lambda size, enabled: RecordingProgress(events))
    return events


def progress_stages(events, size):
    """The events of a sort's bar, a list per stage, each headed by its ("stage", name, total)."""
    stages = [[("stage", "vesk: reading", size)]]
    for event in events[:-1]:
        if event[0] == "stage":
            stages.append([event])
        elif event[0] != "flush":
            stages[-1].append(event)
    for stage in stages:
        # Each stage counts up to its total, never beyond.
        total = stage[0][2]
        assert sum(event[1] for event in stage if event[0] == "advance") == total
    return stages


def test_progress_covers_every_stage_to_the_last_write(tmp_path, monkeypatch, progress_events):
    # More records than one batch of writing and one chunk of reading values.
    count = 70_000
    text = "k,v\n" + "".join(f"{i % 7},{count - i}\n" for i in range(count))
    path = write(tmp_path, "t.csv", text)
    events = progress_events
    output = RecordingOutput(events)
    monkeypatch.setattr(sys, "stdout", output)
    assert main(["sort", str(path), "--by", "k,v"]) == 0
    assert output.data.decode().count("\n") == count + 1

    assert events[-2:] == [("flush",), ("close",)]
    stages = progress_stages(events, len(text))
    assert [stage[0][1] for stage in stages] == ["vesk: reading", "vesk: reading values", "vesk: sorting", "vesk: writing"]
    writing = stages[-1]
    assert writing[-1][0] == "advance"  # the last write is counted
    assert sum(event[1] for event in writing if event[0] == "write") == len(text)


def test_progress_of_a_check_of_the_order_names_its_stage(tmp_path, progress_events):
    count = 70_000
    text = "k,v\n" + "".join(f"{i // 7},{i}\n" for i in range(count))
    path = write(tmp_path, "t.csv", text)
    assert main(["sort", str(path), "--by", "k", "-c"]) == 0
    stages = progress_stages(progress_events, len(text))
    assert [stage[0][1:] for stage in stages[1:]] == [("vesk: reading values", count), ("vesk: checking", count)]


def test_progress_covers_every_stage_of_a_sort_in_runs(tmp_path, monkeypatch, progress_events):
    # Many segments of the smallest size, and a guessed column, which takes a first pass.
    count = 60_000
    text = "k,v\n" + "".join(f"{i % 7},{count - i}\n" for i in range(count))
    path = write(tmp_path, "t.csv", text)
    with open(tmp_path / "out.csv", "w") as output:
        monkeypatch.setattr(sys, "stdout", output)
        assert main(["sort", str(path), "--by", "k,v", "--memory-limit", "64K"]) == 0
    expected = vesk("sort", path, "--by", "k,v")
    assert expected.returncode == 0, expected.stderr
    assert (tmp_path / "out.csv").read_bytes() == expected.stdout

    assert progress_events[-1] == ("close",)
    stages = progress_stages(progress_events, len(text))
    body = len(text) - len("k,v\n")
    assert [stage[0][1:] for stage in stages[1:]] == [
        ("vesk: checking columns", body), ("vesk: sorting runs", body), ("vesk: merging runs", body)
    ]
    for stage in stages[1:3]:  # advanced segment by segment
        assert len(stage) > 3


def test_progress_bar_draws_every_stage(tmp_path, monkeypatch):
    pytest.importorskip("tqdm")
    from vesk import cli

    stderr = io.StringIO()
    monkeypatch.setattr(cli, "PROGRESS_DELAY_SECONDS", 0)
    monkeypatch.setattr(sys, "stderr", stderr)
    progress = cli._Progress(100)
    progress.advance(100)
    for description in ("vesk: reading values", "vesk: sorting", "vesk: writing"):
        progress.stage(description, 10, "records")
        progress.advance(10)
    progress.close()
    drawn = stderr.getvalue()
    for description in ("vesk: reading:", "vesk: reading values:", "vesk: sorting:", "vesk: writing:"):
        assert description in drawn
    assert "records/s" in drawn and drawn.endswith("\r")  # the bar leaves nothing behind


# --- errors ------------------------------------------------------------------


def assert_input_error(result, *fragments):
    message = result.stderr.decode()
    assert result.returncode == 2, message
    assert result.stdout == b""  # nothing half-written
    assert message.startswith("vesk: error: ") and message.count("\n") == 1, message
    for fragment in fragments:
        assert fragment in message


def test_missing_file(tmp_path):
    assert_input_error(vesk("sort", tmp_path / "nope.csv", "--by", "v"), "nope.csv", "No such file")


def test_directory_instead_of_file(tmp_path):
    assert_input_error(vesk("sort", tmp_path, "--by", "v"), "cannot read")


@pytest.mark.parametrize(
    ("name", "text", "fragment"),
    [
        pytest.param("t.csv", "a,b\n1,2\n", "the header has: 'a', 'b'", id="csv"),
        pytest.param("h.csv", "a,b\n", "the header has: 'a', 'b'", id="csv-header-only"),
        pytest.param("t.jsonl", '{"a": 1}\n{"b": 2}\n', "the first row has: 'a'", id="jsonl"),
    ],
)
def test_column_absent_from_every_row(tmp_path, name, text, fragment):
    result = vesk("sort", write(tmp_path, name, text), "--by", "a,-missing")
    assert_input_error(result, "no row has the column 'missing'", fragment)


def test_column_absent_from_some_rows_is_no_error(tmp_path):
    path = write(tmp_path, "t.jsonl", '{"a": 2, "b": 1}\n{"b": 0}\n{"a": 1}\n')
    lines = sort_ok(path, "--by", "a").splitlines()
    assert [json.loads(line).get("a") for line in lines] == [None, 1, 2]


@pytest.mark.parametrize(
    ("name", "text", "fragments"),
    [
        pytest.param("t.csv", "a,b\n1,2\n3\n", ["line 3", "1 fields", "header has 2"], id="csv-too-few-fields"),
        pytest.param("t.csv", "a,b\n1,2\n3,4,5\n", ["line 3", "3 fields"], id="csv-too-many-fields"),
        pytest.param("t.csv", 'a,b\n"x\ny",1\n1,"2\n', ["line 4", "malformed CSV"], id="csv-unterminated-quote"),
        pytest.param("t.csv", 'a,b\n1,"2"x\n', ["line 2", "malformed CSV"], id="csv-stray-quote"),
        pytest.param("t.jsonl", '{"a": 1}\n\n{"a": 2,}\n', ["line 3", "malformed JSON"], id="jsonl-bad-json"),
        pytest.param("t.jsonl", '{"a": 1}\n[1, 2]\n', ["line 2", "expected an object, found an array"], id="jsonl-array"),
        pytest.param("t.jsonl", '{"a": 1}\n"a"\n', ["line 2", "found a string"], id="jsonl-string"),
    ],
)
def test_malformed_line_names_its_number(tmp_path, name, text, fragments):
    assert_input_error(vesk("sort", write(tmp_path, name, text), "--by", "a"), name, *fragments)


def test_invalid_utf8_names_its_line(tmp_path):
    path = tmp_path / "t.csv"
    path.write_bytes(b"a\n1\n\xff\xfe\n")
    assert_input_error(vesk("sort", path, "--by", "a"), "line 3", "not UTF-8")


def test_error_on_standard_input_names_it():
    result = vesk("sort", "--format", "jsonl", "--by", "a", stdin=b'{"a": 1}\nnot json\n')
    assert_input_error(result, "<stdin>, line 2")


@pytest.mark.parametrize(
    ("args", "fragment"),
    [
        pytest.param(["sort", "x.csv"], "--by", id="no-by"),
        pytest.param(["sort", "x.csv", "--by", "a,,b"], "empty column name", id="empty-column"),
        pytest.param(["sort", "x.csv", "--by", "a", "--numeric", "b"], "'b' is not one of the --by columns", id="override-not-sorted"),
        pytest.param(["sort", "x.csv", "--by", "a", "--numeric", "a", "--text", "a"], "both --numeric and --text", id="conflicting-overrides"),
        pytest.param(["sort", "x.csv", "--by", "a", "--format", "xml"], "invalid choice", id="unknown-format"),
        pytest.param(["frobnicate"], "invalid choice", id="unknown-command"),
    ],
)
def test_usage_errors(args, fragment):
    result = vesk(*args)
    assert result.returncode == 2
    assert result.stdout == b""
    assert fragment in result.stderr.decode()


# --- every engine, and what lies outside the command ------------------------------

# The ways a sort can run: the native engine in memory, the Python engine, and
# the native engine in sorted runs on disk (the inputs below are large enough
# for a 64K limit).
PATHS = [
    pytest.param("native", [], id="native"),
    pytest.param("python", [], id="python"),
    pytest.param("native", ["--memory-limit", "64K"], id="native-in-runs"),
]

FILLER = "".join(f"{i % 97},row {i}\n" for i in range(6000))


def vesk_on(engine, *args, stdout=subprocess.PIPE, closed_stdout=False):
    """``vesk`` on one engine; ``closed_stdout`` runs it with standard output closed (``>&-``)."""
    command = [sys.executable, "-m", "vesk", *map(str, args)]
    if closed_stdout:
        command = ["sh", "-c", 'exec "$0" "$@" >&-', *command]
    env = {**os.environ, "VESK_ENGINE": engine}
    return subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, env=env)


@pytest.fixture
def sort_here(capfdbinary, monkeypatch):
    """``vesk sort`` run in this process on one engine, its output to a real file descriptor
    (as a sort in runs needs): the result as a finished process has it."""

    def run(engine, *args):
        monkeypatch.setenv("VESK_ENGINE", engine)
        try:
            status = main(["sort", *map(str, args)])
        except SystemExit as exit:  # a usage error
            status = exit.code
        out, err = capfdbinary.readouterr()
        return SimpleNamespace(returncode=status, stdout=out, stderr=err)

    return run


@pytest.mark.parametrize(("engine", "options"), PATHS)
@pytest.mark.parametrize(
    ("output", "status", "message"),
    [
        pytest.param("full", 2, "vesk: error: writing the output: No space left on device\n", id="full-disk"),
        pytest.param("closed-pipe", 141, "", id="closed-pipe"),
        pytest.param("closed", 2, "vesk: error: writing the output: standard output is closed\n", id="closed"),
    ],
)
def test_output_that_cannot_be_written_is_one_line(tmp_path, engine, options, output, status, message):
    path = write(tmp_path, "t.csv", "k,v\n" + FILLER)
    arguments = ("sort", path, "--by", "k", *options)
    if output == "full":
        with open("/dev/full", "wb") as full:
            result = vesk_on(engine, *arguments, stdout=full)
    elif output == "closed-pipe":
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = vesk_on(engine, *arguments, stdout=write_end)
        finally:
            os.close(write_end)
    else:
        result = vesk_on(engine, *arguments, closed_stdout=True)
    assert (result.returncode, result.stderr.decode()) == (status, message)


@pytest.mark.parametrize(
    ("failure", "message"),
    [
        pytest.param(MemoryError(), "out of memory (a lower --memory-limit sorts in runs on disk)", id="memory"),
        pytest.param(OSError(errno.EIO, "Input/output error"), "Input/output error", id="system"),
    ],
)
def test_other_outside_failures_are_one_line(tmp_path, monkeypatch, capsys, failure, message):
    def fail(*args):
        raise failure

    monkeypatch.setattr("vesk.cli._sort_natively", fail)
    assert main(["sort", str(write(tmp_path, "t.csv", "v\n1\n")), "--by", "v"]) == 2
    assert capsys.readouterr().err == f"vesk: error: {message}\n"


@pytest.mark.parametrize("engine", ["native", "python"])
def test_unreadable_input_is_one_line(sort_here, engine):
    # Opening works; reading the first byte fails (EIO).
    result = sort_here(engine, "/proc/self/mem", "--format", "csv", "--by", "v")
    assert_input_error(result, "cannot read '/proc/self/mem': Input/output error")


@pytest.mark.parametrize(
    ("date_format", "values", "expected"),
    [
        pytest.param(
            "%d/%m/%Y %H:%M %z",
            ["01/02/2024 10:00 +0100", "01/02/2024 09:30 +0000", "31/01/2024 23:00 -0200"],
            ["31/01/2024 23:00 -0200", "01/02/2024 10:00 +0100", "01/02/2024 09:30 +0000"],
            id="offset",
        ),
        pytest.param(
            "%d/%m/%Y %H:%M %Z",
            ["01/02/2024 10:00 UTC", "01/02/2024 09:30 GMT"],
            ["01/02/2024 09:30 GMT", "01/02/2024 10:00 UTC"],
            id="zone-name",
        ),
    ],
)
@pytest.mark.parametrize("engine", ["native", "python"])
def test_date_formats_with_a_zone(tmp_path, sort_here, engine, date_format, values, expected):
    path = write(tmp_path, "t.csv", "d\n" + "".join(f"{value}\n" for value in values))
    result = sort_here(engine, path, "--by", "d", "--date-format", date_format)
    assert result.returncode == 0, result.stderr.decode()
    assert column(result.stdout.decode(), "d") == expected


@pytest.mark.parametrize(
    ("text", "size"),
    [
        ("256M", 256 << 20),
        ("2gb", 2 << 30),
        ("0.5G", 512 << 20),
        ("1.5K", 1536),
        ("1e3", 1000),
        (" 64K ", 64 << 10),
        ("1", 1),
        ("1024T", 1 << 50),
    ],
)
def test_memory_limit_sizes(text, size):
    args = build_parser().parse_args(["sort", "--by", "v", "--memory-limit", text])
    assert args.memory_limit == size


@given(
    number=st.decimals(min_value=0, max_value=4096, places=4),
    suffix=st.sampled_from(["", "b", "K", "kB", "M", "G", "T"]),
)
def test_memory_limit_sizes_are_read_exactly(number, suffix):
    exact = Fraction(number) * 1024 ** " KMGT".index((suffix.upper().removesuffix("B") or " ")[0])
    text = f"{number}{suffix}"
    if exact > 1 << 50:
        with pytest.raises(ValueError, match="is more than 1024T"):
            spill.parse_size(text)
    elif exact < 1:
        with pytest.raises(ValueError, match="is less than one byte"):
            spill.parse_size(text)
    else:
        assert spill.parse_size(text) == math.floor(exact)


@pytest.mark.parametrize(
    ("option", "value", "fragment"),
    [
        ("--memory-limit", "inf", "not a size: 'inf'"),
        ("--memory-limit", "1e400", "'1e400' is more than 1024T"),
        ("--memory-limit", "nan", "not a size: 'nan'"),
        ("--memory-limit", "0.5", "'0.5' is less than one byte"),
        ("--memory-limit", "0", "'0' is less than one byte"),
        ("--memory-limit", "-1G", "not a size: '-1G'"),
        ("--memory-limit", "12Q", "not a size: '12Q'"),
        ("--memory-limit", "1025T", "'1025T' is more than 1024T"),
        ("--threads", "9223372036854775808", "from 1 to 4096, not '9223372036854775808'"),
        ("--threads", "4097", "from 1 to 4096, not '4097'"),
        ("--threads", "0", "from 1 to 4096, not '0'"),
        ("--threads", "1.5", "from 1 to 4096, not '1.5'"),
    ],
)
def test_bad_option_values_are_usage_errors(tmp_path, sort_here, option, value, fragment):
    result = sort_here("native", write(tmp_path, "t.csv", "v\n1\n"), "--by", "v", option, value)
    message = result.stderr.decode()
    assert (result.returncode, result.stdout) == (2, b""), message
    assert "Traceback" not in message
    last = message.splitlines()[-1]
    assert last.startswith(f"vesk sort: error: argument {option}: ") and fragment in last, message


@pytest.mark.parametrize(
    ("args", "name", "expected"),
    [
        pytest.param(["--by", "--dash"], "-dash", ["10", "3", "2"], id="by-double-dash"),
        pytest.param(["--by", "+-dash", "--text", "-dash"], "-dash", ["10", "2", "3"], id="text-dash"),
        pytest.param(["--by", "--dash", "--numeric", "-dash"], "-dash", ["10", "3", "2"], id="numeric-dash"),
        pytest.param(["--by", "-h"], "h", ["z", "y", "x"], id="short-name"),
        pytest.param(["--by=--dash"], "-dash", ["10", "3", "2"], id="joined"),
        pytest.param(["--by=--"], "-", ["c", "b", "a"], id="joined-double-dash"),
    ],
)
def test_option_values_may_start_with_a_dash(tmp_path, sort_here, args, name, expected):
    result = sort_here("native", write(tmp_path, "t.csv", "-dash,h,-\n2,y,b\n10,z,a\n3,x,c\n"), *args)
    assert (result.returncode, result.stderr) == (0, b"")
    assert column(result.stdout.decode(), name) == expected


@pytest.mark.parametrize("after", ["--no-header", "--numeric=a", "--"])
def test_an_option_after_an_option_is_no_value(sort_here, after):
    result = sort_here("native", "x.csv", "--by", after)
    assert result.returncode == 2 and "argument --by: expected one argument" in result.stderr.decode()


@pytest.mark.parametrize("engine", ["native", "python"])
def test_nul_bytes_are_characters(tmp_path, sort_here, engine):
    text = 'v,id\na\x00b,1\na,2\n"\x00",3\nb,4\n'
    path = write(tmp_path, "t.csv", text)
    result = sort_here(engine, path, "--by", "v")
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode() == 'v,id\n"\x00",3\na,2\na\x00b,1\nb,4\n'


def nested(depth):
    return "[" * (depth - 1) + "{}" + "]" * (depth - 1)


@pytest.mark.parametrize(("engine", "options"), PATHS)
def test_json_nesting_limit(tmp_path, sort_here, engine, options):
    deepest = f'{{"k": 1, "v": {nested(MAX_JSON_DEPTH - 1)}, "s": "[[[[{{{{"}}\n'
    text = '{"k": 2, "v": 1}\n' * 2000 + deepest
    path = write(tmp_path, "t.jsonl", text)
    result = sort_here(engine, path, "--by", "k", *options)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode() == deepest + '{"k": 2, "v": 1}\n' * 2000
    too_deep = f'{{"k": 1, "v": {nested(MAX_JSON_DEPTH)}}}\n'
    path = write(tmp_path, "t.jsonl", text + too_deep)
    result = sort_here(engine, path, "--by", "k", *options)
    assert_input_error(result, f"t.jsonl, line 2002: JSON nested more than {MAX_JSON_DEPTH} deep")


def json_depth(value):
    if isinstance(value, dict):
        return 1 + max(map(json_depth, value.values()), default=0)
    if isinstance(value, list):
        return 1 + max(map(json_depth, value), default=0)
    return 0


BRACKETY_TEXT = st.text(st.sampled_from('[]{}"\\ab'), max_size=6)


@given(
    value=st.recursive(
        st.none() | st.integers() | BRACKETY_TEXT,
        lambda inner: st.lists(inner, max_size=3) | st.dictionaries(BRACKETY_TEXT, inner, max_size=3),
        max_leaves=30,
    ),
    limit=st.integers(0, 12),
)
def test_nesting_depth_against_the_decoded_value(value, limit):
    text = json.dumps(value)
    assert formats._nested_deeper_than(text, limit) == (json_depth(value) > limit)


@pytest.mark.parametrize("engine", ["native", "python"])
def test_json_nesting_limit_of_a_sort_column_read_as_text(tmp_path, sort_here, engine):
    records = [f'{{"v": {nested(MAX_JSON_DEPTH - 1)}}}', '{"v": [1]}']
    path = write(tmp_path, "t.jsonl", "\n".join(records) + "\n")
    result = sort_here(engine, path, "--by", "-v", "--text", "v")
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode().splitlines() == records


CR_ALONE = "a carriage return alone (\\r without \\n) outside quotes: lines must end in \\n or \\r\\n"


@pytest.mark.parametrize(("engine", "options"), PATHS)
@pytest.mark.parametrize(
    ("name", "text", "where"),
    [
        pytest.param("t.csv", "k,v\r2,a\r1,b\r", "line 1: malformed CSV", id="csv"),
        pytest.param("t.csv", "k,v\n" + FILLER + "2,a\r1,b\n", "line 6002: malformed CSV", id="csv-late"),
        pytest.param("t.jsonl", '{"k": 2}\r{"k": 1}\r', "line 1: malformed JSON Lines", id="jsonl"),
    ],
)
def test_line_ends_of_a_carriage_return_alone_are_named(tmp_path, sort_here, engine, options, name, text, where):
    result = sort_here(engine, write(tmp_path, name, text), "--by", "k", *options)
    assert_input_error(result, f"{name}, {where}: {CR_ALONE}")


@pytest.mark.parametrize(("engine", "options"), PATHS)
@pytest.mark.parametrize(
    ("data", "message"),
    [
        pytest.param(b'1,"x\ny\xff"\n', "line 6002: not UTF-8 text (byte 2 of line 6003)", id="second-line"),
        pytest.param(b'1,"x\xff\ny"\n', "line 6002: not UTF-8 text (byte 5 of the line)", id="first-line"),
        pytest.param(b'1,"x\n\ny"\n\xff\n', "line 6005: not UTF-8 text (byte 1 of the line)", id="after"),
    ],
)
def test_bad_utf8_names_the_first_line_of_its_record(tmp_path, sort_here, engine, options, data, message):
    path = tmp_path / "t.csv"
    path.write_bytes(b"k,v\n" + FILLER.encode() + data)
    assert_input_error(sort_here(engine, path, "--by", "k", *options), f"t.csv, {message}")


# --- the sort against a model --------------------------------------------------

PLACEHOLDER_TEXTS = ["", "n/a", "NA", "null", "None", "-", " N/A "]


@st.composite
def human_number(draw):
    """A cell and the number it stands for (None for a placeholder)."""
    if draw(st.integers(0, 5)) == 0:
        return draw(st.sampled_from(PLACEHOLDER_TEXTS)), None
    value = draw(st.integers(-(10**7), 10**7))
    style = draw(st.sampled_from(["plain", "thousands", "dollar", "percent", "parentheses"]))
    if style == "parentheses" and value > 0:
        return f"({value})", -value
    if style == "thousands":
        return f"{value:,}", value
    if style == "dollar":
        return f"${value}", value
    if style == "percent":
        return f"{value}%", value
    return str(value), value


def model_order(cells, descending):
    """Stable order of record positions: numbers, missing first ascending, last descending."""
    present = [i for i, (_, number) in enumerate(cells) if number is not None]
    missing = [i for i, (_, number) in enumerate(cells) if number is None]
    present.sort(key=lambda i: cells[i][1], reverse=descending)
    return present + missing if descending else missing + present


@settings(max_examples=60, suppress_health_check=[HealthCheck.function_scoped_fixture], deadline=None)
@given(cells=st.lists(human_number(), max_size=60), descending=st.booleans())
def test_numeric_column_matches_model(capsysbinary, cells, descending):
    # Ties must keep input order even when descending, so the stable reverse
    # of Python's sort is the model, not the reverse of the ascending order.
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "t.csv"
        with path.open("w", newline="") as handle:
            writer = csv.writer(handle)
            writer.writerow(["i", "v"])
            writer.writerows([position, text] for position, (text, _) in enumerate(cells))
        status = main(["sort", str(path), "--by", ("-" if descending else "") + "v"])
    output = capsysbinary.readouterr().out.decode()
    assert status == 0
    assert [int(i) for i in column(output, "i")] == model_order(cells, descending)
