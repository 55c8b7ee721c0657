"""Thread scaling of `vesk sort`, stage by stage: one thread against N.

Each run is a separate `vesk sort` process pinned to the same CPUs; the
stages are stamped as the native pipeline tells them ("scanning", "reading",
"sorting", "writing", "done"), and the process's start-up (interpreter,
import, options, the input's mapping and size check) is the time before
"scanning". Runs of 1 and N threads are interleaved, best of ``--repeat``
per stage and in total.

    python bench/bench_sort_stages.py FILE [--by -revenue,name] [--threads 4] [--cores 2-5]
        [--repeat 5] [--output FILE]

``--output`` is the file `vesk sort -o` writes (default: a temporary file,
removed after each run); the bytes of every run are checked to be the same.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

# Run in each child: the pipeline's stages stamped with a monotonic clock.
CHILD = r"""
import json, sys, time
stamps = [("python", time.time())]
from vesk import cli, native
inner = native.sort_to_stdout
def stamped(args, columns, modes, on_stage, out=None):
    def told(stage, count):
        if stage != "advanced":
            stamps.append((stage, time.time()))
        on_stage(stage, count)
    return inner(args, columns, modes, told, out)
native.sort_to_stdout = stamped
status = cli.main(sys.argv[2:])
stamps.append(("exit", time.time()))
with open(sys.argv[1], "w") as out:
    json.dump(stamps, out)
sys.exit(status)
"""

STAGES = ["start-up", "scanning", "reading", "sorting", "writing", "done", "exit"]


def run_once(file: str, by: str, threads: int, cores: str, output: str,
             path: str | None) -> dict[str, float]:
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as stamps_file:
        stamps_path = stamps_file.name
    begin = time.time()
    command = ["taskset", "-c", cores, sys.executable, "-c", CHILD, stamps_path,
               "sort", file, "--by", by, "--threads", str(threads), "-o", output]
    env = dict(os.environ)
    if path:
        env["PYTHONPATH"] = path
    subprocess.run(command, check=True, env=env)
    end = time.time()
    with open(stamps_path) as handle:
        stamps = json.load(handle)
    os.unlink(stamps_path)
    times = dict(stamps)
    names = [name for name, _ in stamps]
    result = {"total": end - begin}
    # Start-up: the process's start to the first stage the pipeline tells
    # (the interpreter, imports, options, opening and mapping the input,
    # counting its lines for the memory estimate); after "done", the output
    # closed and renamed into place; "exit", the interpreter's ending.
    result["start-up"] = times["scanning"] - begin
    for stage, following in zip(names[1:], names[2:]):
        if stage in STAGES:
            result[stage] = times[following] - times[stage]
    result["exit"] = end - times["exit"]
    return result


def digest(path: str) -> str:
    hashed = hashlib.sha256()
    with open(path, "rb") as handle:
        while chunk := handle.read(1 << 20):
            hashed.update(chunk)
    return hashed.hexdigest()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--by", default="-revenue,name")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--cores", default="2-5")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--output")
    parser.add_argument("--before", metavar="PATH",
                        help="also run the vesk found on PATH (PYTHONPATH), interleaved: "
                        "before and after")
    args = parser.parse_args()
    output = args.output or tempfile.mktemp(suffix=".out")
    print("load:", open("/proc/loadavg").read().split()[:3], flush=True)
    builds = {"this": None} if args.before is None else {"before": args.before, "after": None}
    best: dict[tuple[str, int], dict[str, float]] = {}
    digests = set()
    for _ in range(args.repeat):
        for label, path in builds.items():
            for threads in (1, args.threads):
                result = run_once(args.file, args.by, threads, args.cores, output, path)
                digests.add(digest(output))
                os.unlink(output)
                stages = best.setdefault((label, threads), {})
                for name, seconds in result.items():
                    stages[name] = min(stages.get(name, seconds), seconds)
    print("load:", open("/proc/loadavg").read().split()[:3])
    print(f"{args.file} --by {args.by}, cores {args.cores}, best of {args.repeat}")
    for label in builds:
        one, many = best[(label, 1)], best[(label, args.threads)]
        print(f"\n{label}:\n")
        print(f"| stage | 1 thread | share | {args.threads} threads | share | speed-up |")
        print("|---|---:|---:|---:|---:|---:|")
        for name in STAGES + ["total"]:
            if name not in one:
                continue
            print(f"| {name} | {one[name]:.3f} s | {one[name] / one['total']:.0%} | "
                  f"{many[name]:.3f} s | {many[name] / many['total']:.0%} | "
                  f"{one[name] / many[name]:.2f}x |")
    print("\nsame bytes in every run:", len(digests) == 1)


if __name__ == "__main__":
    main()
