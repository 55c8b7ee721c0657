"""How long `vesk sort` takes to answer Ctrl-C, at moments through a sort.

    python bench/interrupt_latency.py FILE [--by COLUMNS] [--every SECONDS]
        [--baseline PYTHON] [--gaps] [--repeat N] [-- vesk options]

Runs the sort once to learn how long it takes, then again and again with a
SIGINT sent after 0, every, 2 * every, ... seconds, and prints for each the
stage the sort was in, the time from the signal to its handler (which the
sort runs once it looks at pending signals: the answer), the time to the
process's end (which adds unwinding and handing back gigabytes of memory),
the exit status and how much of the output had appeared. With --baseline,
an interpreter with another build of vesk installed gets the same signals,
each moment run on both side by side.

With --gaps, the sort instead gets a signal every half millisecond from
start to end, each answered without stopping it, and the longest stretch
without an answer is printed stage by stage (best of --repeat runs): the
worst wait for Ctrl-C in each stage, without sampling moments by hand.
"""

from __future__ import annotations

import argparse
import ast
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


# The command, with signals every half millisecond that are answered and
# noted, with the stage they were answered in; the stretches between
# answers, stage by stage, go to standard error at the end.
GAPS_DRIVER = """
import signal, sys, time
from vesk import cli

stage = ["scanning"]
answers = []

def on_alarm(signum, frame):
    answers.append((time.monotonic(), stage[0]))

class Stages:
    def advance(self, count):
        pass
    def stage(self, description, total, unit):
        on_alarm(None, None)
        stage[0] = description.removeprefix("vesk: ")
    def close(self):
        pass

signal.signal(signal.SIGALRM, on_alarm)
cli._open_progress = lambda size, enabled: Stages()
signal.setitimer(signal.ITIMER_REAL, 0.0005, 0.0005)
status = cli.main(sys.argv[1:])
signal.setitimer(signal.ITIMER_REAL, 0)
longest, began = {}, {}
for (before, name), (after, _) in zip(answers, answers[1:]):
    began.setdefault(name, before)
    if after - before > longest.get(name, (0.0, 0.0))[0]:
        longest[name] = (after - before, before - began[name])
print("gaps", repr(longest), file=sys.stderr, flush=True)
sys.exit(status)
"""


def longest_gaps(command: list[str]) -> dict[str, tuple[float, float]]:
    """The longest stretch without an answer to a signal, stage by stage, and
    when it began (seconds after the stage's first answer)."""
    with tempfile.TemporaryFile() as output:
        done = subprocess.run(command, stdout=output, stderr=subprocess.PIPE, check=True)
    for line in done.stderr.decode().splitlines():
        if line.startswith("gaps "):
            return ast.literal_eval(line.removeprefix("gaps "))
    raise RuntimeError(done.stderr.decode())


def print_gaps(builds: dict[str, str], arguments: list[str], repeat: int) -> None:
    best: dict[str, dict[str, tuple[float, float]]] = {name: {} for name in builds}
    for _ in range(repeat):  # interleaved, so that both see the same load
        for name, python in builds.items():
            for stage, gap in longest_gaps([python, "-c", GAPS_DRIVER, *arguments]).items():
                best[name][stage] = min(best[name].get(stage, gap), gap)
    stages = list(dict.fromkeys(stage for gaps in best.values() for stage in gaps))
    print(f"longest wait for an answer in ms (and when it began, ms into the stage), best of {repeat} runs")
    print(f"{'build':8} | " + " | ".join(f"{stage:>20}" for stage in stages))
    for name, gaps in best.items():
        cells = [
            f"{gaps[stage][0] * 1000:9.1f} (+{gaps[stage][1] * 1000:6.0f})" if stage in gaps else f"{'-':>20}"
            for stage in stages
        ]
        print(f"{name:8} | " + " | ".join(cells))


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
    parser.add_argument("--gaps", action="store_true")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("options", nargs="*")
    args, rest = parser.parse_known_args()
    args.options += [option for option in rest if option != "--"]
    builds = {"this": sys.executable, **({"baseline": args.baseline} if args.baseline else {})}
    if args.gaps:
        print_gaps(builds, ["sort", args.file, "--by", args.by, *args.options], args.repeat)
        return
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
