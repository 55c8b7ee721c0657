"""`vesk sort` against its peers on the same generated files, in one run.

    bench/tool/setup.sh && bench/tool/.venv/bin/python bench/tool/bench_tool.py

Generates sales files of 200,000 and 2,000,000 rows (CSV and JSON Lines, see
make_sales.py; `--rows 2000000,20000000` for the large ones, 1.6 GB and
2.8 GB) in build/bench-tool/ (kept for the next run; `--data DIR` elsewhere),
runs every tool on each task a few times, and reports the best wall time and
the peak memory (maximum resident set size of the process tree's largest
process) of each, with its ratio to `vesk sort`. Whether a tool's output has
the same bytes as vesk's is shown too. Every tool is pinned to the same cores
(`--cores 0-3`, with taskset) and told to use that many threads, and again
one thread; the thread-scaling table gives each tool's one-thread time over
its time on all the cores. Writes bench/results/tool.md, tool.json and
tool.png.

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
from typing import Callable

HERE = Path(__file__).resolve().parent
RESULTS = HERE.parent / "results"
VENV_BIN = Path(sys.executable).parent
GNU_TIME = "/usr/bin/time"

# revenue "$1,234.56" (or empty) as a number, in each peer's language.
DUCK_REVENUE = "TRY_CAST(replace(replace(revenue, '$', ''), ',', '') AS DOUBLE)"
DUCK_UNITS = "CAST(replace(CAST(units AS VARCHAR), ',', '') AS BIGINT)"
# The same parses in ClickHouse's SQL (chdb) and DataFusion's.
CH_REVENUE = "toFloat64OrNull(replaceRegexpAll(revenue, '[$,]', ''))"
CH_UNITS = "toInt64OrNull(replaceAll(toString(units), ',', ''))"
DF_REVENUE = "TRY_CAST(regexp_replace(revenue, '[$,]', '', 'g') AS DOUBLE)"
DF_UNITS = "TRY_CAST(regexp_replace(CAST(units AS VARCHAR), ',', '', 'g') AS BIGINT)"
ORDERS = {
    "-revenue,name": {
        "duck_order": f"{DUCK_REVENUE} DESC NULLS LAST, name",
        "ch_order": f"{CH_REVENUE} DESC NULLS LAST, name",
        "df_order": f"{DF_REVENUE} DESC NULLS LAST, name",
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
        "ch_order": f"region, {CH_UNITS} DESC",
        "df_order": f"region, {DF_UNITS} DESC",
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
    "name": {
        "duck_order": "name",
        "ch_order": "name",
        "df_order": "name",
        "polars": "pl.col('name')",
        "polars_by": ("name",),
        "polars_desc": (False,),
        "pandas": "df['name']",
        "pandas_by": ["name"],
        "pandas_asc": [True],
        "mlr": ["sort", "-f", "name"],
        "gnu": ["-t,", "-k1,1"],
        "csvsort": ["-c", "name"],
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

CHDB_SCRIPT = """
import sys, chdb
path, fmt, out, threads = sys.argv[1:5]
source = f"file('{{path}}', CSVWithNames, 'name String, region String, units String, revenue String, date String, notes String')" if fmt == 'csv' else f"file('{{path}}', JSONEachRow, 'name String, region String, units Int64, revenue Nullable(String), date String, notes String')"
out_format = "CSVWithNames" if fmt == 'csv' else "JSONEachRow"
chdb.query(f"INSERT INTO FUNCTION file('{{out}}', {{out_format}}) SELECT * FROM {{source}} ORDER BY {order} "
           f"SETTINGS max_threads = {{threads}}, engine_file_truncate_on_insert = 1", "CSV")
"""

DATAFUSION_SCRIPT = """
import sys, datafusion
path, fmt, out, threads = sys.argv[1:5]
config = datafusion.SessionConfig().with_target_partitions(int(threads))
ctx = datafusion.SessionContext(config)
if fmt == 'csv':
    import pyarrow as pa
    schema = pa.schema([(c, pa.string()) for c in ('name', 'region', 'units', 'revenue', 'date', 'notes')])
    ctx.register_csv('t', path, schema=schema, has_header=True)
else:
    ctx.register_json('t', path, file_extension='.jsonl')
df = ctx.sql("SELECT * FROM t ORDER BY {order}")
df.write_csv(out, with_header=True) if fmt == 'csv' else df.write_json(out)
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


def tools(order: str, fmt: str, path: Path, out: Path, rows: int, threads: int,
          options: argparse.Namespace) -> dict[str, tuple[list[str], dict[str, str], bool]]:
    """name → (command, extra environment, writes to standard output).

    Each multi-threaded tool comes twice: on `threads` threads, and on one
    (", 1 thread"), the latter only up to --one-thread-rows rows.
    """
    py = str(VENV_BIN / "python")
    vesk = str(VENV_BIN / "vesk")
    s = ORDERS[order]
    small = rows <= 200_000
    one_thread = rows <= options.one_thread_rows
    found: dict[str, tuple[list[str], dict[str, str], bool]] = {}

    def both(name: str, command: Callable[[int], list[str]], env: Callable[[int], dict[str, str]],
             to_stdout: bool) -> None:
        found[name] = (command(threads), env(threads), to_stdout)
        if one_thread:
            found[f"{name}, 1 thread"] = (command(1), env(1), to_stdout)

    no_env = lambda n: {}  # noqa: E731
    both("vesk sort", lambda n: [vesk, "sort", str(path), "--by", order, "--threads", str(n)], no_env, True)
    if rows <= options.slow_rows:
        found["vesk sort (Python path, as before)"] = (
            [vesk, "sort", str(path), "--by", order], {"VESK_ENGINE": "python"}, True)
    peers = {
        "duckdb": ("DuckDB", DUCK_SCRIPT.format(order=s["duck_order"])),
        "chdb": ("chdb", CHDB_SCRIPT.format(order=s["ch_order"])),
        "datafusion": ("DataFusion", DATAFUSION_SCRIPT.format(order=s["df_order"])),
    }
    for module, (name, script) in peers.items():
        if importable(module):
            both(name, lambda n, script=script: [py, "-c", script, str(path), fmt, str(out), str(n)], no_env, False)
    if importable("polars"):
        script = POLARS_SCRIPT.format(key=s["polars"], by=s["polars_by"], desc=s["polars_desc"])
        both("Polars", lambda n: [py, "-c", script, str(path), fmt, str(out)],
             lambda n: {"POLARS_MAX_THREADS": str(n)}, False)
    if importable("pandas") and rows <= options.slow_rows:
        script = PANDAS_SCRIPT.format(key=s["pandas"], by=s["pandas_by"], asc=s["pandas_asc"])
        found["pandas"] = ([py, "-c", script, str(path), fmt, str(out)], {}, False)
    if shutil.which("mlr") and fmt == "csv" and rows <= options.slow_rows:
        found["Miller"] = (["mlr", "--icsv", "--ocsv", *s["mlr"], str(path)], {}, True)
    if shutil.which("sort") and fmt == "csv":
        found["GNU sort (wrong order)"] = (
            ["sort", "-s", f"--parallel={threads}", *s["gnu"], str(path)], {"LC_ALL": "C"}, True)
    if (VENV_BIN / "csvsort").exists() and fmt == "csv" and small:
        found["csvsort"] = ([str(VENV_BIN / "csvsort"), *s["csvsort"], str(path)], {}, True)
    return found


def importable(module: str) -> bool:
    try:
        __import__(module)
    except ImportError:
        return False
    return True


def cpu_count(cores: str) -> int:
    """The number of CPUs in a taskset list such as "0-3" or "0,2,4"."""
    count = 0
    for part in cores.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def sales_files(rows: int, data: Path) -> Path:
    """OUT_PREFIX of the generated files of `rows` rows, made if missing."""
    prefix = data / f"sales{rows}"
    if not (Path(f"{prefix}.csv").exists() and Path(f"{prefix}.jsonl").exists()):
        data.mkdir(parents=True, exist_ok=True)
        partial = data / f"partial-sales{rows}"  # renamed once whole: an interrupted run starts over
        subprocess.run([sys.executable, str(HERE / "make_sales.py"), str(rows), str(partial)], check=True)
        for fmt in ("csv", "jsonl"):
            os.replace(f"{partial}.{fmt}", f"{prefix}.{fmt}")
    return prefix


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", default="200000,2000000")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--slow-repeat", type=int, default=1, help="runs of tools slower than 5 s")
    parser.add_argument("--cores", default="0-3", help="the CPUs every tool is pinned to (taskset -c)")
    parser.add_argument("--data", type=Path, default=HERE.parent.parent / "build" / "bench-tool",
                        help="where the generated inputs are kept")
    parser.add_argument("--formats", default="csv,jsonl")
    parser.add_argument("--orders", default=";".join(ORDERS), help="orders, separated by ';'")
    parser.add_argument("--one-thread-rows", type=int, default=20_000_000,
                        help="the one-thread runs only up to this many rows")
    parser.add_argument("--slow-rows", type=int, default=2_000_000,
                        help="pandas, Miller and the Python path only up to this many rows")
    parser.add_argument("--keep", action="store_true",
                        help="keep the other tasks' results of bench/results/tool.json in the tables")
    parser.add_argument("--forms-rows", help="for bench/tool/bench_forms.py, which bench/run --tool runs next")
    options = parser.parse_args()
    orders = options.orders.split(";")
    threads = cpu_count(options.cores)
    pin = ["taskset", "-c", options.cores] if shutil.which("taskset") else []
    work = Path(tempfile.mkdtemp(prefix="vesk-bench-"))
    results = []
    try:
        for rows in map(int, options.rows.split(",")):
            prefix = sales_files(rows, options.data)
            for fmt in options.formats.split(","):
                path = Path(f"{prefix}.{fmt}")
                for order in orders:
                    out = work / f"out.{fmt}"
                    reference = None
                    for name, (command, extra, to_stdout) in tools(order, fmt, path, out, rows, threads,
                                                                   options).items():
                        env = {**os.environ, **extra}
                        runs = []
                        load = os.getloadavg()[0]
                        for attempt in range(options.repeat):
                            out.unlink(missing_ok=True)
                            runs.append(measure([*pin, *command], out, env, to_stdout))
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
                               "input_mib": path.stat().st_size / 2**20, "threads": threads,
                               "cores": options.cores, "load": load}
                        results.append(row)
                        print(f"{rows:>9} {fmt:5} {order:14} {name:36} {wall:8.2f} s {peak / 1024:8.0f} MiB"
                              f"  status {status}  same bytes: {same}  load {load:.1f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    RESULTS.mkdir(exist_ok=True)
    if options.keep and (RESULTS / "tool.json").exists():
        measured = {(r["rows"], r["format"], r["by"]) for r in results}
        kept = json.loads((RESULTS / "tool.json").read_text())
        results = [r for r in kept if (r["rows"], r["format"], r["by"]) not in measured] + results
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
    lines += scaling_table(results)
    (RESULTS / "tool.md").write_text("\n".join(lines) + "\n")


def scaling_table(results: list[dict]) -> list[str]:
    """Each tool's time on one thread over its time on all the pinned cores."""
    pairs = {}
    for r in results:
        if r["tool"].endswith(", 1 thread") and r["status"] == 0:
            pairs[(r["rows"], r["format"], r["by"], r["tool"].removesuffix(", 1 thread"))] = r["seconds"]
    names = sorted({key[3] for key in pairs}, key=lambda n: (not n.startswith("vesk"), n))
    if not names:
        return []
    threads = results[0].get("threads", "all")
    lines = [f"\n**Thread scaling: one thread's time over {threads} threads' (same cores)**\n",
             "| rows, format, order | " + " | ".join(names) + " |", "|---|" + "---:|" * len(names)]
    for key in sorted({key[:3] for key in pairs}):
        cells = []
        for name in names:
            many = next((r["seconds"] for r in results if (r["rows"], r["format"], r["by"], r["tool"]) == (*key, name)
                         and r["status"] == 0), None)
            one = pairs.get((*key, name))
            cells.append(f"{one / many:.2f}x" if one and many else "-")
        lines.append(f"| {key[0]:,} {key[1]} `{key[2]}` | " + " | ".join(cells) + " |")
    return lines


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
