"""Comparisons per element: vesk::sort_handles against CPython's list.sort.

Counts __lt__ calls made by list.sort on objects that wrap integer keys, and
the comparator calls made by the native sort on the same keys (through
bench/sort_comparisons_driver.cpp, compiled here with g++). Also checks that
both sorts leave the same stable order.

    python3 bench/sort_comparisons.py [--seed 12345]
"""

import argparse
import os
import random
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DRIVER_SOURCE = ROOT / "bench" / "sort_comparisons_driver.cpp"
SORT_HEADER = ROOT / "src" / "dictsort" / "core" / "row_sort.hpp"
DRIVER = ROOT / "build" / "bench" / "sort_comparisons_driver"

SIZES = (1_000, 10_000, 100_000)


class Counted:
    __slots__ = ("key", "pos")
    calls = 0

    def __init__(self, key, pos):
        self.key = key
        self.pos = pos

    def __lt__(self, other):
        Counted.calls += 1
        return self.key < other.key


def build_driver():
    newest_source = max(DRIVER_SOURCE.stat().st_mtime, SORT_HEADER.stat().st_mtime)
    if DRIVER.exists() and DRIVER.stat().st_mtime >= newest_source:
        return
    DRIVER.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(
        ["g++", "-std=c++20", "-O2", f"-I{ROOT / 'src'}", str(DRIVER_SOURCE), "-o", str(DRIVER)],
        check=True,
    )


def python_sort(keys):
    items = [Counted(key, pos) for pos, key in enumerate(keys)]
    Counted.calls = 0
    items.sort()
    return Counted.calls, [item.pos for item in items]


def native_sort(keys):
    text = f"{len(keys)}\n" + " ".join(map(str, keys)) + "\n"
    run = subprocess.run([str(DRIVER)], input=text, capture_output=True, text=True, check=True)
    out = run.stdout
    count_line, order_line = out.split("\n", 1)
    return int(count_line), [int(pos) for pos in order_line.split()]


def datasets(n, rng):
    permutation = list(range(n))
    rng.shuffle(permutation)
    yield "random permutation", permutation
    yield "random, 10 distinct", [rng.randrange(10) for _ in range(n)]
    yield "sorted", list(range(n))
    yield "reversed", list(range(n, 0, -1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=12345)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    build_driver()

    print(f"Python {sys.version.split()[0]}, seed {args.seed}")
    print()
    print("| data | n | list.sort | per element | sort_handles | per element | ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    all_same = True
    for n in SIZES:
        for name, keys in datasets(n, rng):
            py_count, py_order = python_sort(keys)
            native_count, native_order = native_sort(keys)
            all_same &= py_order == native_order
            print(
                f"| {name} | {n:,} | {py_count:,} | {py_count / n:.3f} "
                f"| {native_count:,} | {native_count / n:.3f} | {native_count / py_count:.4f} |"
            )
    print()
    print("same order as list.sort on every data set:", "yes" if all_same else "NO")
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
