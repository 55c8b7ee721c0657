"""Whole columns read by the rules of ``vesk sort``: ``numbers`` and ``dates``.

A column is read natively on threads, without a Python call per value,
when its texts come as Arrow strings (anything exporting the Arrow PyCapsule
interface: pyarrow, Polars, pandas with Arrow strings, DuckDB) or as a NumPy
array of ``str``; a sequence or an array of objects is read natively too,
after one pass that takes the texts out of their objects. pyarrow, Polars,
pandas and NumPy are imported only when the column given is one of theirs.
"""

from __future__ import annotations

import datetime
import importlib
import importlib.util
import sys
from typing import Any

from vesk import _columns
from vesk.values import _EPOCH, AmbiguousDateError, check_date_format


def _library(name: str) -> Any:
    """An optional library, imported when a column of its kind is given."""
    return importlib.import_module(name)


class Column:
    """A column read by ``numbers`` or ``dates``, exported as an Arrow array.

    It holds the values once; every ``__arrow_c_array__`` call hands out the
    same buffers (pyarrow, Polars, DuckDB and nanoarrow import it).
    """

    def __init__(self, handle: object) -> None:
        self._handle = handle

    def __arrow_c_array__(self, requested_schema: object = None) -> tuple[object, object]:
        return _columns.export(self._handle)

    def __arrow_c_stream__(self, requested_schema: object = None) -> object:
        # A stream of the one array, for consumers that take only streams;
        # built by pyarrow when it is present.
        pa = _library("pyarrow")

        return pa.chunked_array([pa.array(self)]).__arrow_c_stream__(requested_schema)

    def to_pylist(self) -> list[Any]:
        """The values as ``int``, ``float``, ``datetime`` or ``None``."""
        values = _columns.to_list(self._handle)
        if _columns.values(self._handle)[0] == "timestamp":
            return [None if moment is None else _EPOCH + datetime.timedelta(microseconds=moment) for moment in values]
        return values

    def __repr__(self) -> str:
        kind = _columns.values(self._handle)[0]
        return f"<vesk.columns.Column of {kind}>"


def _threads(threads: int | None) -> int:
    if threads is None:
        return 0  # every CPU
    if threads < 1:
        raise ValueError("threads must be at least 1")
    return threads


def _module_of(column: object) -> str:
    return type(column).__module__.partition(".")[0]


def _handle(result: tuple[object, tuple[int, str] | None]) -> object:
    handle, ambiguous = result
    if ambiguous is not None:
        row, text = ambiguous
        raise AmbiguousDateError(text, row)
    return handle


def _read_texts_in_python(texts: list[Any], date_format: str) -> object:
    """The slow road, for a date format beyond the native directives: each
    text read by ``strptime``, its moment written back in the ISO form that
    the native reader takes as it is."""
    from vesk.reading import AmbiguousDate, date_key, is_missing

    moments: list[str | None] = []
    for row, text in enumerate(texts):
        try:
            moment = None if is_missing(text) else date_key(text, date_format)
        except AmbiguousDate:
            raise AmbiguousDateError(text, row) from None
        moments.append(None if moment is None else (_EPOCH + datetime.timedelta(microseconds=moment)).isoformat())
    return _handle(_columns.read_objects(moments, True, None, 1))


def _read_arrow(column: object, dates: bool, date_format: str | None, threads: int) -> object:
    exporter: Any = column
    if hasattr(exporter, "__arrow_c_stream__"):
        source: object = exporter.__arrow_c_stream__()
    else:
        source = exporter.__arrow_c_array__()
    return _handle(_columns.read_arrow(source, dates, date_format, threads))


def _read_numpy(array: Any, dates: bool, date_format: str | None, threads: int) -> object:
    np = _library("numpy")

    flat = np.ascontiguousarray(array).reshape(-1)
    if flat.dtype.kind == "U" and flat.dtype.itemsize > 0:
        return _handle(_columns.read_cells(flat.view(np.uint8), flat.dtype.itemsize // 4, 4, dates, date_format, threads))
    if flat.dtype.kind == "S" and flat.dtype.itemsize > 0:
        return _handle(_columns.read_cells(flat.view(np.uint8), flat.dtype.itemsize, 1, dates, date_format, threads))
    return _handle(_columns.read_objects(flat.astype(object).tolist(), dates, date_format, threads))


def _numpy_result(handle: object, shape: tuple[int, ...]) -> Any:
    np = _library("numpy")

    kind, values, missing = _columns.values(handle)
    dtype = {"int64": np.int64, "float64": np.float64, "timestamp": "datetime64[us]"}[kind]
    data = np.frombuffer(values, dtype=dtype).reshape(shape)
    mask = np.zeros(shape, dtype=bool) if missing is None else np.frombuffer(missing, dtype=bool).reshape(shape)
    return np.ma.MaskedArray(data, mask=mask)


def _pandas_result(handle: object, series: Any) -> Any:
    np = _library("numpy")
    pd = _library("pandas")

    masked = _numpy_result(handle, (len(series),))
    if masked.dtype == np.int64:
        values: Any = pd.arrays.IntegerArray(masked.data, masked.mask.copy())
    elif masked.dtype == np.float64:
        values = masked.filled(np.nan)
    else:
        values = masked.filled(np.datetime64("NaT", "us"))
    return pd.Series(values, index=series.index, name=series.name, copy=False)


def _pyarrow_result(handle: object, column: Any) -> Any:
    pa = _library("pyarrow")

    array = pa.array(Column(handle))
    return pa.chunked_array([array]) if isinstance(column, pa.ChunkedArray) else array


def _polars_result(handle: object, series: Any) -> Any:
    pl = _library("polars")

    return pl.Series(series.name, Column(handle))


def _read(column: Any, dates: bool, date_format: str | None, threads: int | None) -> Any:
    count = _threads(threads)
    check_date_format(date_format)
    try:
        return _read_natively(column, dates, date_format, count)
    except NotImplementedError:
        if date_format is None:
            raise
    # A date format with directives that only strptime reads.
    texts = _texts_of(column)
    handle = _read_texts_in_python(texts, date_format)
    return _result_of_kind(column, handle)


def _texts_of(column: Any) -> list[Any]:
    for name in ("to_pylist", "to_list", "tolist"):
        if hasattr(column, name):
            return list(getattr(column, name)())
    if hasattr(column, "__arrow_c_stream__") or hasattr(column, "__arrow_c_array__"):
        pa = _library("pyarrow")

        return list(pa.array(column).to_pylist())
    return list(column)


def _read_natively(column: Any, dates: bool, date_format: str | None, threads: int) -> Any:
    return _result_of_kind(column, _read_handle(column, dates, date_format, threads))


def _read_handle(column: Any, dates: bool, date_format: str | None, threads: int) -> object:
    module = _module_of(column)
    if module == "pandas" and "pandas" in sys.modules:
        array = column.array
        if hasattr(array, "__arrow_array__") and str(column.dtype) not in ("object",):
            try:
                return _read_arrow(array.__arrow_array__(), dates, date_format, threads)
            except TypeError:
                pass  # Arrow data that is no strings: read its values one by one
        if str(column.dtype) == "category" and importlib.util.find_spec("pyarrow") is not None:
            # Categories of texts: their codes and categories as an Arrow dictionary.
            try:
                return _read_arrow(_library("pyarrow").array(column.array), dates, date_format, threads)
            except TypeError:
                pass  # categories that are no texts
        return _read_numpy(column.to_numpy(dtype=object), dates, date_format, threads)
    if module == "numpy":
        return _read_numpy(column, dates, date_format, threads)
    if hasattr(column, "__arrow_c_stream__") or hasattr(column, "__arrow_c_array__"):
        return _read_arrow(column, dates, date_format, threads)
    if isinstance(column, (str, bytes)):
        raise TypeError("expected a column of texts, got a single text (use read_number or read_date)")
    values = column if isinstance(column, (list, tuple)) else list(column)
    return _handle(_columns.read_objects(values, dates, date_format, threads))


def _result_of_kind(column: Any, handle: object) -> Any:
    module = _module_of(column)
    if module == "pandas":
        return _pandas_result(handle, column)
    if module == "numpy":
        return _numpy_result(handle, column.shape)
    if module == "pyarrow":
        return _pyarrow_result(handle, column)
    if module == "polars":
        return _polars_result(handle, column)
    if hasattr(column, "__arrow_c_stream__") or hasattr(column, "__arrow_c_array__"):
        return Column(handle)
    values = _columns.to_list(handle)
    if _columns.values(handle)[0] == "timestamp":
        return [None if moment is None else _EPOCH + datetime.timedelta(microseconds=moment) for moment in values]
    return values


def numbers(column: Any, *, threads: int | None = None) -> Any:
    """The numbers a column of texts is written as, by the rules of ``read_number``.

    ``column`` is a pyarrow array, a Polars or pandas Series, a NumPy array,
    a DuckDB result of one column or anything else exporting Arrow strings,
    or a sequence. The result is of the same kind (a NumPy masked array for
    NumPy, a list for a sequence, an Arrow-exporting ``Column`` otherwise):
    int64 when every value is an integer that fits, float64 otherwise, null
    for a missing value and a text that is no number. ``threads`` bounds the
    threads used (all CPUs by default).
    """
    return _read(column, False, None, threads)


def dates(column: Any, date_format: str | None = None, *, threads: int | None = None) -> Any:
    """The moments a column of texts is written as, by the rules of ``read_date``.

    Takes and gives columns as ``numbers`` does; the values are timestamps
    in microseconds, without a zone (``datetime`` objects for a sequence).
    A date whose day and month could be swapped raises ``ValueError``
    naming the first such row: give ``date_format``.
    """
    return _read(column, True, date_format, threads)

