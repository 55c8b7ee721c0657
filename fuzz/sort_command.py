"""Runs ``vesk sort`` in this process on both engines and compares them.

The fuzz targets of the command's readers (``fuzz_sort_delimited.py``,
``fuzz_sort_json_lines.py``, ``fuzz_sort_values.py``) turn their input into
a file and a command line, then call ``check``: the command runs once with
``VESK_ENGINE=python`` (the reference reader in ``vesk.formats`` and
``vesk.reading``) and once on the native engine (``vesk._records``), on a
small block size and the given number of threads so that the parallel scans
cut even a short input into many blocks. Standard output, standard error
and the exit status must be the same byte for byte; the native engine may
hand any input over to the reference reader, and then they trivially are.

An exception out of the command (a traceback a user would see) fails the
check on either engine.

Disagreements of a known kind that is being worked on elsewhere are not
findings; each one the comparison lets pass is listed in ``KNOWN`` with the
narrow test that recognises it, so that everything else still fails.
"""

from __future__ import annotations

import atexit
import io
import os
import shutil
import sys
import tempfile
import traceback
from collections.abc import Callable
from dataclasses import dataclass, field

import atheris

with atheris.instrument_imports(include=["vesk"]):
    from vesk import cli, native, spill

#: The least bytes a thread scans, chosen by the targets: from one byte (a
#: block boundary inside every field, quote and line break) to the default.
BLOCK_SIZES = (1, 2, 3, 5, 8, 17, 64, 1 << 20)

#: Threads, chosen by the targets: one to eight, most runs on few (under the
#: sanitizers, starting a thread costs more than sorting a short input).
THREADS = (1, 1, 2, 2, 3, 4, 5, 8)



def _working_folder() -> str:
    """A folder for this process's inputs, runs and outputs, in memory where
    the machine allows it. libFuzzer ends the process without running
    Python's exit handlers, so the folders of processes that are gone are
    removed here."""
    parent = "/dev/shm" if os.access("/dev/shm", os.W_OK) else tempfile.gettempdir()
    for name in os.listdir(parent):
        pid = name.split("-")[2] if name.startswith("vesk-fuzz-") else ""
        if pid.isdigit() and not os.path.exists(f"/proc/{pid}"):
            shutil.rmtree(os.path.join(parent, name), ignore_errors=True)
    return tempfile.mkdtemp(prefix=f"vesk-fuzz-{os.getpid()}-", dir=parent)


_folder = _working_folder()
atexit.register(shutil.rmtree, _folder, True)

# The command's parser, built once: building it costs more than most runs.
_parser = cli.build_parser()
cli.build_parser = lambda: _parser


@dataclass
class Run:
    """The arguments of one comparison."""

    data: bytes
    suffix: str  # of the input file's name: ".csv", ".tsv", ".jsonl" or "" (sniffed)
    argv: list[str]  # after "sort FILE"
    from_stdin: bool = False
    threads: int = 1
    block: int = 1 << 20
    in_runs: bool = False  # sorted in runs on disk, segments of `segment` bytes
    segment: int = 1


@dataclass
class Outcome:
    status: object
    out: bytes
    err: bytes
    native: bool = False  # the native engine wrote the output itself

    def seen(self) -> tuple[object, bytes, bytes]:
        return self.status, self.out, self.err


@dataclass
class Stats:
    runs: int = 0
    native: int = 0
    known: dict[str, int] = field(default_factory=dict)


STATS = Stats()


#: How often the counts are printed (libFuzzer ends the process without
#: running Python's exit handlers).
STATS_EVERY = 5000


def _report_stats() -> None:
    if STATS.runs:
        known = ", ".join(f"{name}: {count}" for name, count in sorted(STATS.known.items()))
        print(
            f"sort_command: {STATS.runs} comparisons, {STATS.native} sorted natively"
            + (f"; known disagreements let pass: {known}" if known else ""),
            file=sys.stderr,
        )




class _Stdin:
    def __init__(self, data: bytes) -> None:
        self.buffer = io.BytesIO(data)


def _run(run: Run, engine: str) -> Outcome:
    path = "-" if run.from_stdin else os.path.join(_folder, "input" + run.suffix)
    argv = ["sort", path, *run.argv]
    saved = sys.stdin, sys.stdout, sys.stderr, native.BLOCK_BYTES, native._stdout_fd, spill.MIN_SEGMENT_BYTES
    out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", write_through=True)
    err = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", write_through=True)
    output_file = None
    natively = []
    sort_to_stdout = native.sort_to_stdout

    def watched(*args, **kwargs):
        result = sort_to_stdout(*args, **kwargs)
        natively.append(not isinstance(result, native.Fallback))
        return result

    os.environ["VESK_ENGINE"] = engine
    try:
        sys.stdin = _Stdin(run.data) if run.from_stdin else None
        sys.stdout, sys.stderr = out, err
        native.BLOCK_BYTES = run.block
        native.sort_to_stdout = watched
        if run.in_runs:
            output_file = tempfile.TemporaryFile(dir=_folder)
            native._stdout_fd = output_file.fileno
            spill.MIN_SEGMENT_BYTES = run.segment
            argv += ["--memory-limit", "1"]
        try:
            status: object = cli.main([*argv, "--threads", str(run.threads)])
        except SystemExit as exit:  # usage errors
            status = exit.code
        except Exception:  # noqa: BLE001 - a traceback is a finding, shown in the report
            status = "exception: " + traceback.format_exc()
    finally:
        sys.stdin, sys.stdout, sys.stderr, native.BLOCK_BYTES, native._stdout_fd, spill.MIN_SEGMENT_BYTES = saved
        native.sort_to_stdout = sort_to_stdout
        os.environ.pop("VESK_ENGINE", None)
    written = b""
    if output_file is not None:
        output_file.seek(0)
        written = output_file.read()
        output_file.close()
    leftovers = [name for name in os.listdir(_folder) if name.startswith("vesk-sort-")]
    if leftovers:
        status = f"temporary folders left behind: {leftovers}"
        for name in leftovers:
            shutil.rmtree(os.path.join(_folder, name), ignore_errors=True)
    return Outcome(status, written + out.buffer.getvalue(), err.buffer.getvalue(), any(natively))


def _describe(run: Run, reference: Outcome, tried: Outcome) -> str:
    lines = [
        "the native engine and the reference disagree",
        f"  input ({len(run.data)} bytes): {run.data[:2000]!r}",
        f"  command: vesk sort {'-' if run.from_stdin else 'FILE' + run.suffix} {' '.join(run.argv)}"
        f" --threads {run.threads} (block {run.block} bytes"
        + (f", in runs of {run.segment}-byte segments)" if run.in_runs else ")"),
    ]
    for name, outcome in (("reference", reference), ("native", tried)):
        lines.append(f"  {name}: status {outcome.status}")
        lines.append(f"    stdout: {outcome.out[:2000]!r}")
        lines.append(f"    stderr: {outcome.err[:2000]!r}")
    return "\n".join(lines)


def check(run: Run) -> Outcome:
    """Runs both engines on ``run``; raises AssertionError when they disagree."""
    os.environ["TMPDIR"] = _folder
    if not run.from_stdin:
        with open(os.path.join(_folder, "input" + run.suffix), "wb") as file:
            file.write(run.data)
    reference = _run(run, "python")
    tried = _run(run, "native")
    STATS.runs += 1
    STATS.native += tried.native
    if STATS.runs % STATS_EVERY == 0:
        _report_stats()
    failed = _failed(reference) or _failed(tried)
    if failed or tried.seen() != reference.seen():
        known = known_disagreement(run, reference, tried)
        if known is None:
            raise AssertionError(_describe(run, reference, tried))
        STATS.known[known] = STATS.known.get(known, 0) + 1
    return tried


def _failed(outcome: Outcome) -> bool:
    """A traceback, or a temporary folder left behind."""
    return isinstance(outcome.status, str)


def known_disagreement(run: Run, reference: Outcome, tried: Outcome) -> str | None:
    """The name of the known kind of disagreement this is, or None (a finding)."""
    for name, recognise in KNOWN.items():
        if recognise(run, reference, tried):
            return name
    return None


#: The known kinds of disagreement (or of failure on both engines alike),
#: each with the narrow test that recognises it. Each is a fault being fixed
#: elsewhere; once it is fixed its entry goes.
KNOWN: dict[str, Callable[[Run, Outcome, Outcome], bool]] = {}
