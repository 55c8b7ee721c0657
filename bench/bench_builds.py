"""Benchmark of the manylinux wheel against a build of the module by this
machine's own compiler: is the portable build as fast?

    python bench/bench_builds.py [--quick] [--wheel dist/vesk-...-manylinux...whl]

Makes two virtual environments of the running interpreter under
build/bench-builds/: "native", with the module built from this source tree by
`pip install .` (the machine's compiler and standard library), and
"manylinux", with the wheel that scripts/build-wheels made for this
interpreter (Zig's toolchain, glibc 2.17, libc++ linked in). Then it times the
workloads of bench_parse.py and bench_multikeysort.py in both, side by side:
each round runs every workload once in a fresh interpreter of each side, the
sides in alternating order, and the best round of each counts. It prints
manylinux time / native time per workload (below 1 means the manylinux build
is faster).
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import venv
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "bench-builds"

# Runs in each side's interpreter: times every workload (best of `repeat`
# runs of `number` calls) and prints {name: seconds per call}.
CHILD = r"""
import json, random, sys, timeit
from _vesk import multikeysort, parse

n, repeat = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(20240601)

def grouped(digits):
    head = len(digits) % 3 or 3
    return ",".join([digits[:head]] + [digits[i:i + 3] for i in range(head, len(digits), 3)])

texts = {
    "parse: plain integers": [str(rng.randrange(10**9)) for _ in range(1000)],
    "parse: plain decimals": ["%d.%02d" % (rng.randrange(10**6), rng.randrange(100)) for _ in range(1000)],
    "parse: human-formatted": ["$%s.%02d" % (grouped(str(rng.randrange(10**9))), rng.randrange(100))
                               if rng.random() < 0.8 else "(%s)" % grouped(str(rng.randrange(10**6)))
                               for _ in range(1000)],
    "parse: 25-digit decimals": ["%d.%d" % (rng.randrange(10**12), rng.randrange(10**12)) for _ in range(1000)],
    "parse: 10 kB text": [grouped("1234567890" * 800) + ".25"],
    "parse: 1 MB of grouped digits": [grouped("1234567890" * 75_000)],
    "parse: 1 MB of 0. and digits": ["0." + "1234567890" * 100_000],
}
cities = ["Oslo", "Lima", "Pune", "Kyiv", "Perth", "Quito", "Accra", "Hanoi"]
rows = [{"id": i, "age": rng.randrange(18, 90), "name": "".join(rng.choice("abcdefghij") for _ in range(8)),
         "score": rng.random() * 100, "city": rng.choice(cities)} for i in range(n)]
results = {}
for name, batch in texts.items():
    def run(batch=batch):
        for s in batch:
            parse(s)
    seconds = min(timeit.repeat(run, number=20, repeat=repeat)) / 20
    results[name] = seconds / len(batch)
for columns in (["-age", "name"], ["age"], ["city", "-score"]):
    seconds = min(timeit.repeat(lambda: multikeysort(rows, columns), number=1, repeat=repeat))
    results["multikeysort %s, %d rows" % (",".join(columns), n)] = seconds
print(json.dumps(results))
"""


def make_env(name: str, install: list[str]) -> Path:
    env = WORK / name
    python = env / "bin" / "python"
    if not python.exists():
        venv.create(env, with_pip=True)
    subprocess.run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check",
                    "--force-reinstall", "--no-deps", *install], check=True)
    return python


def default_wheel() -> Path:
    tag = "cp%d%d" % sys.version_info[:2]
    found = sorted((ROOT / "dist").glob(f"vesk-*-{tag}-{tag}-*manylinux*.whl"))
    if not found:
        sys.exit(f"no manylinux wheel for {tag} in dist/: run scripts/build-wheels first")
    return found[-1]


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer rows and rounds (under a minute)")
    parser.add_argument("--wheel", type=Path, help="the manylinux wheel (default: the one in dist/)")
    args = parser.parse_args(argv)
    wheel = args.wheel or default_wheel()
    rows, rounds, repeat = (20_000, 3, 3) if args.quick else (100_000, 5, 5)

    sides = {
        "native": make_env("native", [str(ROOT)]),
        "manylinux": make_env("manylinux", [str(wheel)]),
    }
    best: dict[str, dict[str, float]] = {side: {} for side in sides}
    for round_number in range(rounds):
        order = list(sides) if round_number % 2 == 0 else list(reversed(sides))
        for side in order:
            out = subprocess.run([sides[side], "-c", CHILD, str(rows), str(repeat)],
                                 check=True, capture_output=True, text=True, cwd=WORK).stdout
            for name, seconds in json.loads(out).items():
                best[side][name] = min(best[side].get(name, seconds), seconds)

    print(f"CPython {sys.version.split()[0]}; manylinux: {wheel.name}; "
          f"{rounds} rounds, best of {repeat} in each")
    print(f"| workload | native | manylinux | manylinux / native |")
    print("|---|---|---|---|")
    for name, native in best["native"].items():
        other = best["manylinux"][name]
        unit, scale = ("ns", 1e9) if native < 1e-6 else ("µs", 1e6) if native < 1e-3 else ("ms", 1e3)
        print(f"| {name} | {native * scale:,.1f} {unit} | {other * scale:,.1f} {unit} | {other / native:.2f} |")


if __name__ == "__main__":
    main()
