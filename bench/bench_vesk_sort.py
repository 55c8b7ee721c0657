"""Benchmark of the `vesk sort` command against the short script a user would write instead.

The input is a generated CSV (``id,name,city,amount,date``: amounts such as
"$999,948.13", cities city0 to city49, ISO dates), 2 million rows by default.
The baseline reads it with ``csv``, sorts the rows with ``sorted`` and a key
made by ``_vesk.parse`` (amounts) or the text itself (names, cities, ISO
dates), and writes them with ``csv.writer``: what a user would write without
the tool, without its reading rules, placeholders and checks. Both run as
separate processes, side by side, best of ``--repeat`` runs each.

    python bench/bench_vesk_sort.py            # 2,000,000 rows, about 3 minutes
    python bench/bench_vesk_sort.py --rows 200000 --repeat 1
"""

from __future__ import annotations

import argparse
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BASELINE = r"""
import csv, sys
from _vesk import parse
path, order = sys.argv[1], sys.argv[2]
with open(path, newline="") as handle:
    reader = csv.reader(handle)
    header = next(reader)
    rows = list(reader)
# Least significant column first: Python's sort is stable.
for piece in reversed(order.split(",")):
    descending = piece.startswith("-")
    index = header.index(piece.lstrip("-"))
    if piece.lstrip("-") == "amount":
        rows.sort(key=lambda row: parse(row[index]), reverse=descending)
    else:
        rows.sort(key=lambda row: row[index], reverse=descending)
writer = csv.writer(sys.stdout, lineterminator="\n")
writer.writerow(header)
writer.writerows(rows)
"""

SORTS = ["city,-amount", "-amount", "-date"]


def generate(path: Path, rows: int) -> None:
    chooser = random.Random(1)
    with path.open("w") as handle:
        handle.write("id,name,city,amount,date\n")
        for i in range(rows):
            name = "".join(chooser.choice("abcdefghij") for _ in range(8))
            amount = f"${chooser.randint(0, 10**6):,}.{chooser.randint(0, 99):02d}"
            date = f"20{chooser.randint(10, 24)}-{chooser.randint(1, 12):02d}-{chooser.randint(1, 28):02d}"
            handle.write(f'{i},{name},city{chooser.randint(0, 49)},"{amount}",{date}\n')


def best_time(command: list[str], repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "big.csv"
        generate(path, args.rows)
        size = path.stat().st_size / 1e6
        print(f"{args.rows:,} rows, {size:.0f} MB; best of {args.repeat}; CPython {sys.version.split()[0]}")
        print(f"{'--by':<16}{'vesk sort':>12}{'csv+sorted':>12}{'ratio':>8}")
        for order in SORTS:
            tool = best_time([sys.executable, "-m", "vesk", "sort", str(path), "--by", order], args.repeat)
            baseline = best_time([sys.executable, "-c", BASELINE, str(path), order], args.repeat)
            print(f"{order:<16}{tool:>11.2f}s{baseline:>11.2f}s{tool / baseline:>8.2f}")


if __name__ == "__main__":
    main()
