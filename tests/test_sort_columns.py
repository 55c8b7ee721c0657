"""Naming the sort columns of ``vesk sort``: quoted names, positions with a header,
close names suggested, and the command's own usage on a wrong option."""

import pytest

from test_sort_options import ENGINES, run
from vesk.sorting import SortColumn, parse_sort_columns

HEADER = 'name,"Profit, net",-x,,Revenue\n'
TEXT = HEADER + "b,1,3,z,5\na,2,1,y,4\nc,3,2,x,6\n"


@pytest.mark.parametrize(
    ("text", "columns"),
    [
        ("-revenue, name", [SortColumn("revenue", True), SortColumn("name")]),
        ('"Profit, net",-"-x"', [SortColumn("Profit, net"), SortColumn("-x", True)]),
        ('""', [SortColumn("")]),
        ("--x,+-y", [SortColumn("-x", True), SortColumn("-y")]),
        ('"a""b" , c', [SortColumn('a"b'), SortColumn("c")]),
        ('-" spaced "', [SortColumn(" spaced ", True)]),
    ],
)
def test_sort_column_lists(text, columns):
    assert parse_sort_columns(text) == columns


@pytest.mark.parametrize("text", ["a,,b", '"ab', '"a"b', ""])
def test_sort_column_lists_refused(text):
    with pytest.raises(ValueError):
        parse_sort_columns(text)


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(
    ("by", "options", "order"),
    [
        ('"Profit, net"', ["--numeric", '"Profit, net"'], "bac"),
        ('-"-x"', ["--numeric", '"-x"'], "bca"),
        ('""', ["--text", '""'], "cab"),
        ("#1", [], "abc"),
        ("-#2", ["--numeric", "#2"], "cab"),
        ("#5", [], "abc"),
    ],
)
def test_any_header_field_can_be_named(capsysbinary, monkeypatch, tmp_path, engine, by, options, order):
    path = tmp_path / "data.csv"
    path.write_text(TEXT)
    status, out, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", by, *options], engine)
    assert (status, err) == (0, "")
    assert "".join(line[0] for line in out.splitlines()[1:]) == order


@pytest.mark.parametrize(
    ("by", "hint"),
    [
        ("revenue", "; did you mean 'Revenue'?"),
        ("naem", "; did you mean 'name'?"),
        ("zzz", ""),
    ],
)
def test_unknown_column_suggests_a_close_name(capsysbinary, monkeypatch, tmp_path, by, hint):
    path = tmp_path / "data.csv"
    path.write_text(TEXT)
    status, out, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", by], "native")
    assert (status, out) == (2, "")
    assert err.endswith(f"(the header has: 'name', 'Profit, net', '-x', '', 'Revenue'){hint}\n")


def test_position_past_the_header_and_no_header_positions(capsysbinary, monkeypatch, tmp_path):
    path = tmp_path / "data.csv"
    path.write_text(TEXT)
    status, _, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", "#6"], "native")
    assert (status, err) == (2, "vesk: error: no column #6: the header has 5 fields\n")
    status, out, _ = run(capsysbinary, monkeypatch, ["sort", "--no-header", path, "--by", "#1"], "native")
    assert status == 0 and out.splitlines()[0].startswith("a,")


def test_wrong_option_prints_the_sort_usage(capsysbinary, monkeypatch):
    status, _, err = run(capsysbinary, monkeypatch, ["sort", "--by", "a", "--bogus"], "native")
    assert status == 2
    assert err.startswith("usage: vesk sort ") and err.endswith("vesk sort: error: unrecognized arguments: --bogus\n")
