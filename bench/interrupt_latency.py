"""How long `vesk sort` takes to answer Ctrl-C, at moments through a sort.

    python bench/interrupt_latency.py FILE [--by COLUMNS] [--every SECONDS]
        [--baseline PYTHON] [-- vesk options]

Runs the sort once to learn how long it takes, then again and again with a
SIGINT sent after 0, every, 2 * every, ... seconds, and prints for each the
stage the sort was in, the time from the signal to its handler (which the
sort runs once it looks at pending signals: the answer), the time to the
process's end (which adds unwinding and handing back gigabytes of memory),
the exit status and how much of the output had appeared. With --baseline,
an interpreter with another build of vesk installed gets the same signals,
each moment run on both side by side.
"""

from __future__ import annotations

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time


# The command, with a SIGINT handler that tells when it ran and which stage
# had begun last (both on standard error).
DRIVER = """
import signal, sys, time
from vesk import cli

stage = ["scanning"]

def on_interrupt(signum, frame):
    print(f"answered {time.monotonic()!r} {stage[0]}", file=sys.stderr, flush=True)
    raise KeyboardInterrupt

class Stages:
    def advance(self, count):
        pass
    def stage(self, description, total, unit):
        stage[0] = description.removeprefix("vesk: ")
    def close(self):
        pass

signal.signal(signal.SIGINT, on_interrupt)
cli._open_progress = lambda size, enabled: Stages()
sys.exit(cli.main(sys.argv[1:]))
"""


def run(command: list[str], delay: float | None) -> tuple[float, float, float, str, int, int]:
    with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
        started = time.monotonic()
        process = subprocess.Popen(command, stdout=output, stderr=errors)
        sent = None
        if delay is not None:
            time.sleep(delay)
            sent = time.monotonic()
            process.send_signal(signal.SIGINT)
        status = process.wait()
        ended = time.monotonic()
        size = os.fstat(output.fileno()).st_size
        errors.seek(0)
        answered, stage = ended, "-"
        for line in errors.read().decode().splitlines():
            if line.startswith("answered "):
                _, moment, stage = line.split(" ", 2)
                answered = float(moment)
    if sent is None:
        return ended - started, 0.0, 0.0, stage, status, size
    return ended - started, answered - sent, ended - sent, stage, status, size


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--by", default="-revenue,name")
    parser.add_argument("--every", type=float, default=0.25)
    parser.add_argument("--baseline", metavar="PYTHON")
    parser.add_argument("options", nargs="*")
    args = parser.parse_args()
    builds = {"this": sys.executable, **({"baseline": args.baseline} if args.baseline else {})}
    commands = {
        name: [python, "-c", DRIVER, "sort", args.file, "--by", args.by, *args.options]
        for name, python in builds.items()
    }
    whole = 0.0
    for name, command in commands.items():
        seconds, _, _, _, status, size = run(command, None)
        whole = max(whole, seconds)
        print(f"{name}: whole sort {seconds:.2f} s, exit {status}, {size:,} bytes")
    print("build    | signal after | stage          | answered within | ended within | exit | output")
    delay = args.every
    while delay < whole:
        for name, command in commands.items():
            _, answer, end, stage, status, written = run(command, delay)
            print(
                f"{name:8} | {delay:10.2f} s | {stage:14} | {answer * 1000:12.0f} ms | {end * 1000:9.0f} ms"
                f" | {status:4d} | {written / max(size, 1):6.1%}",
                flush=True,
            )
        delay += args.every


if __name__ == "__main__":
    main()
