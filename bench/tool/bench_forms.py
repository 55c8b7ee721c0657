"""Sorting by a column written in a human form: `vesk sort` against DuckDB and
Polars doing the parse a user would write for that form.

The file is the one of bench/bench_reading_forms.py (one column per form:
``plain`` 12345, ``exponent`` 1.5e+05, ``unit`` 762 mi, ``euro`` €1,234.50,
``code`` USD 12, ``percent`` 12.5%, ``month`` Jan 5 2024, ``timestamp``
2024-01-05T10:30:00+01:00, ``dmy`` 05/01/2024). Each tool reads every field
as text, parses the sort column, sorts by it and writes CSV to a file; each
is pinned to the same CPUs and told to use that many threads, then one.
Round by round, best of ``--repeat``. The table gives each time, vesk's time
over the plain column's (target: at most 1.3), and vesk's time over the
faster peer's (target: below 1).

    bench/run --tool                                  # with the tool table
    bench/tool/.venv/bin/python bench/tool/bench_forms.py --forms-rows 200000
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from bench_reading_forms import FORMS, generate  # noqa: E402

# The parse of each form, as a DuckDB expression and as a Polars one.
PARSES = {
    "plain": ("CAST(plain AS DOUBLE)", "pl.col('plain').cast(pl.Float64)"),
    "exponent": ("CAST(exponent AS DOUBLE)", "pl.col('exponent').cast(pl.Float64)"),
    "unit": ("CAST(replace(replace(unit, ' mi', ''), ',', '') AS DOUBLE)",
             "pl.col('unit').str.replace_all(',', '').str.strip_suffix(' mi').cast(pl.Float64)"),
    "euro": ("CAST(replace(replace(euro, '€', ''), ',', '') AS DOUBLE)",
             "pl.col('euro').str.replace_all('[€,]', '').cast(pl.Float64)"),
    "code": ("CAST(replace(code, 'USD ', '') AS DOUBLE)",
             "pl.col('code').str.strip_prefix('USD ').cast(pl.Float64)"),
    "percent": ("CAST(rtrim(percent, '%') AS DOUBLE)",
                "pl.col('percent').str.strip_suffix('%').cast(pl.Float64)"),
    "month": ("strptime(month, '%b %d %Y')", "pl.col('month').str.to_datetime('%b %d %Y')"),
    "timestamp": ("CAST(timestamp AS TIMESTAMPTZ)",
                  "pl.col('timestamp').str.to_datetime('%Y-%m-%dT%H:%M:%S%#z', time_zone='UTC')"),
    "dmy": ("strptime(dmy, '%d/%m/%Y')", "pl.col('dmy').str.to_datetime('%d/%m/%Y')"),
}

DUCK = """
import sys, duckdb
path, out, threads, key = sys.argv[1:5]
con = duckdb.connect()
con.execute(f"SET threads = {threads}")
con.execute(f"COPY (SELECT * FROM read_csv('{path}', all_varchar=true) ORDER BY {key}) TO '{out}' (HEADER)")
"""

POLARS = """
import sys, polars as pl
path, out, threads, key = sys.argv[1:5]
df = pl.read_csv(path, infer_schema=False)
df.sort(eval(key), maintain_order=True).write_csv(out)
"""


def run_time(command: list[str], env: dict[str, str] | None = None) -> float:
    began = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True, env=env)
    return time.perf_counter() - began


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--forms-rows", type=int, default=2_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cores", default="0-3", help="the CPUs every tool is pinned to (taskset -c)")
    parser.add_argument("--vesk", default=str(Path(sys.executable).with_name("vesk")))
    options, _ = parser.parse_known_args()
    pin = ["taskset", "-c", options.cores]
    threads = len(os.sched_getaffinity(0)) if options.cores == "all" else _count(options.cores)
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "forms.csv"
        out = Path(directory) / "out.csv"
        generate(path, options.forms_rows)
        print(f"\n**Sorting by a column in each form: {options.forms_rows:,} rows "
              f"({path.stat().st_size / 1e6:.0f} MB), CPUs {options.cores}, best of {options.repeat}**\n")
        for n in (threads, 1):
            best: dict[tuple[str, str], float] = {}
            for _ in range(options.repeat):
                for name, extra in FORMS:
                    duck, polars = PARSES[name]
                    runs = {
                        "vesk": ([*pin, options.vesk, "sort", str(path), "--by", name, "--threads", str(n),
                                  *extra, "-o", str(out)], None),
                        "DuckDB": ([*pin, sys.executable, "-c", DUCK, str(path), str(out), str(n), duck], None),
                        "Polars": ([*pin, sys.executable, "-c", POLARS, str(path), str(out), str(n), polars],
                                   {**os.environ, "POLARS_MAX_THREADS": str(n)}),
                    }
                    for tool, (command, env) in runs.items():
                        seconds = run_time(command, env)
                        best[name, tool] = min(best.get((name, tool), float("inf")), seconds)
            plain = best["plain", "vesk"]
            print(f"{n} thread{'s' if n > 1 else ''}:\n")
            print("| --by | vesk | DuckDB | Polars | vesk / plain (<= 1.3) | vesk / best peer (< 1) |")
            print("|---|---:|---:|---:|---:|---:|")
            for name, _ in FORMS:
                ours, duck, polars = best[name, "vesk"], best[name, "DuckDB"], best[name, "Polars"]
                ratio, lead = ours / plain, ours / min(duck, polars)
                print(f"| {name} | {ours:.2f} s | {duck:.2f} s | {polars:.2f} s | {ratio:.2f} "
                      f"{'met' if ratio <= 1.3 else 'MISSED'} | {lead:.2f} {'met' if lead < 1 else 'MISSED'} |")
            print()


def _count(cores: str) -> int:
    total = 0
    for part in cores.split(","):
        low, _, high = part.partition("-")
        total += int(high or low) - int(low) + 1
    return total


if __name__ == "__main__":
    main()
