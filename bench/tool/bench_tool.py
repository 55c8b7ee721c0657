"""`vesk sort` against its peers on the same generated files, in one run.

    bench/tool/setup.sh && bench/tool/.venv/bin/python bench/tool/bench_tool.py

Generates sales files of 200,000 and 2,000,000 rows (CSV and JSON Lines, see
make_sales.py) in a temporary folder, runs every tool on each task a few
times, and reports the best wall time and the peak memory (maximum resident
set size of the process tree's largest process) of each, with its ratio to
`vesk sort`. Whether a tool's output has the same bytes as vesk's is shown
too. Writes bench/results/tool.md, tool.json and tool.png.

A peer that is not installed is skipped and listed as such.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
RESULTS = HERE.parent / "results"
VENV_BIN = Path(sys.executable).parent
GNU_TIME = "/usr/bin/time"

# revenue "$1,234.56" (or empty) as a number, in each peer's language.
DUCK_REVENUE = "TRY_CAST(replace(replace(revenue, '$', ''), ',', '') AS DOUBLE)"
DUCK_UNITS = "CAST(replace(CAST(units AS VARCHAR), ',', '') AS BIGINT)"
ORDERS = {
    "-revenue,name": {
        "duck_order": f"{DUCK_REVENUE} DESC NULLS LAST, name",
        "polars": "pl.col('revenue').str.replace_all(r'[$,]', '').cast(pl.Float64, strict=False)",
        "polars_by": ("_key", "name"),
        "polars_desc": (True, False),
        "pandas": "pd.to_numeric(df['revenue'].str.replace(r'[$,]', '', regex=True), errors='coerce')",
        "pandas_by": ["_key", "name"],
        "pandas_asc": [False, True],
        "mlr": ["put", '$_key = is_empty($revenue) ? -1 : float(gsub($revenue, "[$,]", ""))',
                "then", "sort", "-nr", "_key", "-f", "name", "then", "cut", "-x", "-f", "_key"],
        "gnu": ["-t,", "-k4,4r", "-k1,1"],
        "csvsort": ["-c", "revenue,name", "-r"],
    },
    "region,-units": {
        "duck_order": f"region, {DUCK_UNITS} DESC",
        "polars": "pl.col('units').cast(pl.Utf8).str.replace_all(',', '').cast(pl.Int64, strict=False)",
        "polars_by": ("region", "_key"),
        "polars_desc": (False, True),
        "pandas": "pd.to_numeric(df['units'].astype(str).str.replace(',', ''), errors='coerce')",
        "pandas_by": ["region", "_key"],
        "pandas_asc": [True, False],
        "mlr": ["put", '$_key = int(gsub($units, ",", ""))', "then", "sort", "-f", "region", "-nr", "_key",
                "then", "cut", "-x", "-f", "_key"],
        "gnu": ["-t,", "-k2,2", "-k3,3nr"],
        "csvsort": ["-c", "region,units"],
    },
}

POLARS_SCRIPT = """
import sys, polars as pl
path, fmt, out = sys.argv[1:4]
df = pl.read_csv(path, infer_schema=False) if fmt == 'csv' else pl.read_ndjson(path)
df = df.with_columns(({key}).alias('_key'))
df = df.sort(list({by}), descending=list({desc}), nulls_last=True, maintain_order=True).drop('_key')
df.write_csv(out) if fmt == 'csv' else df.write_ndjson(out)
"""

PANDAS_SCRIPT = """
import sys, pandas as pd
path, fmt, out = sys.argv[1:4]
if fmt == 'csv':
    df = pd.read_csv(path, dtype=str, keep_default_na=False)
else:
    df = pd.read_json(path, lines=True, dtype=False)
df['_key'] = {key}
df = df.sort_values({by}, ascending={asc}, kind='stable', na_position='last').drop(columns='_key')
df.to_csv(out, index=False) if fmt == 'csv' else df.to_json(out, orient='records', lines=True)
"""

DUCK_SCRIPT = """
import sys, duckdb
path, fmt, out, threads = sys.argv[1:5]
con = duckdb.connect()
if threads != 'all':
    con.execute(f"SET threads = {{threads}}")
source = f"read_csv('{{path}}', all_varchar=true)" if fmt == 'csv' else f"read_json('{{path}}')"
options = "(HEADER)" if fmt == 'csv' else "(FORMAT json)"
con.execute(f"COPY (SELECT * FROM {{source}} ORDER BY {order}) TO '{{out}}' {{options}}")
"""


def measure(command: list[str], out: Path, env: dict[str, str], stdout_file: bool) -> tuple[float, int, int]:
    """Wall seconds, peak resident kilobytes and exit status of one run.

    GNU time reads the peak: a child's own count would start from the
    benchmark's size, which a forked child inherits until it executes.
    """
    report = out.with_suffix(".time")
    start = time.perf_counter()
    with open(out, "wb") if stdout_file else open(os.devnull, "wb") as sink:
        status = subprocess.run(
            [GNU_TIME, "-o", str(report), "-f", "%M", *command], stdout=sink, stderr=subprocess.DEVNULL, env=env
        ).returncode
    wall = time.perf_counter() - start
    peak = int(report.read_text().split()[-1])
    return wall, peak, status


def digest(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def tools(order: str, fmt: str, path: Path, out: Path, small: bool) -> dict[str, tuple[list[str], dict[str, str], bool]]:
    """name → (command, extra environment, writes to standard output)."""
    py = str(VENV_BIN / "python")
    vesk = str(VENV_BIN / "vesk")
    s = ORDERS[order]
    found: dict[str, tuple[list[str], dict[str, str], bool]] = {
        "vesk sort": ([vesk, "sort", str(path), "--by", order], {}, True),
        "vesk sort --threads 1": ([vesk, "sort", str(path), "--by", order, "--threads", "1"], {}, True),
        "vesk sort (Python path, as before)": ([vesk, "sort", str(path), "--by", order], {"VESK_ENGINE": "python"}, True),
    }
    try:
        import duckdb  # noqa: F401

        script = DUCK_SCRIPT.format(order=s["duck_order"])
        found["DuckDB"] = ([py, "-c", script, str(path), fmt, str(out), "all"], {}, False)
        found["DuckDB, 1 thread"] = ([py, "-c", script, str(path), fmt, str(out), "1"], {}, False)
    except ImportError:
        pass
    try:
        import polars  # noqa: F401

        script = POLARS_SCRIPT.format(key=s["polars"], by=s["polars_by"], desc=s["polars_desc"])
        found["Polars"] = ([py, "-c", script, str(path), fmt, str(out)], {}, False)
    except ImportError:
        pass
    try:
        import pandas  # noqa: F401

        script = PANDAS_SCRIPT.format(key=s["pandas"], by=s["pandas_by"], asc=s["pandas_asc"])
        found["pandas"] = ([py, "-c", script, str(path), fmt, str(out)], {}, False)
    except ImportError:
        pass
    if shutil.which("mlr") and fmt == "csv":
        found["Miller"] = (["mlr", "--icsv", "--ocsv", *s["mlr"], str(path)], {}, True)
    if shutil.which("sort") and fmt == "csv":
        found["GNU sort (wrong order)"] = (["sort", "-s", *s["gnu"], str(path)], {"LC_ALL": "C"}, True)
    if (VENV_BIN / "csvsort").exists() and fmt == "csv" and small:
        found["csvsort"] = ([str(VENV_BIN / "csvsort"), *s["csvsort"], str(path)], {}, True)
    return found


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", default="200000,2000000")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--slow-repeat", type=int, default=1, help="runs of tools slower than 5 s")
    options = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="vesk-bench-"))
    results = []
    try:
        for rows in map(int, options.rows.split(",")):
            prefix = work / f"sales{rows}"
            subprocess.run([sys.executable, str(HERE / "make_sales.py"), str(rows), str(prefix)], check=True)
            for fmt in ("csv", "jsonl"):
                path = Path(f"{prefix}.{fmt}")
                for order in ORDERS:
                    out = work / f"out.{fmt}"
                    reference = None
                    for name, (command, extra, to_stdout) in tools(order, fmt, path, out, rows <= 200_000).items():
                        env = {**os.environ, **extra}
                        runs = []
                        for attempt in range(options.repeat):
                            out.unlink(missing_ok=True)
                            runs.append(measure(command, out, env, to_stdout))
                            if runs[-1][0] > 5 and attempt + 1 >= options.slow_repeat:
                                break
                        wall = min(r[0] for r in runs)
                        peak = max(r[1] for r in runs)
                        status = runs[-1][2]
                        same = None
                        if status == 0 and out.exists():
                            d = digest(out)
                            if name == "vesk sort":
                                reference = d
                            same = d == reference
                        row = {"rows": rows, "format": fmt, "by": order, "tool": name, "seconds": wall,
                               "peak_mib": peak / 1024, "status": status, "same_bytes": same,
                               "input_mib": path.stat().st_size / 2**20}
                        results.append(row)
                        print(f"{rows:>9} {fmt:5} {order:14} {name:36} {wall:8.2f} s {peak / 1024:8.0f} MiB"
                              f"  status {status}  same bytes: {same}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    RESULTS.mkdir(exist_ok=True)
    (RESULTS / "tool.json").write_text(json.dumps(results, indent=1))
    write_table(results)
    plot(results)


def write_table(results: list[dict]) -> None:
    lines = []
    for key in sorted({(r["rows"], r["format"], r["by"]) for r in results}):
        rows, fmt, order = key
        group = [r for r in results if (r["rows"], r["format"], r["by"]) == key]
        base = next(r for r in group if r["tool"] == "vesk sort")
        lines += [f"\n**{rows:,} rows, {fmt}, `--by {order}`** (input {group[0]['input_mib']:.0f} MiB)\n",
                  "| tool | wall time | × vesk | peak memory | same bytes as vesk |", "|---|---:|---:|---:|---|"]
        for r in sorted(group, key=lambda r: r["seconds"]):
            same = {True: "yes", False: "no", None: "-"}[r["same_bytes"]] if r["status"] == 0 else f"failed ({r['status']})"
            lines.append(f"| {r['tool']} | {r['seconds']:.2f} s | {r['seconds'] / base['seconds']:.1f} | "
                         f"{r['peak_mib']:.0f} MiB | {same} |")
    (RESULTS / "tool.md").write_text("\n".join(lines) + "\n")


def plot(results: list[dict]) -> None:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("no matplotlib: no plot")
        return
    keys = sorted({(r["rows"], r["format"], r["by"]) for r in results if r["rows"] >= 2_000_000})
    if not keys:
        return
    fig, axes = plt.subplots(len(keys), 2, figsize=(12, 2.6 * len(keys)), squeeze=False)
    for (rows, fmt, order), (time_axis, memory_axis) in zip(keys, axes):
        group = sorted((r for r in results if (r["rows"], r["format"], r["by"]) == (rows, fmt, order)),
                       key=lambda r: r["seconds"])
        names = [r["tool"] for r in group]
        colours = ["tab:green" if n.startswith("vesk sort") and "Python" not in n else "tab:gray" for n in names]
        time_axis.barh(names, [r["seconds"] for r in group], color=colours)
        time_axis.set_xscale("log")
        time_axis.set_title(f"{rows:,} rows {fmt} --by {order}: wall time (s)", fontsize=9)
        memory_axis.barh(names, [r["peak_mib"] for r in group], color=colours)
        memory_axis.set_title("peak memory (MiB)", fontsize=9)
        for axis in (time_axis, memory_axis):
            axis.tick_params(labelsize=8)
            axis.invert_yaxis()
    fig.tight_layout()
    fig.savefig(RESULTS / "tool.png", dpi=90)


if __name__ == "__main__":
    main()
