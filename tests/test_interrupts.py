"""Ctrl-C during a long multikeysort: the interrupt is raised from inside
the call, and the caller's list is left as it was. And Ctrl-C during the
long native stages of `vesk sort`: the command stops there."""

import os
import random
import signal
import subprocess
import sys
import threading
import time
from collections import Counter

import pytest

from _vesk import multikeysort
from vesk import native
from vesk.cli import main

pytestmark = pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs setitimer")


class Lookup(dict):
    def __getitem__(self, key):
        return dict.__getitem__(self, key)


def floats(n, rng):
    return [{"v": rng.random()} for _ in range(n)]


def long_texts(n, rng):
    # Keys that leave most of the order to full text comparisons.
    return [{"v": "p" * 40 + str(rng.random()), "w": "q" * 20 + str(rng.random())} for _ in range(n)]


def python_lookups(n, rng):
    return [Lookup(v=rng.random()) for _ in range(n)]


SHAPES = {
    "floats": (floats, ["v"]),
    "long-texts": (long_texts, ["v", "-w"]),
    "python-lookups": (python_lookups, ["v"]),
}


@pytest.fixture
def interrupt_after():
    """interrupt_after(seconds) makes SIGALRM raise KeyboardInterrupt then."""

    def on_alarm(signum, frame):
        raise KeyboardInterrupt("alarm")

    previous = signal.signal(signal.SIGALRM, on_alarm)
    yield lambda seconds: signal.setitimer(signal.ITIMER_REAL, seconds)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("shape", sorted(SHAPES))
@pytest.mark.parametrize("inplace", [False, True], ids=["new-list", "inplace"])
def test_interrupt_stops_a_long_sort(shape, inplace, interrupt_after):
    make, columns = SHAPES[shape]
    items = make(600_000, random.Random(7))
    original = list(items)
    before = sys.getrefcount(items[0])
    outcome = "finished"
    try:
        interrupt_after(0.02)
        multikeysort(items, columns, inplace=inplace)
    except KeyboardInterrupt as error:
        outcome = str(error)
    assert outcome == "alarm", "the interrupt came only after the call"
    after = sys.getrefcount(items[0])
    assert after == before
    assert len(items) == len(original)
    assert all([a is b for a, b in zip(items, original)])


class InterruptsAtStage:
    """A progress bar that starts the alarm as the given stage begins."""

    def __init__(self, description, interrupt_after):
        self.description, self.interrupt_after = description, interrupt_after

    def advance(self, count):
        pass

    def stage(self, description, total, unit):
        if description == self.description:
            self.interrupt_after(0.001)

    def close(self):
        pass


@pytest.mark.skipif(not native.enabled(), reason="vesk._records is not built")
@pytest.mark.parametrize(
    "stage, options",
    [("vesk: merging runs", ["--memory-limit", "3M"]), ("vesk: writing", ["--threads", "2"])],
)
def test_interrupt_stops_a_long_merge_or_write(tmp_path, monkeypatch, interrupt_after, stage, options):
    # 40 MB of output: the merge and the writing check for signals after
    # every megabyte or so.
    path = tmp_path / "long.csv"
    path.write_text("k,v\n" + "".join(f"{i * 7919 % 10007},{'x' * 90}\n" for i in range(400_000)))
    runs = tmp_path / "runs"
    runs.mkdir()
    monkeypatch.setenv("TMPDIR", str(runs))
    monkeypatch.setattr(
        "vesk.cli._open_progress", lambda size, enabled: InterruptsAtStage(stage, interrupt_after)
    )
    with open(tmp_path / "out.csv", "w") as output:
        monkeypatch.setattr(sys, "stdout", output)
        assert main(["sort", str(path), "--by", "k", *options]) == 130
    assert (tmp_path / "out.csv").stat().st_size < path.stat().st_size
    assert list(runs.iterdir()) == []


@pytest.mark.skipif(not native.enabled(), reason="vesk._records is not built")
@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_interrupt_stops_the_sort_of_the_records(tmp_path, monkeypatch, interrupt_after, fmt, threads):
    # Stopped as the records' sort begins: nothing is written, no temporary
    # file is left, as when stopped in any other stage. The rows are tied on
    # the key but for their texts, and one in three has no value at all: the
    # sort goes on to the tied runs' texts and to a comparison sort of a
    # long run.
    rows = [("" if i % 3 == 0 else i % 7, f"text-{i * 7919 % 100_003:012d}") for i in range(150_000)]
    path = tmp_path / f"in.{fmt}"
    if fmt == "csv":
        path.write_text("v,t\n" + "".join(f"{v},{t}\n" for v, t in rows))
    else:
        path.write_text("".join(f'{{"v": {v if v != "" else "null"}, "t": "{t}"}}\n' for v, t in rows))
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    monkeypatch.setenv("TMPDIR", str(temporary))
    monkeypatch.setattr(
        "vesk.cli._open_progress", lambda size, enabled: InterruptsAtStage("vesk: sorting", interrupt_after)
    )
    with open(tmp_path / "out", "w") as output:
        monkeypatch.setattr(sys, "stdout", output)
        assert main(["sort", str(path), "--by", "-v,t", "--threads", str(threads)]) == 130
    assert (tmp_path / "out").stat().st_size == 0
    assert list(temporary.iterdir()) == []


def _holds_a_file_in(pid, folder):
    """Whether the process has a file of `folder` open (named or not)."""
    try:
        links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
    except OSError:
        return False
    return any(link.startswith(str(folder) + os.sep) for link in links)


@pytest.fixture(scope="module")
def runs_input(tmp_path_factory):
    """About 6 MB: dozens of runs at a memory limit of 256K."""
    path = tmp_path_factory.mktemp("runs") / "long.csv"
    path.write_text("k,v\n" + "".join(f"{i * 7919 % 10007},{'x' * 40}\n" for i in range(120_000)))
    return path


@pytest.mark.skipif(not native.enabled(), reason="vesk._records is not built")
@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
@pytest.mark.parametrize("source", ["file", "stdin"])
@pytest.mark.parametrize("moment", ["sorting", "output written"])
@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_leaves_no_temporary_file(runs_input, tmp_path, source, moment, signum):
    process = subprocess.Popen(
        [sys.executable, "-m", "vesk", "sort", *([str(runs_input)] if source == "file" else []),
         "--by", "k", "--memory-limit", "256K"],
        stdin=subprocess.PIPE if source == "stdin" else subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        env={**os.environ, "TMPDIR": str(tmp_path)},
    )
    if source == "stdin":
        feeder = threading.Thread(target=_feed, args=(process, runs_input))
        feeder.start()
    if moment == "sorting":
        while not _holds_a_file_in(process.pid, tmp_path) and process.poll() is None:
            time.sleep(0.001)
    else:
        expected = runs_input.stat().st_size
        while expected > 0 and (block := process.stdout.read1(expected)):
            expected -= len(block)
    process.send_signal(signum)
    process.stdout.read()
    process.wait(timeout=60)
    if source == "stdin":
        feeder.join()
    assert list(tmp_path.iterdir()) == []


def _feed(process, path):
    try:
        process.stdin.write(path.read_bytes())
        process.stdin.close()
    except BrokenPipeError:
        pass


class _RecordsTellingStages:
    """vesk._records, with the native sort's stages noted in `stage`."""

    def __init__(self, real, stage):
        self.real, self.stage = real, stage

    def __getattr__(self, name):
        return getattr(self.real, name)

    def sort_delimited(self, *args):
        return self.real.sort_delimited(*args[:6], self._telling(args[6]), *args[7:])

    def sort_json_lines(self, *args):
        return self.real.sort_json_lines(*args[:4], self._telling(args[4]), *args[5:])

    # Each call for a segment of a sort in runs is a stage of its own.
    def sort_segment(self, *args):
        self.stage[0] = ("segment", object())
        return self.real.sort_segment(*args)

    def sort_json_segment(self, *args):
        self.stage[0] = ("segment", object())
        return self.real.sort_json_segment(*args)

    def _telling(self, on_stage):
        def told(stage, count):
            if stage != "advanced":  # within the stage
                self.stage[0] = stage
            on_stage(stage, count)

        return told


NATIVE_SORTS = {
    method.__code__
    for method in (
        _RecordsTellingStages.sort_delimited,
        _RecordsTellingStages.sort_json_lines,
        _RecordsTellingStages.sort_segment,
        _RecordsTellingStages.sort_json_segment,
    )
}


def _answers_by_stage(tmp_path, monkeypatch, fmt, options):
    """How often a signal was answered by the native sort itself (its
    caller's frame is current), stage by stage, with an alarm every 0.3 ms."""
    # Few keys, long texts: the sort goes on to the texts of every tied run.
    rows = [(i % 7, f"text-{i * 7919 % 100_003:012d}") for i in range(400_000)]
    path = tmp_path / f"in.{fmt}"
    if fmt == "csv":
        path.write_text("k,t\n" + "".join(f"{k},{t}\n" for k, t in rows))
    else:
        path.write_text("".join(f'{{"k": {k}, "t": "{t}"}}\n' for k, t in rows))
    stage = ["before"]
    answered = Counter()

    def on_alarm(signum, frame):
        if frame is not None and frame.f_code in NATIVE_SORTS:
            answered[stage[0]] += 1

    monkeypatch.setattr(native, "_records", _RecordsTellingStages(native._records, stage))
    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        with open(tmp_path / "out", "w") as output:
            monkeypatch.setattr(sys, "stdout", output)
            signal.setitimer(signal.ITIMER_REAL, 0.0003, 0.0003)
            assert main(["sort", str(path), "--by", "k,t", *options]) == 0
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return answered


@pytest.mark.skipif(not native.enabled(), reason="vesk._records is not built")
@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_signals_are_answered_while_scanning_and_sorting(tmp_path, monkeypatch, threads, fmt):
    # Not only at the next call into Python (the stage after) or once the
    # native call has returned (the last stage, writing).
    answered = _answers_by_stage(tmp_path, monkeypatch, fmt, ["--threads", str(threads)])
    assert {"scanning", "reading", "sorting"} <= set(answered)


@pytest.mark.skipif(not native.enabled(), reason="vesk._records is not built")
@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_signals_are_answered_while_a_segment_is_sorted_into_a_run(tmp_path, monkeypatch, fmt):
    # Once the call has returned a signal is answered once, however many came.
    answered = _answers_by_stage(tmp_path, monkeypatch, fmt, ["--threads", "2", "--memory-limit", "8M"])
    assert max(count for stage, count in answered.items() if stage[0] == "segment") >= 2
