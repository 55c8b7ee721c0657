"""vesk.numbers and vesk.dates on a column of 10 million texts, against what
a dataframe user would otherwise write, side by side in one run.

Numbers written as ``$1,234.56``, ``12%``, ``1.6e+07``, ``762 mi`` and a mix
of the four, as a pyarrow and a Polars string column:

- ``vesk.numbers`` on the pyarrow array and on the Polars Series;
- ``pandas.Series.map(_vesk.parse)`` on the same texts (the baseline before
  a column entry point existed);
- the Polars expression one writes for such texts:
  ``str.replace_all(r"[^0-9.eE+-]", "").cast(pl.Float64, strict=False)``;
- Polars' own ``cast(pl.Float64)`` of the same values written plainly
  (``1234.56``): the cost of reading numbers at all.

Dates written as ``2024-01-05T10:30:00`` and ``Jan 5 2024``: ``vesk.dates``
against Polars' ``str.to_datetime`` with the matching format.

Categories: the mixed numbers drawn from 1,000 distinct texts, as a Polars
``Categorical`` Series (each category read once) against the same texts as
a ``String`` Series, and the Polars expression on the categories.

Each is the best of ``--repeat`` wall times; ratios are against vesk.numbers
(or vesk.dates) on the Polars Series, the Categorical one for categories.

    python bench/bench_columns.py                       # 10M values, about 3 minutes
    python bench/bench_columns.py --rows 1000000 --repeat 1
"""

from __future__ import annotations

import argparse
import random
import time

import pandas as pd
import polars as pl
import pyarrow as pa

import vesk
from _vesk import parse

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def money(rng: random.Random) -> tuple[str, str]:
    value = f"{rng.randrange(100, 10_000_000) / 100:.2f}"
    return f"${float(value):,.2f}", value


def percent(rng: random.Random) -> tuple[str, str]:
    value = str(rng.randrange(0, 100))
    return f"{value}%", value


def exponent(rng: random.Random) -> tuple[str, str]:
    value = rng.uniform(1, 9.99) * 10 ** rng.randrange(-5, 9)
    return f"{value:.1e}", f"{value:.1e}"


def unit(rng: random.Random) -> tuple[str, str]:
    value = str(rng.randrange(1, 5000))
    return f"{value} mi", value


NUMBER_FORMS = {"$1,234.56": [money], "12%": [percent], "1.6e+07": [exponent], "762 mi": [unit]}
NUMBER_FORMS["mixed"] = [money, percent, exponent, unit]


def iso(rng: random.Random) -> str:
    return f"{rng.randrange(1990, 2030)}-{rng.randrange(1, 13):02}-{rng.randrange(1, 29):02}T{rng.randrange(24):02}:{rng.randrange(60):02}:{rng.randrange(60):02}"


def month_day_year(rng: random.Random) -> str:
    return f"{rng.choice(MONTHS)} {rng.randrange(1, 29)} {rng.randrange(1990, 2030)}"


DATE_FORMS = {"2024-01-05T10:30:00": (iso, "%Y-%m-%dT%H:%M:%S"), "Jan 5 2024": (month_day_year, "%b %d %Y")}


def best(repeat: int, run) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def column(rng: random.Random, rows: int, makers) -> list:
    # A pool of distinct values repeated: generating 10M in Python is slow.
    pool = [rng.choice(makers)(rng) for _ in range(min(rows, 200_000))]
    return [pool[i % len(pool)] for i in range(rows)]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-map", action="store_true", help="leave out Series.map(parse), the slowest")
    args = parser.parse_args()
    rng = random.Random(19)
    print(f"{args.rows:,} values, best of {args.repeat}; ratio = time / vesk on the Polars Series\n")
    print(f"| numbers as | vesk.numbers (Polars) | vesk.numbers (pyarrow) | Series.map(parse) | Polars replace_all + cast | Polars cast of plain numbers |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, makers in NUMBER_FORMS.items():
        pairs = column(rng, args.rows, makers)
        texts = [text for text, _ in pairs]
        plain = [value for _, value in pairs]
        del pairs
        arrow = pa.array(texts, pa.large_string())
        series = pl.Series("x", arrow)
        plain_series = pl.Series("x", plain)
        pandas_series = pd.Series(texts, dtype=object) if not args.skip_map else None
        del texts, plain
        ours = best(args.repeat, lambda: vesk.numbers(series))
        ours_arrow = best(args.repeat, lambda: vesk.numbers(arrow))
        mapped = best(1, lambda: pandas_series.map(parse)) if pandas_series is not None else float("nan")
        expression = best(
            args.repeat,
            lambda: series.str.replace_all(r"[^0-9.eE+-]", "").cast(pl.Float64, strict=False),
        )
        cast = best(args.repeat, lambda: plain_series.cast(pl.Float64))
        cells = [ours, ours_arrow, mapped, expression, cast]
        print(f"| `{name}` | " + " | ".join(f"{t:.3f} s ({t / ours:.2f}x)" for t in cells) + " |", flush=True)
    print()
    print("| dates as | vesk.dates (Polars) | vesk.dates (pyarrow) | Polars str.to_datetime(format) |")
    print("|---|---:|---:|---:|")
    for name, (maker, date_format) in DATE_FORMS.items():
        pool = [maker(rng) for _ in range(min(args.rows, 200_000))]
        arrow = pa.array([pool[i % len(pool)] for i in range(args.rows)], pa.large_string())
        series = pl.Series("x", arrow)
        ours = best(args.repeat, lambda: vesk.dates(series))
        ours_arrow = best(args.repeat, lambda: vesk.dates(arrow))
        polars = best(args.repeat, lambda: series.str.to_datetime(date_format, time_unit="us"))
        cells = [ours, ours_arrow, polars]
        print(f"| `{name}` | " + " | ".join(f"{t:.3f} s ({t / ours:.2f}x)" for t in cells) + " |", flush=True)
    print()
    print("| numbers from 1,000 categories | vesk.numbers (Categorical) | vesk.numbers (String) | Polars cast(String) + replace_all + cast |")
    print("|---|---:|---:|---:|")
    pool = [rng.choice(NUMBER_FORMS["mixed"])(rng)[0] for _ in range(1000)]
    strings = pl.Series("x", [pool[rng.randrange(len(pool))] for _ in range(args.rows)])
    categories = strings.cast(pl.Categorical)
    ours = best(args.repeat, lambda: vesk.numbers(categories))
    plain_strings = best(args.repeat, lambda: vesk.numbers(strings))
    expression = best(
        args.repeat,
        lambda: categories.cast(pl.String).str.replace_all(r"[^0-9.eE+-]", "").cast(pl.Float64, strict=False),
    )
    cells = [ours, plain_strings, expression]
    print("| mixed | " + " | ".join(f"{t:.3f} s ({t / ours:.2f}x)" for t in cells) + " |", flush=True)


if __name__ == "__main__":
    main()
