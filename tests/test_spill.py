"""Sorting CSV inputs larger than the memory limit, in runs on disk, at a small scale."""

from __future__ import annotations

import mmap
import os
import resource
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from vesk import native, spill

try:
    from vesk import _records
except ImportError:
    _records = None

pytestmark = pytest.mark.skipif(not native.enabled(), reason="vesk._records is not built")


def vesk(*args, env=None, **kwargs):
    return subprocess.run(
        [sys.executable, "-m", "vesk", "sort", *map(str, args)],
        capture_output=True,
        env={**os.environ, **(env or {})},
        **kwargs,
    )


@pytest.fixture(scope="module")
def big_file(tmp_path_factory):
    """About 3 MB: many segments at a limit of 64K. The `mixed` column holds
    numbers in its first half and one text near the end, so only the whole
    input tells that it is text; `amount` has a decimal only in its last
    records, so every segment's integers must be compared as doubles."""
    rows = ["name,region,amount,mixed,when"]
    count = 40_000
    for i in range(count):
        amount = f'"${(i * 7919) % 100_003:,}"' if i < count - 5 else f"{i % 13}.5"
        mixed = str(i * 31 % 977) if i != count - 100 else "n-a-n"
        region = ("North", "South", "", "n/a", "East")[i % 5]
        when = f"2024-{i % 12 + 1:02d}-{i % 28 + 1:02d}"
        rows.append(f'"n{i * 37 % 5003}, q",{region},{amount},{mixed},{when}')
    path = tmp_path_factory.mktemp("spill") / "big.csv"
    path.write_bytes(("\r\n".join(rows) + "\r\n").encode())
    return path


@pytest.mark.parametrize("order", ["-amount,name", "region,-mixed", "mixed", "-when,name", "name"])
def test_runs_give_the_bytes_of_the_in_memory_sort(big_file, tmp_path, order):
    reference = vesk(big_file, "--by", order, env={"VESK_ENGINE": "python"})
    assert reference.returncode == 0
    runs = vesk(big_file, "--by", order, "--memory-limit", "64K", env={"TMPDIR": str(tmp_path)})
    assert runs.returncode == 0, runs.stderr
    assert runs.stdout == reference.stdout
    assert runs.stderr == b""
    assert list(tmp_path.iterdir()) == []  # the runs are gone


def test_a_malformed_record_is_reported_as_before(tmp_path, big_file):
    broken = tmp_path / "broken.csv"
    broken.write_bytes(big_file.read_bytes() + b'x,"y\n')
    expected = vesk(broken, "--by", "name", env={"VESK_ENGINE": "python"})
    got = vesk(broken, "--by", "name", "--memory-limit", "64K", env={"TMPDIR": str(tmp_path)})
    assert (got.returncode, got.stdout, got.stderr) == (expected.returncode, expected.stdout, expected.stderr)
    assert got.returncode == 2


def test_an_unusable_tmpdir_is_one_line_and_status_2(big_file, tmp_path):
    missing = tmp_path / "no-such-folder"
    result = vesk(big_file, "--by", "name", "--memory-limit", "64K", env={"TMPDIR": str(missing)})
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.decode().startswith("vesk: error: cannot write temporary files in ")
    assert result.stderr.count(b"\n") == 1


def _small_file_size_limit():
    # Writes past 256 KB fail (EFBIG) instead of ending the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (256 << 10, 256 << 10))


def test_a_full_disk_is_one_line_and_status_2_with_nothing_written(big_file, tmp_path):
    # Standard output is a pipe, which the file size limit does not cover.
    # Segments of about 1 MB: each run is larger than the limit.
    result = vesk(
        big_file, "--by", "name", "--memory-limit", "3M", env={"TMPDIR": str(tmp_path)},
        preexec_fn=_small_file_size_limit,
    )
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.decode().startswith("vesk: error: cannot write temporary files in ")
    assert result.stderr.count(b"\n") == 1
    assert list(tmp_path.iterdir()) == []


def test_ctrl_c_removes_the_runs(big_file, tmp_path):
    process = subprocess.Popen(
        [sys.executable, "-m", "vesk", "sort", str(big_file), "--by", "name", "--memory-limit", "16K"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        env={**os.environ, "TMPDIR": str(tmp_path)},
    )
    deadline = time.monotonic() + 60
    while not any(path.iterdir() for path in tmp_path.iterdir()) and process.poll() is None:
        if time.monotonic() > deadline:
            break
        time.sleep(0.005)
    process.send_signal(signal.SIGINT)
    process.wait(timeout=60)
    assert list(tmp_path.iterdir()) == []


def test_standard_input_larger_than_the_limit_is_sorted_in_runs(big_file, tmp_path):
    reference = vesk(big_file, "--by", "-amount,name", env={"VESK_ENGINE": "python"})
    runs = vesk(
        "--by", "-amount,name", "--memory-limit", "256K",
        input=big_file.read_bytes(), env={"TMPDIR": str(tmp_path)},
    )
    assert runs.returncode == 0, runs.stderr
    assert runs.stdout == reference.stdout
    assert list(tmp_path.iterdir()) == []


@pytest.fixture(scope="module")
def big_json_lines(tmp_path_factory):
    import json

    lines = []
    for i in range(30_000):
        record = {"name": f"n{i * 37 % 5003}", "rev": f"${(i * 7919) % 100_003:,}.{i % 100:02d}",
                  "n": i % 17 if i % 11 else None, "mixed": i % 300 if i != 29_000 else "text"}
        if i % 13 == 0:
            del record["rev"]
        lines.append(json.dumps(record, ensure_ascii=i % 2 == 0))
        if i % 1000 == 0:
            lines.append("")
    path = tmp_path_factory.mktemp("spill-json") / "big.jsonl"
    path.write_bytes("\n".join(lines).encode())
    return path


@pytest.mark.parametrize("order", ["-rev,name", "n,-mixed", "mixed", "nowhere"])
def test_json_lines_in_runs_give_the_bytes_of_the_reference(big_json_lines, tmp_path, order):
    reference = vesk(big_json_lines, "--by", order, env={"VESK_ENGINE": "python"})
    runs = vesk(big_json_lines, "--by", order, "--memory-limit", "96K", env={"TMPDIR": str(tmp_path)})
    assert (runs.returncode, runs.stdout, runs.stderr) == (
        reference.returncode, reference.stdout, reference.stderr
    )
    assert list(tmp_path.iterdir()) == []


def test_json_lines_larger_than_the_limit_go_to_tmpdir(big_json_lines, tmp_path):
    result = vesk(big_json_lines, "--by", "name", "--memory-limit", "96K",
                  env={"TMPDIR": str(tmp_path / "missing")})
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.startswith(b"vesk: error: cannot write temporary files in ")


@pytest.mark.parametrize(
    "text",
    [b"a,b\n", b"a,b", b"a,b\n\n\n", b"\n\na,b\r\n1,2", b"\r\n\xef\xbb\xbfa,b\n2,1\n", b"", b"\n\n"],
    ids=["header", "no line break", "blank lines after", "blank lines before", "late mark", "empty", "blank"],
)
def test_tiny_inputs_in_runs(tmp_path, text):
    path = tmp_path / "t.csv"
    path.write_bytes(text)
    reference = vesk(path, "--by", "b", env={"VESK_ENGINE": "python"})
    runs = vesk(path, "--by", "b", "--memory-limit", "1", env={"TMPDIR": str(tmp_path)})
    assert (runs.returncode, runs.stdout, runs.stderr) == (
        reference.returncode, reference.stdout, reference.stderr
    )


@pytest.mark.parametrize("by", ["name,-n", "-n"])
def test_entries_larger_than_the_run_buffers(tmp_path, by):
    """Run entries whose key text and record outgrow the 1 MiB buffers that
    write and read the runs, between entries of a few bytes."""
    rows = ["name,n"]
    for i in range(60):
        letter = "abcdefghijklmnopqrstuvwxyz"[i * 7 % 26]
        rows.append(f"{letter * ((3 << 19) + i if i % 9 == 0 else 5)},{i % 4}")
    path = tmp_path / "wide.csv"
    path.write_text("\n".join(rows) + "\n")
    runs_dir = tmp_path / "runs"
    runs_dir.mkdir()
    reference = vesk(path, "--by", by, env={"VESK_ENGINE": "python"})
    runs = vesk(path, "--by", by, "--memory-limit", "1", env={"TMPDIR": str(runs_dir)})
    assert reference.returncode == 0
    assert (runs.returncode, runs.stdout, runs.stderr) == (
        reference.returncode, reference.stdout, reference.stderr
    )
    assert list(runs_dir.iterdir()) == []


_SWAPS_THE_FOLDER_AT_THE_END = """
import pathlib, sys
from vesk import cli, native

data, tmpdir = pathlib.Path(sys.argv[1]).read_bytes(), pathlib.Path(sys.argv[2])

class SwapsTheFolderAtTheEnd:
    # Standard input that, once it is read to the end, does what another
    # user who can rename entries of TMPDIR could do: move every folder
    # there aside and put one of the same name in its place, holding an
    # `input` of theirs.
    at = 0
    def read(self, size=-1):
        if self.at >= len(data):
            for entry in list(tmpdir.iterdir()):
                entry.rename(entry.with_name(entry.name + "-moved"))
                entry.mkdir()
                (entry / "input").write_bytes(b"name,region,amount,mixed,when\\nintruder,x,1,1,2024-01-01\\n")
            return b""
        block = data[self.at : self.at + (size if size > 0 else len(data))]
        self.at += len(block)
        return block

sys.stdin = type("Stdin", (), {"buffer": SwapsTheFolderAtTheEnd()})()
native.STDIN_BLOCK_BYTES = 1 << 16
sys.exit(cli.main(["sort", "--by", "name", "--memory-limit", "256K"]))
"""


def test_the_copy_of_standard_input_is_never_opened_again_by_name(big_file, tmp_path):
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    result = subprocess.run(
        [sys.executable, "-c", _SWAPS_THE_FOLDER_AT_THE_END, str(big_file), str(tmpdir)],
        capture_output=True, env={**os.environ, "TMPDIR": str(tmpdir)},
    )
    reference = vesk(big_file, "--by", "name", env={"VESK_ENGINE": "python"})
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == reference.stdout
    assert list(tmpdir.iterdir()) == []  # no copy left behind, moved aside or not


def _folder(tmp_path, mode, owner=None, through_link=False):
    folder = tmp_path / "shared"
    folder.mkdir()
    folder.chmod(mode)
    if owner is not None:
        os.chown(folder, owner, owner)
    if not through_link:
        return folder
    link = tmp_path / "link"
    link.symlink_to(folder)
    return link


OTHER_UID = 54321
TMPDIRS = {
    "others can write": (0o777, None, False, False),
    "group can write": (0o770, None, False, False),
    "sticky, as /tmp": (0o1777, None, False, True),
    "private": (0o700, None, False, True),
    "another user's": (0o755, OTHER_UID, False, False),
    "link to another user's": (0o755, OTHER_UID, True, False),
    "link to a private one": (0o700, None, True, True),
}


@pytest.mark.parametrize("case", sorted(TMPDIRS))
def test_a_temporary_folder_someone_else_can_change_is_refused(big_file, tmp_path, case):
    mode, owner, through_link, usable = TMPDIRS[case]
    if owner is not None and os.geteuid() != 0:
        pytest.skip("giving a folder to another user needs root")
    folder = _folder(tmp_path, mode, owner, through_link)
    for source in ("file", "stdin"):
        result = vesk(
            *([big_file] if source == "file" else []), "--by", "name", "--memory-limit", "64K",
            env={"TMPDIR": str(folder)}, input=big_file.read_bytes() if source == "stdin" else None,
        )
        if usable:
            assert (result.returncode, result.stderr) == (0, b""), source
        else:
            assert (result.returncode, result.stdout) == (2, b""), source
            message = result.stderr.decode()
            assert message.startswith(f"vesk: error: will not keep temporary files in {str(folder)!r}: "), message
            assert message.count("\n") == 1
        assert list(folder.iterdir()) == []


_CUT_AT_STAGE = """
import os, sys
from vesk import cli

path, stage = sys.argv[1], sys.argv[2]

class CutsTheInput:
    def advance(self, count):
        pass
    def stage(self, description, total, unit):
        if description == stage:
            os.truncate(path, os.path.getsize(path) // 3)
    def close(self):
        pass

cli._open_progress = lambda size, enabled: CutsTheInput()
sys.exit(cli.main(["sort", path, *sys.argv[3:]]))
"""


@pytest.mark.parametrize(
    "stage, options",
    [
        ("vesk: reading values", ["--by", "name"]),
        ("vesk: sorting", ["--by", "-amount,name", "--threads", "3"]),
        ("vesk: writing", ["--by", "name"]),
        ("vesk: sorting runs", ["--by", "name", "--memory-limit", "256K"]),
    ],
)
def test_an_input_cut_short_while_it_is_sorted_is_one_line_and_status_2(big_file, tmp_path, stage, options):
    path = tmp_path / "shrinking.csv"
    path.write_bytes(big_file.read_bytes())
    runs = tmp_path / "runs"
    runs.mkdir()
    result = subprocess.run(
        [sys.executable, "-c", _CUT_AT_STAGE, str(path), stage, *options],
        capture_output=True, env={**os.environ, "TMPDIR": str(runs)},
    )
    assert result.returncode == 2, result.stderr
    assert result.stderr.decode() == f"vesk: error: cannot read {str(path)!r}: it was cut short while it was being sorted\n"
    if stage != "vesk: writing":
        assert result.stdout == b""
    assert list(runs.iterdir()) == []


#: Tests that write and sort files of several gigabytes run only when asked.
large = pytest.mark.skipif(
    os.environ.get("VESK_LARGE_TESTS") != "1", reason="writes gigabytes: set VESK_LARGE_TESTS=1"
)


@large
def test_a_record_of_more_than_4_gib_is_sorted_in_runs_whole(tmp_path):
    """A quoted field past 2**32 bytes, between short records, in runs: the
    output holds every byte of it, in its place."""
    chunk = b"x" * (64 << 20)
    field_size = (4 << 30) + 100
    path = tmp_path / "huge.csv"
    with open(path, "wb") as out:
        out.write(b"k,v\n2,\"")
        for _ in range(field_size // len(chunk)):
            out.write(chunk)
        out.write(chunk[: field_size % len(chunk)])
        out.write(b"\"\n1,small\n3,z\n")
    runs_dir = tmp_path / "runs"
    runs_dir.mkdir()
    process = subprocess.Popen(
        [sys.executable, "-m", "vesk", "sort", str(path), "--by", "k", "--memory-limit", "64M"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env={**os.environ, "TMPDIR": str(runs_dir)},
    )
    head = process.stdout.read(len(b"k,v\n1,small\n2,\""))
    assert head == b"k,v\n1,small\n2,\""
    body = 0
    tail = b""
    while block := process.stdout.read(16 << 20):
        body += len(block)
        tail = (tail + block)[-32:]
    assert process.wait() == 0, process.stderr.read()
    assert body == field_size + len(b"\"\n3,z\n")
    assert tail.endswith(b"xxx\"\n3,z\n")
    assert list(runs_dir.iterdir()) == []


def _few_open_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))


def test_more_runs_than_may_be_open_are_merged_in_passes(big_file, tmp_path):
    """About 50 runs (segments of 64K at a limit of 1K), with 40 files allowed."""
    reference = vesk(big_file, "--by", "region,-amount", env={"VESK_ENGINE": "python"})
    runs = vesk(big_file, "--by", "region,-amount", "--memory-limit", "1K",
                env={"TMPDIR": str(tmp_path)}, preexec_fn=_few_open_files)
    assert (runs.returncode, runs.stderr) == (0, b"")
    assert runs.stdout == reference.stdout
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("fixture, options, passes", [
    ("big_file", ["--by", "-amount,name", "--limit", "100"], False),
    ("big_file", ["--by", "region,-mixed", "--limit", "0"], False),
    ("big_file", ["--by", "region", "-u"], False),
    ("big_file", ["--by", "-when,name", "-u", "--limit", "50"], True),
    ("big_file", ["--by", "region,-amount", "--nulls", "first"], True),
    ("big_file", ["--by", "-region,name", "--nulls", "last", "-u"], False),
    ("big_file", ["--by", "mixed,region", "--nulls", "last", "-u", "--limit", "7000"], False),
    ("big_json_lines", ["--by", "n,-rev", "--nulls", "last", "--limit", "2500"], False),
    ("big_json_lines", ["--by", "-n", "--nulls", "first", "-u"], False),
])
def test_limit_unique_and_nulls_in_runs_give_the_bytes_of_the_in_memory_sort(
    request, tmp_path, fixture, options, passes
):
    """Each run keeps only what can be written, and the merges (in passes
    too: 1K with few files open) leave out what is not; the runs are made,
    as a missing TMPDIR shows."""
    path = request.getfixturevalue(fixture)
    reference = vesk(path, *options)
    assert reference.returncode == 0, reference.stderr
    limit = "1K" if passes else "64K"
    runs = vesk(path, *options, "--memory-limit", limit, env={"TMPDIR": str(tmp_path)},
                preexec_fn=_few_open_files if passes else None)
    assert (runs.returncode, runs.stderr) == (0, b"")
    assert runs.stdout == reference.stdout
    assert list(tmp_path.iterdir()) == []
    no_folder = vesk(path, *options, "--memory-limit", limit, env={"TMPDIR": str(tmp_path / "none")})
    assert no_folder.returncode == 2
    assert b"cannot write temporary files" in no_folder.stderr


@pytest.mark.parametrize("soft, open_now, budget, fan_in", [
    (1024, 10, 1 << 40, 1024 - 10 - spill.SPARE_FILES),
    (resource.RLIM_INFINITY, 10, 256 << 20, (256 << 20) // spill.MIN_MERGE_BUFFER_BYTES),
    (40, 10, 1 << 40, 2),
    (1024, 10, 1024, 2),
])
def test_the_merge_fan_in_keeps_within_open_files_and_memory(monkeypatch, soft, open_now, budget, fan_in):
    monkeypatch.setattr(resource, "getrlimit", lambda which: (soft, soft))
    monkeypatch.setattr(os, "listdir", lambda path: ["x"] * open_now)
    assert spill.merge_fan_in(budget) == fan_in


def test_the_merge_of_runs_advances_as_it_writes(big_file, tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    told = []
    data = big_file.read_bytes()
    with open(big_file, "rb") as stream, open(os.devnull, "wb") as out:
        mapped = mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ)
        readers = (lambda fields: [fields.index("name")], None, None)
        status = spill.sort_in_runs(_records, mapped, ",", [], True, [(False, 0)], readers,
                                    out.fileno(), 256 << 10, 2, lambda stage, count: told.append((stage, count)))
        mapped.close()
    assert status == 0
    merging = told.index(("merging runs", len(data) - len(data.split(b"\n", 1)[0]) - 1))
    steps = [count for stage, count in told[merging + 1 :]]
    assert all(stage == "advanced" for stage, _ in told[merging + 1 :])
    assert len(steps) >= 2 and sum(steps) == len(data) - len(b"name,region,amount,mixed,when\r\n")


@pytest.mark.parametrize("blank", [b"\x1c", b"\x1f\t", b" \x1d", b"\x0b", b""])
@pytest.mark.parametrize("first_end, blank_end", [(b"\n", b"\r\n"), (b"\r\n", b"\n")])
def test_json_lines_take_the_line_end_of_their_first_record_in_runs(tmp_path, blank, first_end, blank_end):
    """A line of white space or separator controls before the first record is
    blank on every path: the last record, written without a line break, gets
    the first record's line end."""
    path = tmp_path / "t.jsonl"
    path.write_bytes(blank + blank_end + b'{"a": 2}' + first_end + b'{"a": 1}')
    reference = vesk(path, "--by", "a", env={"VESK_ENGINE": "python"})
    in_memory = vesk(path, "--by", "a")
    runs = vesk(path, "--by", "a", "--memory-limit", "1", env={"TMPDIR": str(tmp_path)})
    assert reference.stdout == b'{"a": 1}' + first_end + b'{"a": 2}' + first_end
    assert in_memory.stdout == reference.stdout
    assert runs.stdout == reference.stdout


def _in_process(capsysbinary, monkeypatch, tmp_path, argv, engine):
    """``vesk sort`` in this process: (status, standard output, standard error)."""
    from vesk.cli import main

    monkeypatch.setenv("VESK_ENGINE", engine)
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    with open(tmp_path / "output", "w+b") as output:
        monkeypatch.setattr(native, "_stdout_fd", output.fileno)
        status = main(argv)
        output.seek(0)
        written = output.read()
    out, err = capsysbinary.readouterr()
    return status, written + out, err


def _no_whole_input_sort(*args, **kwargs):
    raise AssertionError("the whole input was left to the Python reader")


@pytest.mark.parametrize("option", [[], ["--date", "when"]])
def test_a_date_column_with_segments_of_only_missing_values_is_sorted_in_runs(
    capsysbinary, monkeypatch, tmp_path, option
):
    rows = ["id,when"] + [f"{i}," for i in range(3000)]
    rows += [f"{i},{'Jan' if i % 2 else 'Mar'} {i % 28 + 1} {2000 + i % 7}" for i in range(3000)]
    rows += [f"{i},n/a" for i in range(3000)]
    path = tmp_path / "dates.csv"
    path.write_text("\n".join(rows) + "\n")
    argv = ["sort", str(path), "--by", "when,-id", *option]
    reference = _in_process(capsysbinary, monkeypatch, tmp_path, argv, "python")
    monkeypatch.setattr(spill, "MIN_SEGMENT_BYTES", 4096)
    monkeypatch.setattr("vesk.cli._sort", _no_whole_input_sort)
    assert _in_process(capsysbinary, monkeypatch, tmp_path, [*argv, "--memory-limit", "10K"], "native") == reference


@pytest.mark.parametrize("bad, fmt", [
    (b'x,"y\n', "csv"), (b"1,2,3,4,5,6\r\n", "csv"), (b"\xff,a,1,2,3\r\n", "csv"),
    (b'"a\r\nb\xff",a,1,2,3\r\n', "csv"), (b'{"name": 1,}\n', "jsonl"), (b"[1]\n", "jsonl"),
])
@pytest.mark.parametrize("where", ["first", "last", "after a byte order mark", "after blank lines"])
def test_an_error_in_runs_is_found_in_its_segment(
    capsysbinary, monkeypatch, tmp_path, big_file, big_json_lines, bad, fmt, where
):
    """The error of a bad record is worded by reading the segment it is in,
    not the whole input, with its line number in the whole input."""
    body = (big_file if fmt == "csv" else big_json_lines).read_bytes()
    if fmt == "jsonl" and not body.endswith(b"\n"):
        body += b"\n"
    if where == "last":
        data = body + bad
    else:
        cut = body.index(b"\n", len(body) // 3) + 1
        data = body[:cut] + bad + body[cut:]
    if where == "after a byte order mark":
        data = b"\xef\xbb\xbf" + data
    if where == "after blank lines":  # the reader takes lines ahead before it numbers them
        data = b"\n" * 7 + data
    path = tmp_path / f"broken.{fmt}"
    path.write_bytes(data)
    argv = ["sort", str(path), "--by", "name"]
    reference = _in_process(capsysbinary, monkeypatch, tmp_path, argv, "python")
    assert reference[0] == 2
    monkeypatch.setattr("vesk.cli._sort", _no_whole_input_sort)
    assert _in_process(capsysbinary, monkeypatch, tmp_path, [*argv, "--memory-limit", "64K"], "native") == reference


_PEAK_OF_CHILD = (
    "import resource, subprocess, sys\n"
    "status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode\n"
    "print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)\n"
)


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", "") or hasattr(sys, "gettotalrefcount"),
    reason="the sanitizers' or the debug interpreter's own memory",
)
@pytest.mark.parametrize("width", [5, 11, 23])
def test_short_records_are_sorted_within_the_memory_limit(tmp_path, width):
    """8 MiB of short records under a limit of 6 times that: an estimate by
    size alone sorts them in memory, at up to 3 times the limit."""
    count = (8 << 20) // width
    text = "".join(f"{i * 7919 % count:0{width - 1}d}\n"[-width:] for i in range(count))
    path = tmp_path / "short.csv"
    path.write_text(text)
    limit = 48 << 20
    status, peak = subprocess.run(
        [sys.executable, "-c", _PEAK_OF_CHILD, sys.executable, "-m", "vesk", "sort", str(path),
         "--no-header", "--by", "1", "--memory-limit", str(limit)],
        capture_output=True, check=True, env={**os.environ, "TMPDIR": str(tmp_path)},
    ).stdout.split()
    assert int(status) == 0
    assert int(peak) < limit


@pytest.mark.parametrize("by", ["nowhere", "name,nowhere,-rev", "é"])
def test_a_json_column_that_no_record_has_is_reported_from_the_first_record(
    capsysbinary, monkeypatch, tmp_path, big_json_lines, by
):
    argv = ["sort", str(big_json_lines), "--by", by]
    reference = _in_process(capsysbinary, monkeypatch, tmp_path, argv, "python")
    assert reference[0] == 2
    monkeypatch.setattr("vesk.cli._sort", _no_whole_input_sort)
    assert _in_process(capsysbinary, monkeypatch, tmp_path, [*argv, "--memory-limit", "96K"], "native") == reference


@pytest.mark.parametrize("delimiter, options, bad", [
    (";", [], b'n1;"a"b;1\n'),
    (";", ["--escape", "backslash"], b'n1;"a\\"b";1;2\n'),
    (",", ["--escape", "backslash"], b'n1,"a\\"b"c,1\n'),
    (",", ["--encoding", "cp1252"], b"n1,\x81,1\n"),
    ("|", ["--encoding", "latin-1", "--escape", "backslash"], b"n1|a\\\rb|1\rx\n"),
], ids=["semicolon", "semicolon, backslash", "backslash", "cp1252", "latin-1, backslash"])
def test_an_error_in_runs_is_worded_in_the_input_s_dialect(capsysbinary, monkeypatch, tmp_path, delimiter, options,
                                                          bad):
    """The segment that holds a malformed record is read again by the Python
    reader with the input's delimiter, escape and encoding, not sniffed anew."""
    rows = [delimiter.join(["name", "note", "n"])]
    rows += [delimiter.join([f"n{i * 37 % 501}", '"a\\"q"' if "backslash" in options else "é", str(i)])
             for i in range(3000)]
    encoding = options[options.index("--encoding") + 1] if "--encoding" in options else "utf-8"
    body = ("\n".join(rows) + "\n").encode(encoding)
    cut = body.index(b"\n", len(body) // 2) + 1
    path = tmp_path / "broken.csv"
    path.write_bytes(body[:cut] + bad + body[cut:])
    argv = ["sort", str(path), "--by", "name", "--delimiter", delimiter, *options]
    reference = _in_process(capsysbinary, monkeypatch, tmp_path, argv, "python")
    assert reference[0] == 2 and b"line 15" in reference[2]
    monkeypatch.setattr(spill, "MIN_SEGMENT_BYTES", 4096)
    monkeypatch.setattr("vesk.cli._sort", _no_whole_input_sort)
    assert _in_process(capsysbinary, monkeypatch, tmp_path, [*argv, "--memory-limit", "16K"], "native") == reference


@pytest.mark.parametrize("header", [b"na\x81me,n\n", b"\n\r\n\x9d,name,n\n"], ids=["in a name", "after blank lines"])
def test_a_byte_the_encoding_lacks_in_the_header_is_an_error_in_runs(capsysbinary, monkeypatch, tmp_path, header):
    """The header is read apart from the segments; its bytes are checked as theirs are."""
    names = header.count(b",") + 1
    rows = b"".join(b"x," * (names - 2) + f"n{i * 37 % 501},{i}\n".encode() for i in range(3000))
    path = tmp_path / "header.csv"
    path.write_bytes(header + rows)
    argv = ["sort", str(path), "--by", "#2", "--encoding", "cp1252"]
    reference = _in_process(capsysbinary, monkeypatch, tmp_path, argv, "python")
    assert reference[0] == 2 and b"not cp1252 text" in reference[2]
    monkeypatch.setattr(spill, "MIN_SEGMENT_BYTES", 4096)
    assert _in_process(capsysbinary, monkeypatch, tmp_path, [*argv, "--memory-limit", "16K"], "native") == reference
