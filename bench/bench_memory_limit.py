"""Peak memory of ``vesk sort`` against ``--memory-limit``, for short records.

Generates one-column CSV files of records 5, 11 and 23 bytes long (line
break included), then runs ``vesk sort FILE --no-header --by 1`` under GNU
time for each memory limit given, and prints the peak resident memory (as
GNU time's %M reports it) beside the input's size and the limit. An input
sorted in memory shows a peak of about the input plus the sort's cost per
record; one sorted in runs must peak under its limit.

    python bench/bench_memory_limit.py                 # 64 MiB inputs; no limit, 400M, 200M, 100M
    python bench/bench_memory_limit.py --size 117 --limits none,400M,200M
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time

GNU_TIME = "/usr/bin/time"
WIDTHS = (5, 11, 23)


def make_input(path: str, width: int, size: int) -> None:
    """Records of `width` bytes: width - 1 letters and digits, then "\\n"."""
    alphabet = "0123456789abcdefghijklmnopqrstuvwxyz"
    count = size // width
    block = []
    with open(path, "w") as out:
        for i in range(count):
            n = (i * 2654435761) % (36 ** min(width - 1, 6))
            text = ""
            for _ in range(width - 1):
                text += alphabet[n % 36]
                n = n // 36 or (i + len(text))
            block.append(text)
            if len(block) == 1 << 16:
                out.write("\n".join(block) + "\n")
                block = []
        if block:
            out.write("\n".join(block) + "\n")


def peak(path: str, limit: str | None, tmpdir: str) -> tuple[float, float]:
    """(peak MiB, seconds) of one sort, output discarded."""
    command = [GNU_TIME, "-f", "%M %e", sys.executable, "-m", "vesk", "sort", path, "--no-header", "--by", "1"]
    if limit is not None:
        command += ["--memory-limit", limit]
    result = subprocess.run(
        command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env={**os.environ, "TMPDIR": tmpdir},
        check=True,
    )
    kib, seconds = result.stderr.decode().split()[-2:]
    return int(kib) / 1024, float(seconds)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=64, help="MiB of input per file (default 64)")
    parser.add_argument("--limits", default="none,400M,200M,100M", help="memory limits, 'none' for the default")
    args = parser.parse_args()
    limits = [None if limit == "none" else limit for limit in args.limits.split(",")]
    with tempfile.TemporaryDirectory(prefix="vesk-memory-") as folder:
        print(f"| record | input | limit | peak | peak / input | peak / limit | time |")
        print(f"|---:|---:|---:|---:|---:|---:|---:|")
        for width in WIDTHS:
            path = os.path.join(folder, f"w{width}.csv")
            make_input(path, width, args.size << 20)
            size = os.path.getsize(path) / (1 << 20)
            for limit in limits:
                started = time.monotonic()
                top, seconds = peak(path, limit, folder)
                ratio_limit = "" if limit is None else f"{top / (_mib(limit)):.2f}"
                print(f"| {width} B | {size:.0f} MiB | {limit or 'default'} | {top:.0f} MiB | "
                      f"{top / size:.1f} | {ratio_limit} | {seconds:.1f} s |", flush=True)
                del started


def _mib(limit: str) -> float:
    scale = {"K": 1 / 1024, "M": 1, "G": 1024}[limit[-1].upper()]
    return float(limit[:-1]) * scale


if __name__ == "__main__":
    main()
