"""`vesk sort --limit` and compressed input, each against what a user would run instead.

On the generated sales CSV of the tool benchmark (``bench/tool/make_sales.py``,
2,000,000 rows by default), side by side in one run, best of ``--repeat``:

- ``vesk sort big.csv --by -revenue,name --limit 100`` against the full sort
  of the same file, both with ``-o`` (written beside, synced, renamed) and
  both to standard output, and against ``vesk sort ... | head -101`` (what a
  user of ``sort`` would run); the target is a third of the full sort's time;
- ``vesk sort big.csv.gz ...`` against ``zcat big.csv.gz | vesk sort ...``;
  the target is at most 1.5 times its time;
- with ``--modes`` instead: ``-f`` and ``-V`` (by ``name``, texts such as
  ``Acme Corp 1234``) and ``--decimal-comma`` (by ``-price``, the revenue
  written ``1.234,56 €``, in a file of name and price made from the same
  rows) against the same command on the Python engine (``VESK_ENGINE=python``,
  what every one of them ran on before the native engine read them), and
  ``-f`` and ``-V`` against the plain sort by ``name``. The native commands run
  in turn, round after round; the Python engine's time is best of one.

Every command writes to a file in the same temporary folder. Pin it to some
cores to compare runs on a busy machine:

    python bench/bench_sort_habits.py                 # about a minute
    python bench/bench_sort_habits.py --rows 200000 --repeat 1
    python bench/bench_sort_habits.py --modes      # a few minutes: the Python engine is slow
    taskset -c 0-3 python bench/bench_sort_habits.py --no-compressed
"""

from __future__ import annotations

import argparse
import csv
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
    parser.add_argument("--modes", action="store_true", help="-f, -V and --decimal-comma against the Python engine")
    options = parser.parse_args()
    if options.modes:
        return _modes(options)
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


def _comma_file(sales: Path, target: Path) -> None:
    """name and price, the revenue of the sales file written with a decimal comma."""
    swap = str.maketrans({",": ".", ".": ","})
    with sales.open(newline="") as source, target.open("w", newline="") as out:
        out.write("name,price\n")
        for record in csv.DictReader(source):
            revenue = record["revenue"].lstrip("$").translate(swap)
            out.write(f'{record["name"]},"{revenue} €"\n' if revenue else f'{record["name"]},\n')


def _modes(options: argparse.Namespace) -> None:
    vesk = [sys.executable, "-m", "vesk", "sort"]
    with tempfile.TemporaryDirectory(prefix="vesk-bench-") as folder:
        base = Path(folder)
        subprocess.run([sys.executable, HERE / "tool" / "make_sales.py", str(options.rows), base / "sales"], check=True)
        plain = base / "sales.csv"
        commas = base / "commas.csv"
        _comma_file(plain, commas)
        out = base / "out.csv"
        cases = [
            ("--by name -f", plain, ["--by", "name", "-f"]),
            ("--by name -V", plain, ["--by", "name", "-V"]),
            ("--by name -f -V", plain, ["--by", "name", "-f", "-V"]),
            ("--by -price --decimal-comma", commas, ["--by", "-price", "--decimal-comma"]),
            ("--by name", plain, ["--by", "name"]),
        ]
        commands = {name: " ".join(map(str, [*vesk, path, *sort, "-o", out])) for name, path, sort in cases}
        # The native commands in turn, round after round, so that a change of
        # the machine's load falls on all of them alike.
        native: dict[str, float] = {}
        for _ in range(options.repeat):
            for name, command in commands.items():
                native[name] = min(native.get(name, float("inf")), best_time(command, 1))
        rows = [
            (f"{name} / the Python engine", native[name], best_time(f"VESK_ENGINE=python {command}", 1))
            for name, command in list(commands.items())[:-1]
        ]
        rows += [(f"{name} / --by name", native[name], native["--by name"]) for name in list(commands)[:3]]
    _print(options, rows, "vesk sort")


def _print(options: argparse.Namespace, rows: list[tuple[str, float, float]],
           command: str = "vesk sort --by -revenue,name") -> None:
    print(f"{options.rows:,} rows, best of {options.repeat}, `{command}`")
    print("| comparison | vesk | baseline | ratio |")
    print("|---|---:|---:|---:|")
    for name, mine, baseline in rows:
        print(f"| {name} | {mine:.2f} s | {baseline:.2f} s | {mine / baseline:.2f} |")


if __name__ == "__main__":
    main()
