"""``vesk sort -o FILE``: the file is replaced whole once the sort is complete, or not at all."""

import os
import resource
import signal
import subprocess
import sys
import textwrap

import pytest

ENGINES = ["native", "python"]
TEXT = "k,v\n" + "".join(f"{(i * 7919) % 1000},{i}\n" for i in range(5000))
BAD = TEXT + "1,2,3\n"


def run(args, engine, preexec_fn=None, script=None):
    command = [sys.executable, "-c", script, *args] if script else [sys.executable, "-m", "vesk", *args]
    env = {**os.environ, "VESK_ENGINE": engine}
    return subprocess.run(command, capture_output=True, env=env, preexec_fn=preexec_fn)


def leftovers(folder, *names):
    return sorted(set(os.listdir(folder)) - set(names))


@pytest.fixture
def data(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text(TEXT)
    path.chmod(0o640)
    return path


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("memory", [[], ["--memory-limit", "64K"]], ids=["in-memory", "runs"])
def test_output_may_be_the_input(data, engine, memory):
    expected = run(["sort", data, "--by", "k"], engine).stdout
    result = run(["sort", data, "--by", "k", "-o", data, *memory], engine)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert data.read_bytes() == expected
    assert oct(data.stat().st_mode & 0o777) == oct(0o640)
    assert leftovers(data.parent, "data.csv") == []


def test_new_file_follows_the_umask_and_a_link_is_written_through(tmp_path, data):
    link = tmp_path / "link.csv"
    link.symlink_to(data)
    result = run(["sort", link, "--by", "-k", "--output", link], "native")
    assert result.returncode == 0, result.stderr
    assert link.is_symlink() and data.read_text().splitlines()[1].startswith("999,")
    fresh = tmp_path / "fresh.csv"
    assert run(["sort", data, "--by", "k", "-o", fresh], "native").returncode == 0
    umask = os.umask(0)
    os.umask(umask)
    assert fresh.stat().st_mode & 0o777 == 0o666 & ~umask


def _small_files():
    # Writes past 64 KiB fail (EFBIG) instead of ending the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, 1 << 16))


# The command sends itself SIGTERM as soon as it starts writing its output.
TERMINATE_WHILE_WRITING = textwrap.dedent(
    """
    import os, signal, sys
    from vesk import cli

    class Progress:
        def advance(self, count): pass
        def close(self): pass
        def stage(self, description, total, unit):
            if description == "vesk: writing":
                os.kill(os.getpid(), signal.SIGTERM)

    cli._open_progress = lambda size, enabled: Progress()
    sys.exit(cli.main(sys.argv[1:]))
    """
)


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize(
    ("case", "text"),
    [("bad input", BAD), ("write fails", TEXT * 20), ("terminated", TEXT)],
)
def test_failure_leaves_the_file_as_it_was(tmp_path, engine, case, text):
    path = tmp_path / "data.csv"
    path.write_text(text)
    args = ["sort", str(path), "--by", "k", "-o", str(path)]
    if case == "write fails":
        result = run(args, engine, preexec_fn=_small_files)
    elif case == "terminated":
        result = run(args, engine, script=TERMINATE_WHILE_WRITING)
        assert result.returncode == -signal.SIGTERM, result.stderr
    else:
        result = run(args, engine)
    if case != "terminated":
        assert result.returncode == 2 and result.stderr.count(b"\n") == 1, result.stderr
    assert result.stdout == b""
    assert path.read_text() == text
    assert leftovers(tmp_path, "data.csv") == []


def test_unwritable_folder_is_one_line(tmp_path, data):
    result = run(["sort", data, "--by", "k", "-o", tmp_path / "missing" / "out.csv"], "native")
    assert result.returncode == 2
    assert result.stderr.decode().startswith("vesk: error: cannot write ")
    assert result.stderr.count(b"\n") == 1


def test_check_takes_no_output(tmp_path, data):
    result = run(["sort", data, "--by", "k", "-c", "-o", data], "native")
    assert result.returncode == 2 and b"-c/--check writes nothing" in result.stderr
    assert data.read_text() == TEXT
