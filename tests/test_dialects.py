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


# --- compressed input and formats not read ---------------------------------------

import bz2  # noqa: E402
import gzip  # noqa: E402
import io  # noqa: E402
import lzma  # noqa: E402
import sys  # noqa: E402
import zipfile  # noqa: E402
from types import SimpleNamespace  # noqa: E402

COMPRESSORS = {
    "gz": gzip.compress,
    "bz2": bz2.compress,
    "xz": lzma.compress,
    "zst": lambda data: pytest.importorskip("zstandard").ZstdCompressor().compress(data),
}
# More than one read of the decompressing stream, in more than one gzip member.
PLAIN = ("k;v\n" + "".join(f"{(i * 7919) % 3001};{i}\n" for i in range(60_000))).encode()


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("suffix", COMPRESSORS)
def test_compressed_input_is_read_by_its_first_bytes(capsysbinary, monkeypatch, tmp_path, engine, suffix):
    plain_path = tmp_path / "data.csv"
    plain_path.write_bytes(PLAIN)
    expected = run(capsysbinary, monkeypatch, ["sort", plain_path, "--by", "-k"], engine)
    compress = COMPRESSORS[suffix]
    packed = compress(PLAIN[:1000]) + compress(PLAIN[1000:]) if suffix == "gz" else compress(PLAIN)
    path = tmp_path / f"data.csv.{suffix}"
    path.write_bytes(packed)
    assert run(capsysbinary, monkeypatch, ["sort", path, "--by", "-k"], engine) == expected
    assert expected[0] == 0 and expected[1].count("\n") == 60_001
    # Standard input too, and a name that does not tell.
    unnamed = tmp_path / "data"
    unnamed.write_bytes(packed)
    assert run(capsysbinary, monkeypatch, ["sort", unnamed, "--by", "-k"], engine) == expected


@pytest.mark.parametrize("engine", ENGINES)
def test_cut_off_compressed_input_is_one_line(capsysbinary, monkeypatch, tmp_path, engine):
    path = tmp_path / "data.csv.gz"
    path.write_bytes(gzip.compress(PLAIN)[:-100])
    status, out, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", "k"], engine)
    assert (status, out) == (2, "")
    assert err.startswith(f"vesk: error: cannot read '{path}': corrupt gzip data (") and err.count("\n") == 1


def _xlsx():
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as archive:
        archive.writestr("[Content_Types].xml", "<Types/>")
        archive.writestr("xl/workbook.xml", "<workbook/>")
    return data.getvalue()


def _zip():
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as archive:
        archive.writestr("a.csv", "a\n1\n")
    return data.getvalue()


@pytest.mark.parametrize(
    ("name", "data", "said"),
    [
        ("t.parquet", b"PAR1\x15\x04", "is a Parquet file"),
        ("t.xlsx", _xlsx(), "is an Excel workbook (.xlsx)"),
        ("t.xls", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\x00", "is an Excel workbook (.xls)"),
        ("t.zip", _zip(), "is a zip archive"),
        ("t.json", b'[\n  {"a": 1},\n  {"a": 2}\n]\n', "holds a JSON array, not JSON Lines"),
        ("t.json.gz", gzip.compress(b'\xef\xbb\xbf [{"a": 1}]'), "holds a JSON array, not JSON Lines"),
    ],
)
def test_formats_not_read_are_named(capsysbinary, monkeypatch, tmp_path, name, data, said):
    path = tmp_path / name
    path.write_bytes(data)
    status, out, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", "a"], "native")
    assert (status, out) == (2, "")
    assert err.startswith(f"vesk: error: {path} {said}") and err.count("\n") == 1


def test_compressed_standard_input(capsysbinary, monkeypatch):
    class Stdin(io.BufferedReader):
        pass

    monkeypatch.setattr(sys, "stdin", SimpleNamespace(buffer=Stdin(io.BytesIO(gzip.compress(b"k\n2\n1\n")))))
    assert run(capsysbinary, monkeypatch, ["sort", "--by", "k"], "native") == (0, "k\n1\n2\n", "")


# --- quotes escaped by a backslash ---------------------------------------------------

from vesk.formats import sniff_escape  # noqa: E402

# As film credits are exported by some tools: quotes inside quoted fields after a backslash.
BACKSLASHED = (
    "name,born,films\n"
    '"H. Norwood \\"Barney\\" Ewell",1924,"3"\n'
    '"Abe, \\"A\\" Lincoln",1809,1\n'
    'plain,1950,"1,200"\n'
    '"back\\\\slash",2000,2\n'
)


@pytest.mark.parametrize(
    ("sample", "escape"),
    [
        (BACKSLASHED.encode(), "backslash"),
        (b'a,b\n"say ""hi""",1\n', "double"),
        (b'a,b\n"C:\\\\dir\\\\",1\n', "double"),  # a backslash before the closing quote, no escape
        (b"a,b\n1,2\n", "double"),
    ],
)
def test_sniff_escape(sample, escape):
    assert sniff_escape(sample, ",") == escape


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(
    ("by", "first_column"),
    [
        ("name", ['"Abe, \\"A\\" Lincoln"', '"H. Norwood \\"Barney\\" Ewell"', '"back\\\\slash"', "plain"]),
        ("-films", ["plain", '"H. Norwood \\"Barney\\" Ewell"', '"back\\\\slash"', '"Abe, \\"A\\" Lincoln"']),
    ],
)
def test_backslash_escapes_are_sniffed(capsysbinary, monkeypatch, tmp_path, engine, by, first_column):
    path = tmp_path / "credits.csv"
    path.write_text(BACKSLASHED)
    status, out, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", by], engine)
    assert (status, err) == (0, "")
    assert [line.rsplit(",", 2)[0] if line[0] == '"' else line.split(",")[0] for line in out.splitlines()[1:]] == first_column


def test_doubled_quotes_given_names_the_other_escape(capsysbinary, monkeypatch, tmp_path):
    path = tmp_path / "credits.csv"
    path.write_text(BACKSLASHED)
    status, _, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", "name", "--escape", "double"], "native")
    assert status == 2 and err.endswith('use --escape backslash\n')


# --- single-byte encodings -----------------------------------------------------------

from vesk.formats import single_byte_encoding  # noqa: E402

LATIN = b"name,v\nZo\xe9,1\n\xc9mile,2\nAda,3\n\x80uro,4\n"


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(
    ("encoding", "options", "order"),
    [
        ("cp1252", [], [b"Ada", b"Zo\xe9", b"\xc9mile", b"\x80uro"]),  # by code point: \x80 is the euro sign
        ("latin-1", [], [b"Ada", b"Zo\xe9", b"\x80uro", b"\xc9mile"]),  # \x80 is a control character
        ("latin-1", ["-f"], [b"Ada", b"Zo\xe9", b"\x80uro", b"\xc9mile"]),
    ],
)
def test_single_byte_encodings_keep_the_bytes(capsysbinary, monkeypatch, tmp_path, engine, encoding, options, order):
    path = tmp_path / "data.csv"
    path.write_bytes(LATIN)
    monkeypatch.setenv("VESK_ENGINE", engine)
    from vesk.cli import main

    assert main(["sort", str(path), "--by", "name", "--encoding", encoding, *options]) == 0
    out = capsysbinary.readouterr().out
    assert [line.split(b",")[0] for line in out.splitlines()[1:]] == order
    assert sorted(out.splitlines()) == sorted(LATIN.splitlines())


def test_bytes_outside_utf8_suggest_an_encoding(capsysbinary, monkeypatch, tmp_path):
    path = tmp_path / "data.csv"
    path.write_bytes(LATIN)
    status, _, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", "name"], "native")
    assert status == 2 and err.endswith("line 2: not UTF-8 text (byte 3 of the line); give the encoding of a file in another with --encoding (latin-1, cp1252, ...)\n")


@pytest.mark.parametrize(
    ("name", "codec"),
    [("latin-1", "iso8859-1"), ("CP1252", "cp1252"), ("utf8", "utf-8"), ("utf-16", None), ("ebcdic-cp-us", None), ("nope", None)],
)
def test_single_byte_encoding_names(name, codec):
    if codec is None:
        with pytest.raises(ValueError):
            single_byte_encoding(name)
    else:
        assert single_byte_encoding(name) == codec


# --- decimal commas ------------------------------------------------------------------

from vesk.reading import Mode, column_kind_and_keys, decimal_comma_column  # noqa: E402

PRICES = "name;price;code\nb;1.234,56 €;x.1\na;3,5;x,2\nc;12;y\nd;;x.2\ne;-0,5;z\n"


@pytest.mark.parametrize(
    ("values", "mode", "kind", "keys"),
    [
        (["1.234,56", "3,5", "12", "", "1 000,5"], Mode.GUESS, Mode.NUMERIC, [1234.56, 3.5, 12, None, 1000.5]),
        (["1,5", "2"], Mode.NUMERIC, Mode.NUMERIC, [1.5, 2]),
        (["x.1", "x,2"], Mode.GUESS, Mode.TEXT, ["x.1", "x,2"]),  # texts stay as written
        (["2024.01.05", "2024-02-01"], Mode.GUESS, Mode.DATE, [1704412800000000, 1706745600000000]),
        # Only numbers are read with the commas swapped: these are no dates to ask about.
        (["1,5,2024", "2,6,2024"], Mode.GUESS, Mode.TEXT, ["1,5,2024", "2,6,2024"]),
    ],
)
def test_decimal_comma_reading(values, mode, kind, keys):
    assert column_kind_and_keys(values, mode, decimal_comma=True) == (kind, keys)


@pytest.mark.parametrize(
    ("values", "looks"),
    [
        (["1.234,56", "3,5", "12", "n/a"], True),
        (["1,5", "(2)"], False),  # half of them, no more
        (["3,5", "abc", "4,5"], False),
        (["1,200", "3"], False),  # numbers as written
        ([], False),
    ],
)
def test_decimal_comma_column(values, looks):
    assert decimal_comma_column(values) is looks


@pytest.mark.parametrize("engine", ENGINES)
def test_decimal_comma_option_and_warning(capsysbinary, monkeypatch, tmp_path, engine):
    path = tmp_path / "prices.csv"
    path.write_text(PRICES)
    status, out, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", "-price,code", "--decimal-comma"], engine)
    assert (status, err) == (0, "")
    assert [line[0] for line in out.splitlines()[1:]] == ["b", "c", "a", "e", "d"]
    status, out, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", "-price,code"], engine)
    assert status == 0 and [line[0] for line in out.splitlines()[1:]] == ["a", "c", "b", "e", "d"]  # as text
    assert err == (
        "vesk: warning: the column 'price' holds numbers with a decimal comma such as '1.234,56 €', "
        "which sort as text: --decimal-comma reads them as numbers\n"
    )
    assert run(capsysbinary, monkeypatch, ["sort", path, "--by", "-price", "--text", "price"], engine)[2] == ""


# --- every delimiter on both engines --------------------------------------------------

import csv as csv_module  # noqa: E402

from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

FIELD = st.text(alphabet=st.sampled_from(list('ab1,;|\t" \n.-$')), max_size=6)


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    delimiter=st.sampled_from([",", ";", "\t", "|"]),
    rows=st.lists(st.lists(FIELD, min_size=3, max_size=3), min_size=1, max_size=25),
    by=st.sampled_from(["a", "-b", "c,-a"]),
    quoting=st.sampled_from([csv_module.QUOTE_MINIMAL, csv_module.QUOTE_ALL]),
)
def test_sniffed_delimiters_sort_alike_on_both_engines(capsysbinary, monkeypatch, tmp_path_factory, delimiter, rows, by, quoting):
    text = io.StringIO()
    csv_module.writer(text, delimiter=delimiter, quoting=quoting, lineterminator="\n").writerows([["a", "b", "c"], *rows])
    path = tmp_path_factory.getbasetemp() / "dialect.csv"
    path.write_text(text.getvalue())
    python = run(capsysbinary, monkeypatch, ["sort", path, "--by", by], "python")
    native = run(capsysbinary, monkeypatch, ["sort", path, "--by", by], "native")
    assert native == python
    given_delimiter = run(capsysbinary, monkeypatch, ["sort", path, "--by", by, "--delimiter", delimiter], "native")
    if given_delimiter[0] == 0:
        assert sorted(given_delimiter[1].splitlines()) == sorted(text.getvalue().splitlines())
