"""vesk.numbers and vesk.dates: whole columns read as read_number and read_date read each value.

Differential: generated texts of every form (and missing values) laid out
as every kind of column the functions take, read natively on threads, must
give per value what the one-value functions give; the result keeps the
kind of the column given.
"""

from __future__ import annotations

import datetime
import functools
import math
import random

import pytest
from reading_texts import any_text, common_number_text, date_text, number_text

import vesk

np = pytest.importorskip("numpy")

MISSING = [None, math.nan, "", "  ", "N/A", "null", "-"]
INT64 = range(-(2**63), 2**63)


def column_texts(rng, size, generate):
    return [rng.choice(MISSING) if rng.random() < 0.1 else generate(rng) for _ in range(size)]


def as_text(value):
    return None if value is None or isinstance(value, float) else value


def chunks_of(rng, values):
    cuts = sorted(rng.sample(range(1, len(values)), min(5, len(values) - 1))) if len(values) > 1 else []
    bounds = [0, *cuts, len(values)]
    return [values[a:b] for a, b in zip(bounds, bounds[1:])]


def pyarrow_layouts():
    pa = pytest.importorskip("pyarrow")

    def chunked(values, rng):
        return pa.chunked_array([pa.array(chunk, pa.string()) for chunk in chunks_of(rng, values)], pa.string())

    def sliced(values, rng):
        head = ["pad"] * 3
        return pa.array(head + values + head, pa.large_string()).slice(3, len(values))

    def dictionary(index_type, value_type, rows_per_chunk=None, sliced=False):
        """Dictionary-encoded texts: nulls both as null indices and as an index
        of a null value; values no row uses (an ambiguous date among them);
        in chunks of their own dictionaries, or a slice of a longer array."""

        def encode(values, rng):
            unused = ["01/02/2024", "nope", "7"]
            entries = [*dict.fromkeys(v for v in values if v is not None), *unused, None]
            rng.shuffle(entries)
            at = {entry: i for i, entry in enumerate(entries)}
            indices = [None if v is None and rng.random() < 0.5 else at[v] for v in values]
            return pa.DictionaryArray.from_arrays(pa.array(indices, index_type), pa.array(entries, value_type))

        def make(values, rng):
            if sliced:
                head = ["pad", "01/02/2024", "9"]
                return encode(head + values + head, rng).slice(3, len(values))
            if rows_per_chunk is None:
                return encode(values, rng)
            chunks = [encode(values[i : i + rows_per_chunk], rng) for i in range(0, len(values), rows_per_chunk)]
            return pa.chunked_array(chunks, pa.dictionary(index_type, value_type))

        return make

    return {
        "pyarrow dictionary": dictionary(pa.int32(), pa.string()),
        "pyarrow dictionary int8 chunks": dictionary(pa.int8(), pa.string(), rows_per_chunk=100),
        "pyarrow dictionary uint16 large_string": dictionary(pa.uint16(), pa.large_string()),
        "pyarrow dictionary uint64 string_view sliced": dictionary(pa.uint64(), pa.string_view(), sliced=True),
        "pyarrow dictionary int64 sliced": dictionary(pa.int64(), pa.string(), sliced=True),
        "pyarrow string": lambda values, rng: pa.array(values, pa.string()),
        "pyarrow large_string": lambda values, rng: pa.array(values, pa.large_string()),
        "pyarrow string_view": lambda values, rng: pa.array(values, pa.string_view()),
        "pyarrow chunked": chunked,
        "pyarrow sliced": sliced,
    }


def numpy_str_cells(texts):
    """NumPy's fixed-width str cells of `texts`, as np.array(texts, dtype=str)
    makes them (trailing NULs dropped). They are made from their UTF-32 bytes:
    np.array of a list of str, run by NumPy's release build inside a debug
    interpreter, shows a steady growth of the reference total that is NumPy's
    own, and the leak hunt would take it for ours."""
    width = max([1, *map(len, texts)])
    cells = "".join(text.ljust(width, "\0") for text in texts).encode("utf-32-le")
    return np.frombuffer(cells, dtype=f"<U{width}")


def layout(name):
    """A column of `values` (texts or None) laid out as `name`."""
    if name.startswith("pyarrow"):
        return pyarrow_layouts()[name]
    if name == "polars":
        pl = pytest.importorskip("polars")
        return lambda values, rng: pl.Series("texts", values, dtype=pl.String)
    if name == "polars categorical":
        pl = pytest.importorskip("polars")
        return lambda values, rng: pl.Series("texts", values, dtype=pl.Categorical)
    if name == "polars enum":
        pl = pytest.importorskip("polars")

        def enum(values, rng):
            categories = [*dict.fromkeys(v for v in values if v is not None), "01/02/2024", "nope"]
            rng.shuffle(categories)
            return pl.Series("texts", values, dtype=pl.Enum(categories))

        return enum
    if name == "pandas category":
        pd = pytest.importorskip("pandas")
        return lambda values, rng: pd.Series(values, dtype="category")
    if name == "pandas object":
        pd = pytest.importorskip("pandas")
        return lambda values, rng: pd.Series([math.nan if v is None else v for v in values], dtype=object)
    if name == "pandas arrow strings":
        pd = pytest.importorskip("pandas")
        pytest.importorskip("pyarrow")
        return lambda values, rng: pd.Series(values, dtype="string[pyarrow]")
    if name == "numpy str":
        return lambda values, rng: numpy_str_cells(["" if v is None else v for v in values])
    if name == "numpy object":
        return lambda values, rng: np.array(values, dtype=object)
    if name == "tuple":
        return lambda values, rng: tuple(values)
    return lambda values, rng: list(values)


LAYOUTS = [
    "list", "tuple", "numpy str", "numpy object", "pyarrow string", "pyarrow large_string",
    "pyarrow string_view", "pyarrow chunked", "pyarrow sliced", "polars", "pandas object",
    "pandas arrow strings", "pyarrow dictionary", "pyarrow dictionary int8 chunks",
    "pyarrow dictionary uint16 large_string", "pyarrow dictionary uint64 string_view sliced",
    "pyarrow dictionary int64 sliced", "polars categorical", "polars enum", "pandas category",
]  # fmt: skip


def plain(result):
    """The values of a result as Python objects, None for a missing one."""
    module = type(result).__module__.partition(".")[0]
    if isinstance(result, list):
        return result
    if isinstance(result, np.ma.MaskedArray):
        # Whole-array tolist(): NumPy scalars made one by one show, under a
        # debug interpreter, a reference growth of NumPy's own.
        values, missing = result.data.tolist(), np.ma.getmaskarray(result).tolist()
        return [None if gone else value for value, gone in zip(values, missing)]
    if module == "pyarrow" or module == "polars":
        values = result.to_pylist() if module == "pyarrow" else result.to_list()
        return values
    if module == "pandas":
        import pandas as pd

        return [None if pd.isna(v) else (v.to_pydatetime() if hasattr(v, "to_pydatetime") else v) for v in result]
    raise AssertionError(f"an unexpected result {type(result)}")


def same_numbers(found, expected):
    """Per value equal, as int64 when every expected number is an integer in range."""
    present = [value for value in expected if value is not None]
    if present and all(isinstance(v, int) and v in INT64 for v in present):
        ints_expected = True
    else:
        ints_expected = False
    mismatched = []
    for row, (got, want) in enumerate(zip(found, expected)):
        if want is None or got is None:
            if (want is None) != (got is None):
                mismatched.append((row, got, want))
        elif float(got) != float(want) or (ints_expected and got != want):
            mismatched.append((row, got, want))
    return mismatched


@pytest.mark.parametrize("name", LAYOUTS)
@pytest.mark.parametrize("generate", [number_text, any_text])
def test_numbers_read_as_read_number_reads_each(name, generate):
    rng = random.Random(name)
    make = layout(name)
    for size in (0, 1, 7, 300):
        values = column_texts(rng, size, generate)
        texts = [as_text(v) for v in values]
        result = vesk.numbers(make(texts, rng))
        found = plain(result)
        assert len(found) == size
        assert same_numbers(found, [vesk.read_number(text) for text in texts]) == []


@pytest.mark.parametrize("seed", range(2))
def test_common_forms_read_as_the_rules_read_them(seed):
    """The commonest forms take a short path of their own: near its edges
    (units that are month names or am/pm, exponents, long digit runs, white
    space beyond ASCII) each value must read, number and type, as the
    reference rules read it, alone and in a column read on threads."""
    from vesk import reading

    rng = random.Random(f"common-{seed}")
    texts = [common_number_text(rng) for _ in range(4000)]

    def reference(text):
        value = reading.read_number_text(text)
        # Integers past 64 bits are read into a column as their nearest double.
        return float(value) if isinstance(value, int) and value not in INT64 else value

    expected = [reference(text) for text in texts]
    alone = [vesk.numbers([text])[0] for text in texts]
    mismatched = [(t, a, e) for t, a, e in zip(texts, alone, expected) if (type(a), a) != (type(e), e)]
    assert mismatched[:20] == []
    assert same_numbers(vesk.numbers(texts * 20), expected * 20) == []


def expected_dates(texts, date_format=None):
    moments = []
    for text in texts:
        try:
            moments.append(vesk.read_date(text, date_format))
        except OverflowError:
            moments.append("beyond datetime")
        except ValueError:
            moments.append("ambiguous")
    return moments


@pytest.mark.parametrize("name", LAYOUTS)
def test_dates_read_as_read_date_reads_each(name):
    rng = random.Random(name)
    make = layout(name)
    for size in (0, 1, 7, 300):
        texts = [as_text(v) for v in column_texts(rng, size, date_text)]
        expected = expected_dates(texts)
        # Moments a datetime cannot hold (a zone across year 1 or 9999) are left out.
        texts = [None if e == "beyond datetime" else t for t, e in zip(texts, expected)]
        expected = [None if e == "beyond datetime" else e for e in expected]
        if "ambiguous" in expected:
            row = expected.index("ambiguous")
            with pytest.raises(ValueError, match=rf"row {row}\).*date_format"):
                vesk.dates(make(texts, rng))
            texts = [None if e == "ambiguous" else t for t, e in zip(texts, expected)]
            expected = [None if e == "ambiguous" else e for e in expected]
        found = plain(vesk.dates(make(texts, rng)))
        assert [(r, f, e) for r, (f, e) in enumerate(zip(found, expected)) if f != e] == []


@functools.cache
def long_columns():
    """Columns past two tasks of the native reader (65,536 numbers, 262,144
    dates) with dates beyond the 16,384 distinct ones a task remembers, with
    what each value reads as."""
    rng = random.Random(65536)
    numbers = [as_text(v) for v in column_texts(rng, 140_000, number_text)]
    pool = [as_text(v) for v in column_texts(rng, 20_000, date_text)]
    known = dict(zip(pool, expected_dates(pool)))
    dates = [rng.choice(pool) for _ in range(530_000)]
    dates = [None if known[d] in ("ambiguous", "beyond datetime") else d for d in dates]
    expected = [None if d is None else known[d] for d in dates]
    return numbers, [vesk.read_number(text) for text in numbers], dates, expected


@pytest.mark.parametrize("name", ["list", "pyarrow chunked", "pyarrow sliced", "pyarrow dictionary", "numpy str"])
@pytest.mark.parametrize("threads", [1, None])
def test_columns_longer_than_a_task_of_the_threads(name, threads):
    numbers, expected_numbers, dates, expected = long_columns()
    rng = random.Random(name)
    make = layout(name)
    if name != "numpy str":  # numbers of 330 digits make cells too wide for a test
        assert same_numbers(plain(vesk.numbers(make(numbers, rng), threads=threads)), expected_numbers) == []
    assert plain(vesk.dates(make(dates, rng), threads=threads)) == expected


@pytest.mark.parametrize(
    "texts, kind",
    [
        (["1", "2,000", None], int),
        (["1", "2.5", None], float),
        (["9223372036854775807"], int),
        (["9223372036854775808"], float),  # beyond int64
        ([None, "x"], int),
    ],
)
def test_int64_only_when_every_number_is_an_integer_in_range(texts, kind):
    result = vesk.numbers(np.array(texts, dtype=object))
    assert result.dtype == (np.int64 if kind is int else np.float64)


def test_dates_in_a_format_beyond_the_native_directives():
    texts = ["2024 005", None, "2024-02-01", "nope"]
    expected = [datetime.datetime(2024, 1, 5), None, datetime.datetime(2024, 2, 1), None]
    assert vesk.dates(texts, "%Y %j") == expected
    assert plain(vesk.dates(np.array(texts, dtype=object), "%Y %j")) == expected


def test_results_keep_the_kind_and_name_of_the_column():
    pa = pytest.importorskip("pyarrow")
    assert isinstance(vesk.numbers(pa.array(["1"])), pa.Array)
    assert isinstance(vesk.numbers(pa.chunked_array([["1"]])), pa.ChunkedArray)
    assert vesk.dates(pa.array(["2024-01-05"])).type == pa.timestamp("us")
    assert isinstance(vesk.numbers(numpy_str_cells(["1", "2", "3", "x"]).reshape(2, 2)), np.ma.MaskedArray)
    assert vesk.numbers(numpy_str_cells(["1", "2", "3", "x"]).reshape(2, 2)).shape == (2, 2)
    pl = pytest.importorskip("polars")
    series = vesk.numbers(pl.Series("price", ["$1", "$2.50"]))
    assert series.name == "price" and series.dtype == pl.Float64
    pd = pytest.importorskip("pandas")
    series = vesk.numbers(pd.Series(["1", None], index=[5, 9], name="n"))
    assert series.name == "n" and list(series.index) == [5, 9] and str(series.dtype) == "Int64"


def test_an_exported_column_is_exported_again_and_outlives_its_reader():
    pa = pytest.importorskip("pyarrow")

    class Exporter:  # an Arrow producer that is none of the known libraries
        def __init__(self, array):
            self.array = array

        def __arrow_c_array__(self, requested_schema=None):
            return self.array.__arrow_c_array__(requested_schema)

    column = vesk.numbers(Exporter(pa.array(["1", None, "3 kg"])))
    first, second = pa.array(column), pa.array(column)
    del column
    assert first.to_pylist() == second.to_pylist() == [1, None, 3]


@pytest.mark.parametrize(
    "column, error",
    [
        ("1,2,3", TypeError),  # one text, not a column
        ([1, "2"], None),  # numbers already numbers are kept
    ],
)
def test_odd_columns(column, error):
    if error is None:
        assert vesk.numbers(column) == [1, 2]
    else:
        with pytest.raises(error):
            vesk.numbers(column)


@pytest.mark.parametrize(
    "make, named",
    [
        (lambda pa: pa.array([1, 2]), "'l'"),
        (lambda pa: pa.array([1, 2, 1]).dictionary_encode(), "'dictionary<values=l, indices=i>'"),
        (lambda pa: pa.array([b"1", b"2"]).dictionary_encode(), "'dictionary<values=z, indices=i>'"),
    ],
)
def test_a_column_of_other_arrow_values_is_refused(make, named):
    pa = pytest.importorskip("pyarrow")
    with pytest.raises(TypeError, match=f"strings, got the Arrow type {named}"):
        vesk.numbers(make(pa))


def arrays_that_contradict_themselves(pa):
    """Arrow arrays whose buffers pyarrow builds without a full check."""
    offsets = np.array([0, 3, 1], dtype=np.int32).tobytes()
    return [
        pa.Array.from_buffers(pa.string(), 2, [None, pa.py_buffer(offsets), pa.py_buffer(b"123")]),
        pa.DictionaryArray.from_arrays(pa.array([0, 5], pa.int32()), pa.array(["1"]), safe=False),
        pa.DictionaryArray.from_arrays(pa.array([0, -1], pa.int8()), pa.array(["1"]), safe=False),
    ]


@pytest.mark.parametrize("case", range(3))
@pytest.mark.parametrize("read", [vesk.numbers, vesk.dates])
def test_an_arrow_array_that_contradicts_itself_is_refused(case, read):
    pa = pytest.importorskip("pyarrow")
    with pytest.raises(ValueError, match="an Arrow (string array with offsets out of order|dictionary index outside)"):
        read(arrays_that_contradict_themselves(pa)[case])


@pytest.mark.parametrize("field", ["string", "dictionary"])
def test_a_table_of_one_column_keeps_its_null_rows(field):
    """A struct of one field stands for the field, a null struct row for a null."""
    pa = pytest.importorskip("pyarrow")
    texts = pa.array(["1", "2", "3", None, "5"])
    if field == "dictionary":
        texts = texts.dictionary_encode()
    table = pa.StructArray.from_arrays([texts], names=["n"], mask=pa.array([False, True, False, False, False]))

    class Exporter:
        def __arrow_c_array__(self, requested_schema=None):
            return table.slice(1).__arrow_c_array__(requested_schema)

    assert pa.array(vesk.numbers(Exporter())).to_pylist() == [None, 3, None, 5]
