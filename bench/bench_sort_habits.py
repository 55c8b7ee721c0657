"""`vesk sort --limit` and compressed input, each against what a user would run instead.

On the generated sales CSV of the tool benchmark (``bench/tool/make_sales.py``,
2,000,000 rows by default), side by side in one run, best of ``--repeat``:

- ``vesk sort big.csv --by -revenue,name --limit 100`` against the full sort
  of the same file, both with ``-o`` (written beside, synced, renamed) and
  both to standard output, and against ``vesk sort ... | head -101`` (what a
  user of ``sort`` would run); the target is a third of the full sort's time;
- ``vesk sort big.csv.gz ...`` against ``zcat big.csv.gz | vesk sort ...``;
  the target is at most 1.5 times its time.

Every command writes to a file in the same temporary folder. Pin it to some
cores to compare runs on a busy machine:

    python bench/bench_sort_habits.py                 # about a minute
    python bench/bench_sort_habits.py --rows 200000 --repeat 1
    taskset -c 0-3 python bench/bench_sort_habits.py --no-compressed
"""

from __future__ import annotations

import argparse
import gzip
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SORT = ["--by", "-revenue,name"]


def best_time(command: list[str] | str, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(command, check=True, shell=isinstance(command, str))
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-compressed", action="store_true", help="leave out the .csv.gz comparison")
    options = parser.parse_args()
    vesk = [sys.executable, "-m", "vesk", "sort"]
    with tempfile.TemporaryDirectory(prefix="vesk-bench-") as folder:
        base = Path(folder)
        subprocess.run([sys.executable, HERE / "tool" / "make_sales.py", str(options.rows), base / "sales"], check=True)
        plain = base / "sales.csv"
        packed = base / "sales.csv.gz"
        out = base / "out.csv"
        rows = []
        full = best_time([*vesk, plain, *SORT, "-o", out], options.repeat)
        top = best_time([*vesk, plain, *SORT, "--limit", "100", "-o", out], options.repeat)
        rows.append(("--limit 100 / full sort, -o", top, full))
        command = f"{' '.join(map(str, vesk))} {plain} {' '.join(SORT)}"
        full = best_time(f"{command} > {out}", options.repeat)
        top = best_time(f"{command} --limit 100 > {out}", options.repeat)
        rows.append(("--limit 100 / full sort, to stdout", top, full))
        headed = best_time(f"{command} | head -101 > {out}", options.repeat)
        rows.append(("--limit 100 / vesk sort \\| head -101", top, headed))
        if options.no_compressed:
            return _print(options, rows)
        with plain.open("rb") as source, gzip.open(packed, "wb", compresslevel=6) as target:
            shutil.copyfileobj(source, target)
        zcat = f"zcat {packed} | {' '.join(map(str, vesk))} {' '.join(SORT)} -o {out}"
        piped = best_time(zcat, options.repeat)
        direct = best_time([*vesk, packed, *SORT, "-o", out], options.repeat)
        rows.append(("sales.csv.gz / zcat | vesk sort", direct, piped))
    _print(options, rows)


def _print(options: argparse.Namespace, rows: list[tuple[str, float, float]]) -> None:
    print(f"{options.rows:,} rows, best of {options.repeat}, `vesk sort --by -revenue,name`")
    print("| comparison | vesk | baseline | ratio |")
    print("|---|---:|---:|---:|")
    for name, mine, baseline in rows:
        print(f"| {name} | {mine:.2f} s | {baseline:.2f} s | {mine / baseline:.2f} |")


if __name__ == "__main__":
    main()
