"""Small things ``vesk`` says: the date-format hint, the missing progress bar, its version."""

import importlib.metadata
import io
import subprocess
import sys
from pathlib import Path

import pytest

from test_sort_options import run
from vesk import cli
from vesk.reading import swappable_date_formats


@pytest.mark.parametrize(
    ("text", "formats"),
    [
        ("25/11/63", ("%d/%m/%y", "%m/%d/%y")),
        ("01/05/2024", ("%d/%m/%Y", "%m/%d/%Y")),
        ("1.5.2024 10:30", ("%d.%m.%Y", "%m.%d.%Y")),
        ("01-05-24", ("%d-%m-%y", "%m-%d-%y")),
    ],
)
def test_swappable_date_formats_follow_the_text(text, formats):
    assert swappable_date_formats(text) == formats


def test_two_digit_years_are_suggested_with_percent_y(capsysbinary, monkeypatch, tmp_path):
    path = tmp_path / "d.csv"
    path.write_text("d\n25/11/63\n01/02/64\n")
    status, _, err = run(capsysbinary, monkeypatch, ["sort", path, "--by", "d"], "native")
    assert status == 2 and "--date-format (%d/%m/%y or %m/%d/%y)" in err
    # ... and the form suggested reads them.
    status, out, _ = run(capsysbinary, monkeypatch, ["sort", path, "--by", "-d", "--date-format", "%d/%m/%y"], "native")
    assert status == 0 and out.splitlines()[1] == "01/02/64"


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("engine", ["native", "python"])
def test_missing_tqdm_gets_one_line_once_a_bar_would_show(capsysbinary, monkeypatch, tmp_path, engine):
    path = tmp_path / "data.csv"
    path.write_text("k\n" + "".join(f"{i % 13}\n" for i in range(3000)))
    monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm fails
    monkeypatch.setattr(cli, "PROGRESS_MIN_BYTES", 0)
    monkeypatch.setattr(cli, "PROGRESS_DELAY_SECONDS", 0)
    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    status, out, _ = run(capsysbinary, monkeypatch, ["sort", path, "--by", "k"], engine)
    assert status == 0 and out.count("\n") == 3001
    assert terminal.getvalue() == cli._MissingBar.HINT + "\n"


def test_version_comes_from_one_place():
    script = Path(sys.executable).parent / "vesk"
    result = subprocess.run([script, "--version"], capture_output=True, text=True)
    assert result.stdout == f"vesk {importlib.metadata.version('vesk')}\n"
    modules = subprocess.run(
        [sys.executable, "-c", "import sys; sys.argv = ['vesk', '--version'];"
         "from vesk.entry import main; main(); print(sorted(m for m in sys.modules if m.startswith(('vesk.', 'importlib.metadata'))))"],
        capture_output=True, text=True,
    )
    # The version is answered without the command line's modules.
    assert modules.stdout.splitlines()[-1] == "['vesk._version', 'vesk.entry']"
