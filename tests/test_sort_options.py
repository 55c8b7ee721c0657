"""The ordering and selection options of ``vesk sort``: where missing values go,
case and natural text order, unique records, the first N, checking an order."""

import io
import json
import sys
from types import SimpleNamespace

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vesk.cli import main
from vesk.sorting import natural_key

ENGINES = ["native", "python"]


def run(capsysbinary, monkeypatch, argv, engine, stdin=None):
    monkeypatch.setenv("VESK_ENGINE", engine)
    if stdin is not None:
        monkeypatch.setattr(sys, "stdin", SimpleNamespace(buffer=io.BytesIO(stdin)))
    try:
        status = main([str(arg) for arg in argv])
    except SystemExit as exit:  # argparse errors
        status = exit.code
    out, err = capsysbinary.readouterr()
    return status, out.decode(), err.decode()


@pytest.fixture
def sort(capsysbinary, monkeypatch, tmp_path):
    """Sorts ``text`` as data.csv on the engine given and returns the first field of each record."""

    def sort(engine, text, *options):
        path = tmp_path / "data.csv"
        path.write_text(text)
        status, out, err = run(capsysbinary, monkeypatch, ["sort", path, *options], engine)
        assert (status, err) == (0, "")
        return [line.split(",")[0] for line in out.splitlines()[1:]]

    return sort


MISSING = "id,v\na,2\nb,\nc,1\nd,n/a\ne,3\n"


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(
    ("options", "expected"),
    [
        (["--by", "v"], "bdcae"),
        (["--by", "v", "--nulls", "first"], "bdcae"),
        (["--by", "v", "--nulls", "last"], "caebd"),
        (["--by", "-v"], "eacbd"),
        (["--by", "-v", "--nulls", "first"], "bdeac"),
        (["--by", "-v", "--nulls", "last"], "eacbd"),
    ],
)
def test_nulls_place_missing_values(sort, engine, options, expected):
    assert "".join(sort(engine, MISSING, *options)) == expected


NAMES = "name\nfile10\nFile2\nfile1\nbanana\napple\nApple\nfile02\n"


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(
    ("options", "expected"),
    [
        ([], ["Apple", "File2", "apple", "banana", "file02", "file1", "file10"]),
        (["-f"], ["apple", "Apple", "banana", "file02", "file1", "file10", "File2"]),
        (["-V"], ["Apple", "File2", "apple", "banana", "file1", "file02", "file10"]),
        (["-f", "-V"], ["apple", "Apple", "banana", "file1", "File2", "file02", "file10"]),
        (["--ignore-case", "--natural", "-u"], ["apple", "banana", "file1", "File2", "file10"]),
        (["-u"], ["Apple", "File2", "apple", "banana", "file02", "file1", "file10"]),
    ],
)
def test_case_natural_and_unique_text_order(sort, engine, options, expected):
    assert sort(engine, NAMES, "--by", "name", *options) == expected


@pytest.mark.parametrize("engine", ENGINES)
def test_unique_keeps_the_first_record_of_each_run_on_every_column(sort, engine):
    text = "id,k,n\na,x,1\nb,x,1.0\nc,x,2\nd,y,1\ne,x,\nf,x,-\n"
    assert sort(engine, text, "--by", "k,n", "-u") == ["e", "a", "c", "d"]
    assert sort(engine, text, "--by", "k", "--unique") == ["a", "d"]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("limit", [0, 1, 3, 5, 9])
def test_limit_writes_the_first_records(sort, engine, limit):
    full = sort(engine, MISSING, "--by", "-v,id")
    assert sort(engine, MISSING, "--by", "-v,id", "--limit", limit) == full[:limit]
    assert sort(engine, MISSING, "--by", "-v,id", "--limit", limit, "--memory-limit", "1") == full[:limit]
    assert sort(engine, NAMES, "--by", "name", "-u", "--limit", limit) == sort(engine, NAMES, "--by", "name", "-u")[:limit]


@pytest.mark.parametrize("engine", ENGINES)
def test_limit_on_json_lines_and_standard_input(capsysbinary, monkeypatch, engine):
    text = b"".join(b'{"n": %d}\n' % (i * 37 % 11) for i in range(11))
    status, out, _ = run(capsysbinary, monkeypatch, ["sort", "--by", "-n", "--limit", "3"], engine, text)
    assert status == 0 and out == '{"n": 10}\n{"n": 9}\n{"n": 8}\n'


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(
    ("text", "options", "status", "named"),
    [
        ("k\n1\n2\n2\n10\n", ["--by", "k"], 0, None),
        ("k\n1\n2\n2\n10\n", ["--by", "k", "-u"], 1, "record 3 is out of order: 2"),
        ("k\n1\n10\n2\n", ["--by", "k"], 1, "record 3 is out of order: 2"),
        ("k\n1\n10\n2\n", ["--by", "k", "--text", "k"], 0, None),
        ("k\n\n3\n\n", ["--by", "-k"], 0, None),  # blank lines are no records
        ("k\nn/a\n3\n", ["--by", "k", "--nulls", "last"], 1, "record 2 is out of order: 3"),
        ("k\nb\nA\n", ["--by", "k", "-f"], 1, "record 2 is out of order: A"),
        ("k\nfile2\nfile10\n", ["--by", "k", "-V"], 0, None),
    ],
)
def test_check_names_the_first_record_out_of_order(capsysbinary, monkeypatch, tmp_path, engine, text, options, status, named):
    path = tmp_path / "data.csv"
    path.write_text(text)
    result = run(capsysbinary, monkeypatch, ["sort", path, *options, "--check"], engine)
    assert result[:2] == (status, "")
    assert result[2] == ("" if named is None else f"vesk: {path}: {named}\n")


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    values=st.lists(st.one_of(st.integers(-5, 5).map(str), st.sampled_from(["", "n/a", "x", "X", "a2", "a10"])), max_size=30),
    descending=st.booleans(),
    limit=st.integers(0, 35),
    nulls=st.sampled_from([None, "first", "last"]),
    flags=st.sampled_from([[], ["-f"], ["-V"], ["-u"], ["-f", "-V", "-u"]]),
)
def test_limit_and_check_agree_with_the_sort(capsysbinary, monkeypatch, tmp_path_factory, values, descending, limit, nulls, flags):
    path = tmp_path_factory.getbasetemp() / "options.csv"
    path.write_text("v,i\n" + "".join(f"{v},{i}\n" for i, v in enumerate(values)))
    options = ["--by", ("-" if descending else "") + "v", *flags, *(["--nulls", nulls] if nulls else [])]
    status, full, _ = run(capsysbinary, monkeypatch, ["sort", path, *options], "python")
    assert status == 0
    for engine in ENGINES:
        first = run(capsysbinary, monkeypatch, ["sort", path, *options, "--limit", limit], engine)
        assert first == (0, "".join(full.splitlines(keepends=True)[: limit + 1]), "")
    sorted_path = tmp_path_factory.getbasetemp() / "sorted.csv"
    sorted_path.write_text(full)
    assert run(capsysbinary, monkeypatch, ["sort", sorted_path, *options, "-c"], "python")[0] == 0


@pytest.mark.parametrize(
    ("text", "key"),
    [("file10", ("file", 10, "")), ("", ("",)), ("2b", ("", 2, "b")), ("v1.10", ("v", 1, ".", 10, ""))],
)
def test_natural_key(text, key):
    assert natural_key(text) == key


# --- several inputs ------------------------------------------------------------


@pytest.fixture
def parts(tmp_path):
    """Three CSV files with one header (the second with a byte order mark, the first
    without a last line break), one with another header, one malformed."""
    (tmp_path / "a.csv").write_bytes(b"k,v\n3,a\n1,b")
    (tmp_path / "b.csv").write_bytes(b"\xef\xbb\xbfk,v\n2,c\n0,d\n")
    (tmp_path / "c.csv").write_bytes(b"\n\nk,v\n5,e\n")
    (tmp_path / "other.csv").write_bytes(b"k,w\n1,x\n")
    (tmp_path / "bad.csv").write_bytes(b'k,v\n1,x\n"2,y\n')
    return tmp_path


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(
    ("files", "options", "output"),
    [
        (["a.csv", "b.csv", "c.csv"], ["--by", "k"], "k,v\n0,d\n1,b\n2,c\n3,a\n5,e\n"),
        (["[abc].csv"], ["--by", "-k", "--limit", "2"], "k,v\n5,e\n3,a\n"),
        (["a.csv", "b.csv"], ["--by", "2", "--no-header"], "3,a\n1,b\n2,c\n0,d\nk,v\nk,v\n"),
    ],
)
def test_several_files_are_one_input_with_one_header(capsysbinary, monkeypatch, parts, engine, files, options, output):
    argv = ["sort", *[parts / name for name in files], *options]
    assert run(capsysbinary, monkeypatch, argv, engine) == (0, output, "")


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(
    ("files", "message"),
    [
        (["a.csv", "other.csv"], "{0}/other.csv: its header differs from that of {0}/a.csv ('k,w', not 'k,v')"),
        (["a.csv", "bad.csv"], "{0}/bad.csv, line 3: malformed CSV: unexpected end of data"),
        (["missing*.csv"], "no file matches '{0}/missing*.csv'"),
    ],
)
def test_several_files_name_the_file_in_errors(capsysbinary, monkeypatch, parts, engine, files, message):
    argv = ["sort", *[parts / name for name in files], "--by", "k"]
    assert run(capsysbinary, monkeypatch, argv, engine) == (2, "", f"vesk: error: {message.format(parts)}\n")


@pytest.mark.parametrize("engine", ENGINES)
def test_several_json_lines_files(capsysbinary, monkeypatch, tmp_path, engine):
    (tmp_path / "a.jsonl").write_text('{"n": 2}\n{"n": 9}')
    (tmp_path / "b.jsonl").write_text('{"n": 1}\n')
    argv = ["sort", tmp_path / "a.jsonl", tmp_path / "b.jsonl", "--by", "n"]
    assert run(capsysbinary, monkeypatch, argv, engine) == (0, '{"n": 1}\n{"n": 2}\n{"n": 9}\n', "")


# --- --check read once, against the check of the whole table ---------------------------------

from vesk.checking import AmbiguousColumn, OrderCheck  # noqa: E402
from vesk.reading import AmbiguousDate, Mode, column_kind_and_keys  # noqa: E402
from vesk.sorting import SortColumn, first_out_of_order, text_keys, with_missing_placed  # noqa: E402

# Values whose column may read in every way, and turn to another late.
CELLS = ["", "n/a", "1", "-2", "10", "1.5", "1e400", "9223372036854775808", "9007199254740993",
         "2024-01-05", "Jan 2 2024", "01/05/2024", "x", "X", "file2", "file10"]  # fmt: skip


def whole_table_check(rows, columns, modes, flags, nulls, strict):
    keys = []
    for k, mode in enumerate(modes):
        try:
            keys.append(column_kind_and_keys([row[k] for row in rows], mode)[1])
        except AmbiguousDate as error:
            return ("ambiguous", k, error.value)
    keys = [text_keys(column_keys, *flags) for column_keys in keys]
    placed_columns, placed_keys = with_missing_placed(columns, keys, nulls)
    found = first_out_of_order(placed_columns, placed_keys, strict) if rows else None
    return None if found is None else (found, f"record {found}")


@settings(max_examples=400, deadline=None)
@given(
    rows=st.integers(1, 2).flatmap(lambda width: st.lists(st.lists(st.sampled_from(CELLS), min_size=width, max_size=width), max_size=12)),
    descending=st.lists(st.booleans(), min_size=2, max_size=2),
    modes=st.lists(st.sampled_from([Mode.GUESS, Mode.GUESS, Mode.NUMERIC, Mode.DATE, Mode.TEXT]), min_size=2, max_size=2),
    flags=st.tuples(st.booleans(), st.booleans()),
    nulls=st.sampled_from([None, "first", "last"]),
    strict=st.booleans(),
)
def test_check_read_once_matches_the_whole_table(rows, descending, modes, flags, nulls, strict):
    width = len(rows[0]) if rows else 1
    columns = [SortColumn(f"c{k}", descending[k]) for k in range(width)]
    modes = modes[:width]
    expected = whole_table_check(rows, columns, modes, flags, nulls, strict)
    check = OrderCheck(columns, modes, None, *flags, nulls, strict)
    try:
        for position, row in enumerate(rows):
            check.add(f"record {position}", list(row))
        found = check.first_out_of_order()
    except AmbiguousColumn as error:
        found = ("ambiguous", error.column, error.value)
    assert found == expected


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("packed", [False, True], ids=["plain", "gzip"])
def test_a_pipe_named_as_the_input_is_read_once(capsysbinary, monkeypatch, tmp_path, engine, packed):
    import gzip
    import os
    import threading

    data = b"k\n" + b"".join(b"%d\n" % (i * 7 % 10) for i in range(10))
    pipe = tmp_path / "pipe.csv"
    os.mkfifo(pipe)
    writer = threading.Thread(target=lambda: pipe.write_bytes(gzip.compress(data) if packed else data))
    writer.start()
    try:
        status, out, err = run(capsysbinary, monkeypatch, ["sort", pipe, "--by", "k"], engine)
    finally:
        writer.join()
    assert (status, err) == (0, "")
    assert out == "k\n" + "".join(f"{i}\n" for i in range(10))


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    rows=st.lists(
        st.tuples(
            st.sampled_from(["1", "1.0", "$1", "2", "1e0", "", "-", "9007199254740993", "9007199254740992.0"]),
            st.sampled_from(["a", "b", "common-prefix-longer-than-eight-a", "common-prefix-longer-than-eight-b", ""]),
        ),
        max_size=40,
    ),
    by=st.sampled_from(["n", "-n,t", "t,n", "t"]),
    limit=st.sampled_from([[], ["--limit", "3"]]),
)
def test_unique_alike_on_both_engines(capsysbinary, monkeypatch, tmp_path_factory, rows, by, limit):
    path = tmp_path_factory.getbasetemp() / "unique.csv"
    path.write_text("n,t,i\n" + "".join(f"{n},{t},{i}\n" for i, (n, t) in enumerate(rows)))
    argv = ["sort", path, "--by", by, "-u", *limit]
    assert run(capsysbinary, monkeypatch, argv, "native") == run(capsysbinary, monkeypatch, argv, "python")


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(("by", "nulls", "expected"), [("n", "last", [1, 2, None, None]), ("-n", "first", [None, None, 2, 1])])
def test_nulls_in_json_lines(capsysbinary, monkeypatch, engine, by, nulls, expected):
    text = b'{"n": 2}\n{"n": null}\n{"m": 0}\n{"n": 1}\n'
    status, out, _ = run(capsysbinary, monkeypatch, ["sort", "--by", by, "--nulls", nulls], engine, text)
    assert status == 0 and [json.loads(line).get("n") for line in out.splitlines()] == expected
