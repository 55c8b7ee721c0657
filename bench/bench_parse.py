"""Benchmark of _vesk.parse against float()/int(), a pure-Python regex helper
and fastnumbers, plus throughput on long texts.

    python bench/bench_parse.py            # writes bench/results/parse.md and parse.png

Every pair is measured side by side in the same run with the same harness
(timeit's loop around a call through a local name on a pre-built string,
the two sides in alternating rounds, best round of each), so the ratios are
what matter; absolute times depend on the machine.
"""

from __future__ import annotations

import argparse
import platform
import re
import sys
import timeit
from pathlib import Path

from _vesk import parse

RESULTS = Path(__file__).parent / "results"

_DROP = re.compile(r"[^0-9().\-]")


def regex_parse(s):
    """What a careful user writes today: drop all but 0-9().-, the
    parentheses rule, then int() or float()."""
    kept = _DROP.sub("", s)
    if not kept:
        return None
    if len(kept) >= 2 and kept[0] == "(" and kept[-1] == ")":
        if len(kept) == 2:
            return None
        kept = "-" + kept[1:-1]
    try:
        return float(kept) if "." in kept else int(kept)
    except ValueError:
        return None


def grouped(digits):
    head = len(digits) % 3 or 3
    return ",".join([digits[:head]] + [digits[i : i + 3] for i in range(head, len(digits), 3)])


def long_text(size, point=False):
    digits = ("1234567890" * (size // 10 + 2))
    text = grouped(digits[: size * 3 // 4])
    if point:
        text = text[: size - 3] + ".25"
    return text[:size]


def _timer(function, argument, budget):
    # Function and argument are locals of the timing loop, so the loop costs
    # the same few nanoseconds for every callee.
    timer = timeit.Timer("f(s)", setup="f = F; s = S", globals={"F": function, "S": argument})
    number, elapsed = timer.autorange()
    return timer, max(1, int(number * budget / max(elapsed, 1e-9)))


def seconds_per_call(function, argument, budget, rounds=7):
    """Best of several rounds, each sized to take about `budget` seconds."""
    timer, number = _timer(function, argument, budget)
    return min(timer.repeat(repeat=rounds, number=number)) / number


def paired_seconds(first, first_argument, second, second_argument, budget, rounds=9):
    """Both calls timed in alternating rounds, best of each: a slow spell of
    the machine hits both sides alike."""
    timers = [_timer(first, first_argument, budget), _timer(second, second_argument, budget)]
    best = [float("inf"), float("inf")]
    for _ in range(rounds):
        for side, (timer, number) in enumerate(timers):
            best[side] = min(best[side], timer.timeit(number) / number)
    return best


def main():
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--quick", action="store_true", help="shorter runs, noisier numbers")
    arguments = options.parse_args()
    budget = 0.02 if arguments.quick else 0.1

    try:
        import fastnumbers
    except ImportError:
        fastnumbers = None

    rows = []  # (group, label, ours_ns, theirs_ns, theirs_name, target)

    def compare(group, label, text, other, other_text, other_name, target):
        ours, theirs = paired_seconds(parse, text, other, other_text, budget)
        rows.append((group, label, ours * 1e9, theirs * 1e9, other_name, target))

    # The interpreter's own conversion on the clean text.
    compare("builtin", "parse('1234.56') vs float('1234.56')", "1234.56", float, "1234.56", "float()", 0.8)
    compare("builtin", "parse('1,200m') vs int('1200')", "1,200m", int, "1200", "int()", 1.0)
    compare("builtin", "parse('1200') vs int('1200')", "1200", int, "1200", "int()", None)
    compare("builtin", "parse('-0.000123') vs float('-0.000123')", "-0.000123", float, "-0.000123", "float()", None)

    # The pure-Python helper on the same human text.
    for text in ["1234.56", "1,200m", "$1,234.56", "(1,234.50)", "12%", "1 000 000", "-9,223,372,036,854,775,808",
                 "3.14159265358979323846", long_text(1000), long_text(1000, point=True)]:
        label = text if len(text) <= 30 else f"{len(text)} B of grouped digits" + (" with '.'" if "." in text else "")
        compare("regex", f"parse vs regex helper: {label!r}" if len(text) <= 30 else f"parse vs regex helper: {label}",
                text, regex_parse, text, "regex helper", 0.1)

    # fastnumbers on the clean inputs it accepts.
    if fastnumbers is not None:
        compare("fastnumbers", "parse('1234.56') vs fastnumbers.try_float('1234.56')", "1234.56",
                fastnumbers.try_float, "1234.56", "fastnumbers", None)
        compare("fastnumbers", "parse('1200') vs fastnumbers.try_int('1200')", "1200",
                fastnumbers.try_int, "1200", "fastnumbers", None)
        compare("fastnumbers", "parse('1,200m') vs fastnumbers.try_int('1200')", "1,200m",
                fastnumbers.try_int, "1200", "fastnumbers", None)

    throughput = []
    for size, label in [(1000, "1 KB"), (1_000_000, "1 MB")]:
        texts = [
            (f"{label} grouped digits", long_text(size)),
            (f"{label} grouped digits, ending '.25'", long_text(size, point=True)),
            # a value the decimal reader has to take in whole: "0." and digits
            (f"{label} '0.' and digits", ("0." + "1234567890" * (size // 10 + 1))[:size]),
        ]
        for name, text in texts:
            assert text.isascii()
            seconds = seconds_per_call(parse, text, budget)
            target = 1.0 if size == 1_000_000 and "grouped" in name else None
            throughput.append((name, len(text), seconds, len(text) / seconds / 1e9, target))

    write_report(rows, throughput, fastnumbers)


def verdict(ok):
    return "met" if ok else "**not met**"


def write_report(rows, throughput, fastnumbers):
    RESULTS.mkdir(parents=True, exist_ok=True)
    lines = [
        "# parse() benchmark",
        "",
        f"Python {platform.python_version()} on {platform.machine()}, {platform.processor() or platform.system()}; "
        f"command: `python bench/bench_parse.py`. Ratio = time of parse / time of the other call "
        "(below 1.0: parse is faster).",
        "",
        "| comparison | parse (ns) | other (ns) | ratio | target |",
        "|---|---:|---:|---:|---|",
    ]
    for group, label, ours, theirs, _, target in rows:
        ratio = ours / theirs
        goal = "" if target is None else f"<= {target:g}: {verdict(ratio <= target)}"
        lines.append(f"| {label} | {ours:,.1f} | {theirs:,.1f} | {ratio:.3f} | {goal} |")
    if fastnumbers is None:
        lines.append("| fastnumbers | – | – | – | not installed, skipped |")
    lines += ["", "| long text | bytes | time per call | throughput | target |", "|---|---:|---:|---:|---|"]
    for label, size, seconds, gbps, target in throughput:
        goal = "" if target is None else f">= {target:g} GB/s: {verdict(gbps >= target)}"
        lines.append(f"| {label} | {size:,} | {seconds * 1e6:,.2f} µs | {gbps:.2f} GB/s | {goal} |")
    (RESULTS / "parse.md").write_text("\n".join(lines) + "\n", encoding="utf-8")
    print("\n".join(lines))
    plot(rows, throughput)


def plot(rows, throughput):
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib not installed: no plot", file=sys.stderr)
        return
    figure, (left, right) = plt.subplots(1, 2, figsize=(14, 7), gridspec_kw={"width_ratios": [3, 1]})
    labels = [label for _, label, *_ in rows]
    ratios = [ours / theirs for _, _, ours, theirs, _, _ in rows]
    colours = {"builtin": "tab:blue", "regex": "tab:orange", "fastnumbers": "tab:green"}
    left.barh(range(len(rows)), ratios, color=[colours[group] for group, *_ in rows])
    left.set_yticks(range(len(rows)), labels, fontsize=8)
    left.invert_yaxis()
    left.set_xscale("log")
    left.axvline(1.0, color="black", linewidth=0.8)
    left.axvline(0.1, color="tab:orange", linewidth=0.8, linestyle="--")
    left.set_xlabel("time of parse / time of the other (log scale; left of 1 = parse faster)")
    left.set_title("parse() against float()/int(), a regex helper and fastnumbers")
    right.bar(range(len(throughput)), [gbps for *_, gbps, _ in throughput], color="tab:purple")
    right.set_xticks(range(len(throughput)), [label for label, *_ in throughput], rotation=30, ha="right", fontsize=8)
    right.axhline(1.0, color="black", linewidth=0.8, linestyle="--")
    right.set_ylabel("GB/s")
    right.set_title("throughput on long texts")
    figure.tight_layout()
    figure.savefig(RESULTS / "parse.png", dpi=110)


if __name__ == "__main__":
    main()
