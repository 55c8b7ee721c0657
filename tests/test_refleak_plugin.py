"""The leak hunt's plugin (refleak_plugin.py) on a small suite of its own:
what it must see, and what of pytest's it must not take for a leak. Only a
debug interpreter counts references, so elsewhere there is nothing to run."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytestmark = pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug interpreter")

SUITE = '''
import pytest

HELD = []


@pytest.fixture(scope="module")
def shared():
    return []


@pytest.fixture
def uses_shared(shared):
    return shared


def test_a_temporary_directory(tmp_path):
    (tmp_path / "file").write_bytes(b"x" * 100)


def test_a_fixture_of_a_wider_scope(uses_shared, tmp_path):
    pass


def test_a_leak_beside_a_temporary_directory(tmp_path):
    HELD.append(object())


def test_a_leak_into_a_fixture_of_a_wider_scope(uses_shared):
    uses_shared.append(object())
'''

CONFTEST = '''
from refleak_plugin import checker_from


def pytest_configure(config):
    config.pluginmanager.register(checker_from("3:3"), "vesk-refleak")
'''


def test_pytest_s_own_records_are_no_leak_and_a_leak_beside_them_is_one(tmp_path):
    """A function-scoped fixture that uses a wider one (tmp_path uses the
    session's tmp_path_factory) leaves pytest a record of each run; the
    plugin must not report it, and must still report one reference a run
    kept by the test, beside tmp_path or in the wider fixture's value."""
    (tmp_path / "test_suite.py").write_text(textwrap.dedent(SUITE))
    (tmp_path / "conftest.py").write_text(textwrap.dedent(CONFTEST))
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(Path(__file__).parent), os.environ.get("PYTHONPATH", "")])}
    env.pop("VESK_REFLEAK", None)
    env.pop("PYTEST_ADDOPTS", None)
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", str(tmp_path), str(tmp_path)],
        cwd=tmp_path, env=env, capture_output=True, text=True,
    )
    leaks = sorted(line for line in result.stdout.splitlines() if line.startswith("LEAK "))
    assert leaks == [
        "LEAK test_suite.py::test_a_leak_beside_a_temporary_directory: references [1, 1, 1], memory blocks [1, 1, 1]",
        "LEAK test_suite.py::test_a_leak_into_a_fixture_of_a_wider_scope: references [1, 1, 1], memory blocks [1, 1, 1]",
    ], result.stdout
    assert "refleaks: 4 tests checked, 2 leaking" in result.stdout, result.stdout
