"""vesk.numbers and vesk.dates inside the engines that run them on batches,
as the README's recipes use them. Each test skips when its engine is not
installed (tests/requirements-engines.txt installs them all)."""

from __future__ import annotations

import datetime

import pytest

import vesk

PRICES = ["$1,234.56", "12%", None, "N/A", "1.6e+07", "762 mi", "\u22125", "CR7"]
NUMBERS = [1234.56, 12.0, None, None, 16000000.0, 762.0, -5.0, None]
DAYS = ["2024-01-05", "Jan 5 2024", None, "5 January 2024 10:30", "soon"]
MOMENTS = [
    datetime.datetime(2024, 1, 5),
    datetime.datetime(2024, 1, 5),
    None,
    datetime.datetime(2024, 1, 5, 10, 30),
    None,
]


def test_polars_map_batches():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({"price": PRICES, "day": DAYS + [None] * 3})
    read = frame.select(
        pl.col("price").map_batches(lambda s: vesk.numbers(s).cast(pl.Float64), return_dtype=pl.Float64),
        pl.col("day").map_batches(vesk.dates, return_dtype=pl.Datetime("us")),
    )
    assert read["price"].to_list() == NUMBERS
    assert read["day"].to_list() == MOMENTS + [None] * 3


def test_duckdb_arrow_function():
    duckdb = pytest.importorskip("duckdb")
    pa = pytest.importorskip("pyarrow")
    connection = duckdb.connect()
    connection.create_function(
        "read_number",
        lambda texts: vesk.numbers(texts).cast(pa.float64()),
        ["VARCHAR"],
        "DOUBLE",
        type="arrow",
        null_handling="special",
    )
    connection.create_function(
        "read_date", lambda texts: vesk.dates(texts), ["VARCHAR"], "TIMESTAMP", type="arrow", null_handling="special"
    )
    connection.execute("create table t (price varchar, day varchar)")
    connection.executemany("insert into t values (?, ?)", list(zip(PRICES, DAYS + [None] * 3)))
    rows = connection.execute("select read_number(price), read_date(day) from t").fetchall()
    assert [row[0] for row in rows] == NUMBERS
    assert [row[1] for row in rows] == MOMENTS + [None] * 3
    # A query's result is a column too.
    assert pa.array(vesk.numbers(connection.sql("select price from t"))).to_pylist() == NUMBERS


def test_pandas_columns():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"price": PRICES, "day": DAYS + [None] * 3})
    frame["price"] = vesk.numbers(frame["price"])
    frame["day"] = vesk.dates(frame["day"])
    assert [None if pd.isna(v) else v for v in frame["price"]] == NUMBERS
    assert [None if pd.isna(v) else v.to_pydatetime() for v in frame["day"]] == MOMENTS + [None] * 3


def test_dask_map_partitions_on_worker_processes():
    dd = pytest.importorskip("dask.dataframe")
    distributed = pytest.importorskip("distributed")
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"price": PRICES * 50})
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster):
            parts = dd.from_pandas(frame, npartitions=4)
            read = parts["price"].map_partitions(
                lambda s: vesk.numbers(s).astype("float64"), meta=("price", "float64")
            ).compute()
    assert [None if pd.isna(v) else v for v in read] == NUMBERS * 50


def test_categorical_columns_of_the_engines():
    """Categories reach vesk as dictionary-encoded Arrow strings (DuckDB's
    ENUM inside the one-column table a query gives)."""
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({"price": PRICES}, schema={"price": pl.Categorical})
    read = frame.select(pl.col("price").map_batches(vesk.numbers, return_dtype=pl.Float64))
    assert read["price"].to_list() == NUMBERS
    pd = pytest.importorskip("pandas")
    prices = vesk.numbers(pd.Series(PRICES, dtype="category"))
    assert [None if pd.isna(v) else v for v in prices] == NUMBERS
    duckdb = pytest.importorskip("duckdb")
    pa = pytest.importorskip("pyarrow")
    connection = duckdb.connect()
    labels = sorted({text for text in DAYS if text is not None})
    connection.execute(f"create type day as enum ({', '.join(repr(text) for text in labels)})")
    connection.execute("create table t (day day)")
    connection.executemany("insert into t values (?)", [[text] for text in DAYS])
    result = connection.sql("select day from t")
    assert pa.types.is_dictionary(result.arrow().schema.field("day").type)
    assert pa.array(vesk.dates(result)).to_pylist() == MOMENTS


def test_pyspark_pandas_udf(monkeypatch):
    """A pandas UDF: Spark hands each batch to Python as a pandas Series
    (through Arrow), on worker processes of the same interpreter. pyspark is
    not among the engines installed for the tests (a 470 MB package with a
    Java runtime to start): the test runs where it is installed."""
    pyspark = pytest.importorskip("pyspark")
    pytest.importorskip("pandas")
    pytest.importorskip("pyarrow")
    import shutil
    import sys

    if shutil.which("java") is None:
        pytest.skip("Spark needs a Java runtime")
    from pyspark.sql import SparkSession
    from pyspark.sql.functions import pandas_udf

    monkeypatch.setenv("PYSPARK_PYTHON", sys.executable)  # the workers run this interpreter
    monkeypatch.setenv("PYSPARK_DRIVER_PYTHON", sys.executable)
    spark = (
        SparkSession.builder.master("local[2]")
        .config("spark.ui.enabled", "false")
        .config("spark.sql.shuffle.partitions", "2")
        .getOrCreate()
    )
    try:
        @pandas_udf("double")
        def read_number(texts):
            return vesk.numbers(texts).astype("float64")

        @pandas_udf("timestamp_ntz")
        def read_date(texts):
            return vesk.dates(texts)

        frame = spark.createDataFrame(list(zip(PRICES, DAYS + [None] * 3)), "price string, day string")
        rows = frame.select(read_number("price").alias("n"), read_date("day").alias("d")).collect()
    finally:
        spark.stop()
    assert [row.n for row in rows] == NUMBERS
    assert [row.d for row in rows] == MOMENTS + [None] * 3
    assert pyspark.__version__
