"""The type stubs of _vesk, as installed, against the runtime module and a type checker."""

import filecmp
import os
import subprocess
import sys
from pathlib import Path

import pytest

import _vesk

pytest.importorskip("mypy", reason="mypy is not installed")

HERE = Path(__file__).parent


def run_mypy(args, cwd):
    """Run mypy from ``cwd``, so that only installed modules are found."""
    env = {key: value for key, value in os.environ.items() if key != "MYPYPATH"}
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull, *args],
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
    )


def test_stubs_are_installed_beside_the_module_and_as_stub_package():
    site = Path(_vesk.__file__).parent
    beside = site / "_vesk.pyi"
    package = site / "_vesk-stubs" / "__init__.pyi"
    assert beside.is_file() and package.is_file()
    assert filecmp.cmp(beside, package, shallow=False)


def test_stubtest_finds_stubs_matching_the_runtime_module(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "_vesk"],
        cwd=tmp_path,
        env={key: value for key, value in os.environ.items() if key != "MYPYPATH"},
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_usage_file_type_checks_strictly(tmp_path):
    result = run_mypy(["--strict", str(HERE / "typing_usage.py")], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_usage_file_runs_against_the_module():
    subprocess.run([sys.executable, str(HERE / "typing_usage.py")], check=True, capture_output=True)


MISUSES = {
    "parse_of_int": "_vesk.parse(5)",
    "parse_of_bytes": "_vesk.parse(b'1')",
    "parse_wrong_keyword": "_vesk.parse(text='1')",
    "items_tuple": "_vesk.multikeysort(({'a': 1},), ['a'])",
    "columns_of_ints": "_vesk.multikeysort([{'a': 1}], [1])",
    "inplace_result_used": "_vesk.multikeysort([{'a': 1}], ['a'], inplace=True).sort()",
    "inplace_int": "_vesk.multikeysort([{'a': 1}], ['a'], inplace=1)",
    "maybe_none_indexed": "_vesk.multikeysort([{'a': 1}], ['a'], inplace=bool(input()))[0]",
    "parse_result_added": "_vesk.parse('1') + 1",
    "panic_error_not_an_attribute": "_vesk.NativePanicError",
}


def test_misuse_is_reported_on_every_line(tmp_path):
    lines = list(MISUSES.values())
    source = tmp_path / "misuse.py"
    source.write_text("import _vesk\n" + "\n".join(lines) + "\n")
    result = run_mypy(["--strict", str(source)], tmp_path)
    flagged = {
        int(line.split(":")[1])
        for line in result.stdout.splitlines()
        if line.split(":")[0].endswith("misuse.py") and ": error:" in line
    }
    unflagged = [name for number, name in enumerate(MISUSES, start=2) if number not in flagged]
    assert not unflagged, result.stdout


def test_cli_package_type_checks_strictly(tmp_path):
    result = run_mypy(["--strict", "-p", "vesk"], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr

