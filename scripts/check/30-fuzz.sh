#!/usr/bin/env bash
# Coverage-guided fuzzing (atheris, libFuzzer) against the extensions built
# with ASan and UBSan:
#  - parse and multikeysort, each checked against its own model, on the GCC
#    sanitizer build (fuzz/env.sh);
#  - the Arrow import of vesk.numbers and vesk.dates (arrow_import), a C++
#    libFuzzer target over the columns core (fuzz/native/run.sh);
#  - the readers of `vesk sort` (sort_delimited: CSV and TSV, serial and in
#    blocks on 1-8 threads; sort_json_lines; sort_values: how a column's
#    values read), each run on the native engine and on the reference reader
#    and compared byte for byte, on a clang build that libFuzzer sees the
#    native code of (fuzz/clang-env.sh);
#  - the native reading rules of vesk.read_number and vesk.read_date
#    (reading), against the reference rules, on the same clang build;
#  - under the full budget also the CSV dialects: sort_dialects (both
#    engines, with escape, encoding and delimiter chosen by the input) and
#    csv_scan (a C++ target: the scanner against a model of the reference).
# Any crash, sanitizer report or failed check stops that fuzzer and fails
# this piece, leaving the input in build/fuzz-artifacts/<target>/.
#
# CHECK_BUDGET=full: at least 1,000,000 executions per target of the
# functions and 10 minutes per worker for the sort targets, spread over
# parallel workers, each seeded from the clock. CHECK_BUDGET=ci: 20,000
# executions per function target and 600 per worker for each sort target
# (each capped at 60 s a worker), with fixed seeds, each worker on its own
# corpus folder and never reading what the others found (-reload=0): the
# same tree fuzzes the same way in every CI run, and what is new is searched
# for by the full budget and fuzz/long-run.sh, whose workers share what they
# find. FUZZ_RUNS, FUZZ_SORT_RUNS, FUZZ_SORT_SECONDS
# and FUZZ_WORKERS override them.
#
# The kept corpus in fuzz/corpus/<target>/ seeds every run and is only read;
# new inputs go to build/fuzz-work/<target>/. fuzz/update-corpus.sh merges
# them back, minimised.
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/env.sh

budget="${CHECK_BUDGET:-full}"
cores="$(nproc)"
if [ "$budget" = ci ]; then
  runs="${FUZZ_RUNS:-20000}"
  workers="${FUZZ_WORKERS:-$(( cores < 4 ? cores : 4 ))}"
  time_limit=(-max_total_time=60)
  sort_limit=(-runs="${FUZZ_SORT_RUNS:-600}" -max_total_time="${FUZZ_SORT_SECONDS:-60}")
  seed_base=0
  shared=false
else
  runs="${FUZZ_RUNS:-1000000}"
  workers="${FUZZ_WORKERS:-$(( cores < 8 ? cores : 8 ))}"
  time_limit=()
  sort_limit=(-max_total_time="${FUZZ_SORT_SECONDS:-600}")
  seed_base="$(date +%s)"
  shared=true
fi
per_worker=$(( (runs + workers - 1) / workers ))

# The kept corpus first: every input that once failed stays in it.
sanitized_run "$FUZZ_PYTHON" -m pytest -q -p no:cacheprovider tests/test_fuzz_regressions.py

status=0

# One fuzzer: workers in parallel, each with its own seed, over a shared
# corpus; reports the executions and fails on any worker that failed.
# fuzz TARGET RUN_COMMAND... (libFuzzer flags are added)
fuzz() {
  local target="$1" least="$2"
  shift 2
  local work="build/fuzz-work/$target" artifacts="build/fuzz-artifacts/$target"
  local logs="build/fuzz-logs/$target" started pids=() failed=0 elapsed executions=0 log done_runs w pid
  mkdir -p "$work" "fuzz/corpus/$target" "$artifacts" "$logs"
  rm -f "$logs"/*.log
  started=$(date +%s)
  for w in $(seq 1 "$workers"); do
    local found="$work" sharing=()
    if [ "$shared" = false ]; then
      found="$work/worker-$w"  # libFuzzer reads corpus folders recursively
      sharing=(-reload=0)
      mkdir -p "$found"
    fi
    "$@" -seed="$((seed_base + w))" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${sharing[@]}" \
      "$found" "fuzz/corpus/$target" >"$logs/worker-$w.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=$((failed + 1))
  done
  elapsed=$(( $(date +%s) - started ))
  for log in "$logs"/*.log; do
    done_runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)"
    executions=$(( executions + ${done_runs:-0} ))
  done
  echo "fuzz: $target: $executions executions in ${elapsed}s over $workers workers, $failed failed"
  if [ "$failed" -ne 0 ]; then
    status=1
    for log in "$logs"/*.log; do
      if ! grep -q '^Done [0-9]* runs' "$log"; then
        echo "---- $log"
        # The finding itself (a Python exception's message, or a sanitizer's
        # report) first, then how the run ended.
        grep -a -m1 -A24 -e '=== Uncaught Python exception' -e '^==[0-9]*==ERROR' "$log" || true
        echo "  ..."
        grep -a -v '^#[0-9]' "$log" | tail -12
      fi
    done
  elif [ -n "$least" ] && [ "$executions" -lt "$least" ]; then
    echo "fuzz: $target: fewer than $least executions"
    status=1
  fi
}

least=""
[ "$budget" != ci ] && least="$runs"
for target in parse multikeysort; do
  fuzz "$target" "$least" fuzzer_run "$FUZZ_PYTHON" "fuzz/fuzz_$target.py" \
    -runs="$per_worker" "${time_limit[@]}" -max_len=4096
done

# The Arrow import of vesk.numbers and vesk.dates: a C++ libFuzzer target
# over the columns core (fuzz/native/arrow_import.cpp), on its kept corpus.
if [ "$budget" = ci ]; then
  native_limit=(-runs="${FUZZ_NATIVE_RUNS:-100000}" -max_total_time="${FUZZ_NATIVE_SECONDS:-30}")
else
  native_limit=(-max_total_time="${FUZZ_NATIVE_SECONDS:-600}")
fi
FUZZ_NATIVE_BUILD_ONLY=1 fuzz/native/run.sh arrow_import
fuzz arrow_import "" env FUZZ_NATIVE_ARGS_ONLY=1 fuzz/native/run.sh arrow_import "${native_limit[@]}" -max_len=4096
# The CSV scanner in every dialect against a model of the reference reader,
# and its parallel scan against the serial one (fuzz/native/csv_scan.cpp):
# the full budget only.
if [ "$budget" != ci ]; then
  FUZZ_NATIVE_BUILD_ONLY=1 fuzz/native/run.sh csv_scan
  fuzz csv_scan "" env FUZZ_NATIVE_ARGS_ONLY=1 fuzz/native/run.sh csv_scan "${native_limit[@]}" \
    -max_len=4096 -dict=fuzz/sort_dialects.dict
fi

source fuzz/clang-env.sh
sort_targets=(sort_delimited sort_json_lines sort_values reading)
# The dialects (backslash escapes, single-byte encodings): the full budget only.
[ "$budget" != ci ] && sort_targets+=(sort_dialects)
for target in "${sort_targets[@]}"; do
  max_len=4096
  [ "$target" = sort_values ] && max_len=1024
  [ "$target" = reading ] && max_len=512
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  fuzz "$target" "" clang_fuzzer_run "$CLANG_FUZZ_PYTHON" "fuzz/fuzz_$target.py" \
    "${sort_limit[@]}" -max_len="$max_len" "${dict[@]}"
done
exit $status
