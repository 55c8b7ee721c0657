"""How much a sort by a column written in a human form costs, against the
sort of the same file by a plain-number column.

One generated CSV (2 million rows by default) holds one column per form:
``plain`` (12345), ``exponent`` (1.5e+05), ``unit`` (762 mi, 1,400 mi),
``euro`` (€1,234.50), ``code`` (USD 12), ``percent`` (12.5%), ``month``
(Jan 5 2024), ``timestamp`` (2024-01-05T10:30:00+01:00) and ``dmy``
(05/01/2024, sorted with --date-format %d/%m/%Y). ``vesk sort`` sorts the
file by each column, on 4 threads and on 1, side by side in one run, best
of ``--repeat`` rounds (every form once a round); each time is printed with
its ratio to the plain column's.

    python bench/bench_reading_forms.py                      # about 3 minutes
    python bench/bench_reading_forms.py --rows 200000 --repeat 1
    python bench/bench_reading_forms.py --python other/venv/bin/python   # another build
"""

from __future__ import annotations

import argparse
import datetime
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
FORMS = [
    ("plain", []),
    ("exponent", []),
    ("unit", []),
    ("euro", []),
    ("code", []),
    ("percent", []),
    ("month", []),
    ("timestamp", []),
    ("dmy", ["--date-format", "%d/%m/%Y"]),
]


def generate(path: Path, rows: int) -> None:
    rng = random.Random(17)
    start = datetime.datetime(2015, 1, 1)
    with path.open("w") as handle:
        handle.write("id," + ",".join(name for name, _ in FORMS) + "\n")
        for i in range(rows):
            day = start + datetime.timedelta(days=rng.randrange(3650))
            moment = day + datetime.timedelta(seconds=rng.randrange(86400))
            zone = rng.choice(["+01:00", "Z", "-05:00", "+05:30"])
            fields = [
                str(i),
                str(rng.randrange(10**6)),
                f"{rng.randrange(1, 10**4) / 10**rng.randrange(4):.1f}e+{rng.randrange(2, 7):02d}",
                f'"{rng.choice(range(10, 4000, 19)):,} mi"',
                f'"€{rng.randrange(10**6):,}.{rng.randrange(100):02d}"',
                f"USD {rng.randrange(10**5)}",
                f"{rng.randrange(1000) / 10}%",
                f'"{MONTHS[day.month - 1]} {day.day} {day.year}"',
                moment.strftime("%Y-%m-%dT%H:%M:%S") + zone,
                day.strftime("%d/%m/%Y"),
            ]
            handle.write(",".join(fields) + "\n")


def run_time(command: list[str]) -> float:
    began = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - began


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", default="4,1", help="comma-separated thread counts")
    parser.add_argument("--python", default=sys.executable, help="the interpreter whose vesk to run")
    parser.add_argument("--forms", default=",".join(name for name, _ in FORMS), help="the columns to sort by")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "forms.csv"
        generate(path, args.rows)
        size = path.stat().st_size / 1e6
        print(f"{args.rows:,} rows, {size:.0f} MB; best of {args.repeat}; {args.python}")
        for threads in args.threads.split(","):
            print(f"\n--threads {threads}")
            print(f"{'--by':<12}{'time':>9}{'/ plain':>9}")
            wanted = ["plain", *args.forms.split(",")]
            forms = [form for form in FORMS if form[0] in wanted]
            # Round by round, every form once a round: a machine whose load
            # drifts during the run weighs on every form alike.
            best = {name: float("inf") for name, _ in forms}
            for _ in range(args.repeat):
                for name, options in forms:
                    command = [args.python, "-m", "vesk", "sort", str(path), "--by", name, "--threads", threads]
                    best[name] = min(best[name], run_time([*command, *options]))
            for name, _ in forms:
                print(f"{name:<12}{best[name]:>8.2f}s{best[name] / best['plain']:>9.2f}")

if __name__ == "__main__":
    main()
