"""The native reader against the reading rules of ``vesk.reading``.

``vesk._reading`` reads one text by the native code that ``vesk sort``
uses; the rules in ``vesk.reading`` are the reference. Generated texts of
every form and near-misses of each (``reading_texts``) must read the same:
the same number of the same type, the same moment, the same ambiguous date.
"""

from __future__ import annotations

import csv
import io
import os
import random

import pytest

import reading_texts
from reading_texts import any_text, common_number_text, date_text, number_text
from vesk import reading

_reading = pytest.importorskip("vesk._reading")

#: The long checks (the sanitizers, the leak hunt) cap the examples with
#: VESK_MAX_EXAMPLES and run these tests with fewer texts.
CAPPED = bool(os.environ.get("VESK_MAX_EXAMPLES"))
#: Texts per generator and seed; VESK_READING_TEXTS raises it for a long run.
COUNT = int(os.environ.get("VESK_READING_TEXTS") or (1000 if CAPPED else 20000))


def reference_number(text):
    value = reading.read_number_text(text)
    return None if value is None else (type(value).__name__, repr(value))


def native_number(text):
    value = _reading.read_number(text)
    return None if value is None else (type(value).__name__, repr(value))


def reference_date(text):
    try:
        return reading.read_date_text(text)
    except reading.AmbiguousDate:
        return "ambiguous"


def native_date(text):
    try:
        return _reading.read_date(text)
    except ValueError:
        return "ambiguous"


def mismatches(texts, reference, native):
    return [(text, reference(text), native(text)) for text in texts if reference(text) != native(text)]


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize(
    "generate", [number_text, common_number_text, date_text, any_text], ids=lambda f: f.__name__
)
def test_numbers_read_as_the_rules_read_them(generate, seed):
    rng = random.Random(f"numbers-{generate.__name__}-{seed}")
    texts = [generate(rng) for _ in range(COUNT)]
    assert mismatches(texts, reference_number, native_number)[:20] == []


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("generate", [date_text, number_text, any_text], ids=lambda f: f.__name__)
def test_dates_read_as_the_rules_read_them(generate, seed):
    rng = random.Random(f"dates-{generate.__name__}-{seed}")
    texts = [generate(rng) for _ in range(COUNT)]
    assert mismatches(texts, reference_date, native_date)[:20] == []


@pytest.mark.parametrize("seed", range(3))
def test_placeholders_as_the_rules_see_them(seed):
    rng = random.Random(f"placeholders-{seed}")
    texts = [any_text(rng) for _ in range(COUNT)]
    assert [t for t in texts if reading.is_placeholder(t) != _reading.is_placeholder(t)][:20] == []


# --- whole sorts: the native engine against the Python engine -------------------

from vesk import native  # noqa: E402
from vesk.cli import main  # noqa: E402
from vesk.sorting import parse_sort_columns  # noqa: E402


def sort_both(capsysbinary, monkeypatch, argv):
    outcomes = []
    for engine in ("python", "native"):
        monkeypatch.setenv("VESK_ENGINE", engine)
        try:
            status = main(argv)
        except SystemExit as exit:
            status = exit.code
        outcomes.append((status, *capsysbinary.readouterr()))
    return outcomes


def csv_field(text):
    return '"' + text.replace('"', '""') + '"'


def column_file(texts):
    return "v,i\n" + "".join(f"{csv_field(t)},{i}\n" for i, t in enumerate(texts))


GENERATORS = {"numbers": number_text, "dates": date_text, "anything": any_text}


@pytest.mark.skipif(not native.enabled(), reason="vesk._records is not built")
@pytest.mark.parametrize("seed", range(8 if CAPPED else 40))
def test_sorts_of_generated_columns_match_the_reference(capsysbinary, monkeypatch, tmp_path, seed):
    rng = random.Random(f"sorts-{seed}")
    generate = GENERATORS[rng.choice(sorted(GENERATORS))]
    texts = [generate(rng) for _ in range(rng.choice([1, 5, 40, 300]))]
    # A column of one form only, so that the guess reads it as numbers or dates.
    keep = rng.choice([None, "number", "date"])
    if keep == "number":
        texts = [t for t in texts if reading.read_number_text(t) is not None] or ["1"]
    elif keep == "date":
        texts = [t for t in texts if reference_date(t) not in (None, "ambiguous")] or ["2024-01-05"]
    if rng.random() < 0.3:
        texts += [rng.choice(["", "n/a", "NA", "-"]) for _ in range(3)]
    path = tmp_path / "v.csv"
    path.write_text(column_file(texts))
    options = rng.choice([[], ["--numeric", "v"], ["--date", "v"], ["--text", "v"]])
    argv = ["sort", str(path), "--by", rng.choice(["v", "-v", "v,-i"]), *options]
    argv += ["--threads", str(rng.choice([1, 2, 4]))]
    reference, tried = sort_both(capsysbinary, monkeypatch, argv)
    assert tried == reference


@pytest.mark.skipif(not native.enabled(), reason="vesk._records is not built")
@pytest.mark.parametrize(
    "generate, keep",
    [(number_text, "number"), (date_text, "date")],
    ids=["numbers", "dates"],
)
def test_columns_of_every_form_are_read_natively(generate, keep):
    """No value of these columns is handed to the Python reader: the native
    sort gives the output itself. Past a task's rows and a task's memory of
    distinct texts."""
    rng = random.Random(f"native-{keep}")
    pool = set()
    while len(pool) < 6_000:
        text = generate(rng)
        if keep == "number" and reading.read_number_text(text) is not None:
            pool.add(text)
        elif keep == "date" and reference_date(text) not in (None, "ambiguous"):
            pool.add(text)
    pool = sorted(pool)
    texts = [rng.choice(pool) for _ in range(70_000)]
    data = column_file(texts).encode()
    columns = parse_sort_columns("-v,i")
    readers = (native._positions_reader(columns, True), None, native._date_reader(None))
    result = native._records.sort_delimited(
        data, ",", [(True, 0), (False, 0)], True, readers, -1, lambda stage, records: None, (3, 1 << 16)
    )
    assert isinstance(result, bytes)
    rows = list(csv.reader(io.StringIO(result.decode(), newline="")))[1:]
    read = reading.read_number_text if keep == "number" else reading.read_date_text
    known = {text: read(text) for text in pool}
    keys = [known[row[0]] for row in rows]
    assert len(keys) == len(texts) and keys == sorted(keys, reverse=True)


@pytest.mark.parametrize("date_format", reading_texts.DATE_FORMATS)
def test_dates_in_a_format_read_as_strptime_reads_them(date_format):
    if not native.NATIVE_DATE_FORMATS:
        pytest.skip("this interpreter's strptime is not the one the native reader follows")
    try:
        _reading.read_date("", date_format)
    except NotImplementedError:
        pytest.skip("a format beyond the directives read natively")
    rng = random.Random(f"format-{date_format}")
    texts = [reading_texts.formatted_date_text(rng, date_format) for _ in range(COUNT // 10)]

    def reference(text):
        try:
            return reading.read_date_text(text, date_format)
        except reading.AmbiguousDate:
            return "ambiguous"

    def native_reading(text):
        try:
            return _reading.read_date(text, date_format)
        except ValueError:
            return "ambiguous"

    assert mismatches(texts, reference, native_reading)[:20] == []


@pytest.mark.skipif(not native.enabled(), reason="vesk._records is not built")
@pytest.mark.parametrize("date_format", reading_texts.DATE_FORMATS)
def test_sorts_with_a_date_format_match_the_reference(capsysbinary, monkeypatch, tmp_path, date_format):
    """Natively read formats and those left to Python's strptime alike."""
    rng = random.Random(f"format-sorts-{date_format}")
    texts = [reading_texts.formatted_date_text(rng, date_format) for _ in range(200)]
    if rng.random() < 0.5:  # a column of dates only, read as dates by the guess
        texts = [t for t in texts if reference_date_in(t, date_format) not in (None, "ambiguous")] or ["2024-01-05"]
    path = tmp_path / "d.csv"
    path.write_text(column_file(texts))
    for options in ([], ["--date", "v"]):
        argv = ["sort", str(path), "--by", "-v,i", "--date-format", date_format, *options, "--threads", "3"]
        reference, tried = sort_both(capsysbinary, monkeypatch, argv)
        assert tried == reference


def reference_date_in(text, date_format):
    try:
        return reading.read_date_text(text, date_format)
    except reading.AmbiguousDate:
        return "ambiguous"
