"""`vesk sort --limit` and compressed input, each against what a user would run instead.

On the generated sales CSV of the tool benchmark (``bench/tool/make_sales.py``,
2,000,000 rows by default), side by side in one run, best of ``--repeat``:

- ``vesk sort big.csv --by -revenue,name --limit 100`` against the full sort
  of the same file (what ``| head -101`` would have to wait for); the target
  is a third of its time;
- ``vesk sort big.csv.gz ...`` against ``zcat big.csv.gz | vesk sort ...``;
  the target is at most 1.5 times its time.

Every command writes to a file in the same temporary folder.

    python bench/bench_sort_habits.py                 # about a minute
    python bench/bench_sort_habits.py --rows 200000 --repeat 1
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
    options = parser.parse_args()
    vesk = [sys.executable, "-m", "vesk", "sort"]
    with tempfile.TemporaryDirectory(prefix="vesk-bench-") as folder:
        base = Path(folder)
        subprocess.run([sys.executable, HERE / "tool" / "make_sales.py", str(options.rows), base / "sales"], check=True)
        plain = base / "sales.csv"
        packed = base / "sales.csv.gz"
        with plain.open("rb") as source, gzip.open(packed, "wb", compresslevel=6) as target:
            shutil.copyfileobj(source, target)
        out = base / "out.csv"
        rows = []
        full = best_time([*vesk, plain, *SORT, "-o", out], options.repeat)
        top = best_time([*vesk, plain, *SORT, "--limit", "100", "-o", out], options.repeat)
        rows.append(("--limit 100 / full sort", top, full))
        zcat = f"zcat {packed} | {' '.join(map(str, vesk))} {' '.join(SORT)} -o {out}"
        piped = best_time(zcat, options.repeat)
        direct = best_time([*vesk, packed, *SORT, "-o", out], options.repeat)
        rows.append(("sales.csv.gz / zcat | vesk sort", direct, piped))
    print(f"{options.rows:,} rows, best of {options.repeat}, `vesk sort --by -revenue,name`")
    print("| comparison | vesk | baseline | ratio |")
    print("|---|---:|---:|---:|")
    for name, mine, baseline in rows:
        print(f"| {name} | {mine:.2f} s | {baseline:.2f} s | {mine / baseline:.2f} |")


if __name__ == "__main__":
    main()
