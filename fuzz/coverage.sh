#!/usr/bin/env bash
# Which lines of the native readers of `vesk sort` a corpus reaches:
#
#   fuzz/coverage.sh [DIR...]
#
# builds the extensions with clang's source-based coverage (no sanitizers)
# into build/venv-coverage, runs every input of the kept corpus
# fuzz/corpus/sort_*/ (and of each DIR given, named after its target:
# DIR/../ must be called sort_delimited, sort_json_lines or sort_values, as
# fuzz/long-run.sh lays them out) through its target's check, and prints
# llvm-cov's report for src/records/core, with the per-line listing in
# build/coverage/records.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
source fuzz/clang-env.sh
venv="build/venv-coverage"
venv_ready "$CLANG_FUZZ_BASE_PYTHON" "$venv" fuzz/requirements.txt
flags="-fprofile-instr-generate -fcoverage-mapping"
CC="clang-$CLANG_FUZZ_VERSION" CXX="clang++-$CLANG_FUZZ_VERSION" \
  CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}" \
  venv_install_extension "$venv" "build/coverage-{wheel_tag}" -C cmake.build-type=RelWithDebInfo \
  -C "cmake.define.CMAKE_CXX_FLAGS=$flags" -C "cmake.define.CMAKE_MODULE_LINKER_FLAGS=$flags" \
  -C "cmake.define.CMAKE_SHARED_LINKER_FLAGS=$flags"
out="build/coverage"
rm -rf "$out"
mkdir -p "$out"
LLVM_PROFILE_FILE="$PWD/$out/%p.profraw" "$venv/bin/python" - "$@" <<'EOF'
import pathlib
import sys

sys.path.insert(0, "fuzz")
import fuzz_sort_delimited, fuzz_sort_json_lines, fuzz_sort_values  # noqa: E401,E402

targets = {"sort_delimited": fuzz_sort_delimited, "sort_json_lines": fuzz_sort_json_lines,
           "sort_values": fuzz_sort_values}
folders = [(name, pathlib.Path("fuzz/corpus") / name) for name in targets]
folders += [(pathlib.Path(d).resolve().parent.name, pathlib.Path(d)) for d in sys.argv[1:]]
for name, folder in folders:
    inputs = sorted(folder.glob("*"))
    for path in inputs:
        try:
            targets[name].test_one_input(path.read_bytes())
        except AssertionError as error:
            print(f"{path}: {str(error).splitlines()[0]}")
    print(f"{name}: {len(inputs)} inputs from {folder}")
EOF
"llvm-profdata-$CLANG_FUZZ_VERSION" merge -sparse "$out"/*.profraw -o "$out/records.profdata"
library="$(ls "$venv"/lib/python3*/site-packages/vesk/_records*.so)"
sources=(src/records/core/csv_scan.cpp src/records/core/parallel_scan.cpp src/records/core/json_lines.cpp
  src/records/core/value_reading.cpp src/records/core/column_keys.cpp src/records/core/utf8_check.cpp
  src/records/core/delimited_sort.cpp src/records/core/spill_runs.cpp)
"llvm-cov-$CLANG_FUZZ_VERSION" show "$library" -instr-profile="$out/records.profdata" "${sources[@]}" \
  >"$out/records.txt"
"llvm-cov-$CLANG_FUZZ_VERSION" report "$library" -instr-profile="$out/records.profdata" "${sources[@]}"
