"""Rules the C++ sources keep, checked on the text of the sources."""

import pathlib
import re
import subprocess
import sys

import pytest

SOURCES = pathlib.Path(__file__).resolve().parent.parent / "src"

RULES = [
    # (pattern, files allowed to use it, why)
    (r"\bPy_X?(DEC|INC)REF\b", {"frame/pyref.hpp"}, "owned references live in Ref"),
    (
        r"\bPyErr_(Clear|Fetch|Restore|NormalizeException)\b",
        {"frame/native_error.cpp"},
        "pending exceptions are taken and dropped only by the error values",
    ),
    (r"\bstd::(stable_)?sort\b|\bstd::inplace_merge\b", set(), "rows are sorted by our own sort"),
    (r"\bgoto\b", set(), "cleanup is done by destructors"),
    (
        # Library parts newer than C++20, or that clang before 15 lacks with
        # libstdc++ (std::source_location): frame/ has stand-ins for them.
        r"\bstd::(expected|unexpected|move_only_function|print|println|byteswap|to_underlying"
        r"|unreachable|source_location|ranges::to|flat_map|flat_set|mdspan|generator)\b"
        r"|#include <(expected|print|stacktrace|generator|flat_map|flat_set|mdspan|spanstream"
        r"|source_location)>",
        set(),
        "the sources build as C++20 on every supported compiler",
    ),
]


def source_files():
    if not SOURCES.is_dir():
        pytest.skip("the sources are not beside the tests")
    return sorted(p for p in SOURCES.rglob("*") if p.suffix in {".cpp", ".hpp"})


@pytest.mark.parametrize("pattern, allowed, why", RULES, ids=[rule[2] for rule in RULES])
def test_source_rule(pattern, allowed, why):
    offenders = []
    for path in source_files():
        name = path.relative_to(SOURCES).as_posix()
        if name in allowed:
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            code = line.split("//", 1)[0]
            if re.search(pattern, code):
                offenders.append(f"{name}:{number}: {line.strip()}")
    assert not offenders, f"{why}:\n" + "\n".join(offenders)


def test_pure_cores_do_not_include_the_interpreter():
    for path in source_files():
        name = path.relative_to(SOURCES).as_posix()
        if "/core/" in name:
            text = path.read_text()
            assert "Python.h" not in text and "frame/" not in text, name


# What each folder of the sources may include from the others: the pure
# cores build on each other in one direction (reading rules on the number
# conversion, the records pipeline on both and on the sort core), and the
# interpreter glue of each module on its own core and the frame.
INCLUDES = {
    "numparse/core": {"numparse/core"},
    "dictsort/core": {"dictsort/core"},
    "reading/core": {"reading/core", "numparse/core"},
    "records/core": {"records/core", "reading/core", "dictsort/core", "numparse/core"},
    "frame": {"frame", "numparse/core"},
    "numparse": {"numparse", "numparse/core", "frame"},
    "dictsort": {"dictsort", "dictsort/core", "frame"},
    "reading": {"reading", "reading/core", "frame"},
    "records": {"records", "records/core", "frame"},
    "columns/core": {"columns/core", "reading/core", "records/core", "numparse/core"},
    "columns": {"columns", "columns/core", "reading/core", "records", "frame"},
}


def test_includes_go_in_the_allowed_directions():
    offenders = []
    for path in source_files():
        name = path.relative_to(SOURCES).as_posix()
        folder = path.parent.relative_to(SOURCES).as_posix()
        if folder == ".":
            continue
        assert folder in INCLUDES, f"{folder}/ has no entry in INCLUDES"
        for number, line in enumerate(path.read_text().splitlines(), 1):
            found = re.match(r'#include "(?P<target>[^"]+)/[^/"]+"', line)
            if found and found["target"] not in INCLUDES[folder]:
                offenders.append(f"{name}:{number}: {line.strip()}")
    assert not offenders, "includes against the direction of the layers:\n" + "\n".join(offenders)


def test_table_of_powers_of_five_is_as_generated():
    # The decimal reader's table is generated from exact integer arithmetic;
    # a hand edit or a stale copy would round some texts wrongly.
    script = SOURCES.parent / "scripts" / "generate-powers-of-five"
    if not script.is_file():
        pytest.skip("the generator is not beside the tests")
    checked = subprocess.run([sys.executable, str(script), "--check"], check=False)
    assert checked.returncode == 0, "run scripts/generate-powers-of-five"


def test_table_of_letters_is_as_generated():
    # The unit reader's letters are str.isalpha() of the Unicode version the
    # table names; an interpreter of another version does not check it.
    script = SOURCES.parent / "scripts" / "generate-unicode-tables"
    if not script.is_file():
        pytest.skip("the generator is not beside the tests")
    checked = subprocess.run([sys.executable, str(script), "--check"], check=False)
    assert checked.returncode == 0, "run scripts/generate-unicode-tables"
