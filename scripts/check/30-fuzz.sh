#!/usr/bin/env bash
# Coverage-guided fuzzing of parse, multikeysort and the tool's native reader
# (atheris, libFuzzer) against the extension built with ASan and UBSan. Each
# target checks every result against its own model; any crash, sanitizer
# report or failed check stops that fuzzer and fails this piece, leaving the
# input in build/fuzz-artifacts/<target>/.
#
# CHECK_BUDGET=full: at least 1,000,000 executions per target, spread over
# parallel workers. CHECK_BUDGET=ci: 20,000 executions per target, at most
# 60 s per worker. FUZZ_RUNS and FUZZ_WORKERS override both.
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
else
  runs="${FUZZ_RUNS:-1000000}"
  workers="${FUZZ_WORKERS:-$(( cores < 8 ? cores : 8 ))}"
  time_limit=()
fi
per_worker=$(( (runs + workers - 1) / workers ))

# The kept corpus first: every input that once failed stays in it.
sanitized_run "$FUZZ_PYTHON" -m pytest -q -p no:cacheprovider tests/test_fuzz_regressions.py

status=0
for target in parse multikeysort reading; do
  work="build/fuzz-work/$target"
  artifacts="build/fuzz-artifacts/$target"
  logs="build/fuzz-logs/$target"
  mkdir -p "$work" "fuzz/corpus/$target" "$artifacts" "$logs"
  rm -f "$logs"/*.log
  started=$(date +%s)
  pids=()
  for w in $(seq 1 "$workers"); do
    fuzzer_run "$FUZZ_PYTHON" "fuzz/fuzz_$target.py" \
      -runs="$per_worker" "${time_limit[@]}" -seed="$((started + w))" \
      -max_len=4096 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" \
      "$work" "fuzz/corpus/$target" >"$logs/worker-$w.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=$((failed + 1))
  done
  elapsed=$(( $(date +%s) - started ))
  executions=0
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
        grep -v '^#[0-9]' "$log" | tail -40
      fi
    done
  elif [ "$budget" != ci ] && [ "$executions" -lt "$runs" ]; then
    echo "fuzz: $target: fewer than $runs executions"
    status=1
  fi
done
exit $status
