"""The CSV dialects ``vesk sort`` reads: delimiters sniffed or given."""

import pytest

from test_sort_options import ENGINES, run
from vesk.formats import SNIFF_LINES, sniff_delimiter


@pytest.mark.parametrize(
    ("sample", "delimiter"),
    [
        (b"a,b\n1,2\n", ","),
        (b"a;b\n1,5;2\n", ";"),
        (b"a\tb\tc;d\n1\t2\t3;4\n", "\t"),
        (b"a|b|c\n1|2|3\n", "|"),
        (b'"x;y",b\n"1;2",3\n', ","),  # delimiters inside quotes do not count
        (b"single\n1\n", ","),
        (b"", ","),
        (b"a;b,c\n1;2,3,4\n", ";"),  # the one that splits every line alike
        (b"\n\na;b\n1;2\n", ";"),
        (b"a,b\n" + b"1,2\n" * SNIFF_LINES + b"1;2;3;4;5", ","),  # only the first lines count
    ],
)
def test_sniff_delimiter(sample, delimiter):
    assert sniff_delimiter(sample) == delimiter


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(
    ("text", "options"),
    [
        ('name;price\nb;"1;5"\na;2\nc;10\n', []),
        ("name|price\nb|1;5\na|2\nc|10\n", []),
        ("name\tprice\nb\t1;5\na\t2\nc\t10\n", []),
        ("name:price\nb:1;5\na:2\nc:10\n", ["--delimiter", ":"]),
        ("name\tprice\nb\t1;5\na\t2\nc\t10\n", ["--delimiter", "tab"]),
    ],
)
def test_delimiters_sniffed_or_given(capsysbinary, monkeypatch, tmp_path, engine, text, options):
    path = tmp_path / "data.csv"
    path.write_text(text)
    status, out, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", "name", *options], engine)
    assert (status, err) == (0, "")
    assert [line[0] for line in out.splitlines()] == ["n", "a", "b", "c"]
    assert sorted(out.splitlines()) == sorted(text.splitlines())


@pytest.mark.parametrize("value", ["ab", "", '"'])
def test_delimiter_must_be_one_character(capsysbinary, monkeypatch, value):
    status, _, err = run(capsysbinary, monkeypatch, ["sort", "--by", "a", "--delimiter", value], "native")
    assert status == 2 and "--delimiter" in err
