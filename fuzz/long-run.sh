#!/usr/bin/env bash
# A long fuzzing run of one `vesk sort` target (sort_delimited,
# sort_json_lines or sort_values) or of the reading rules (reading), outside
# the check battery:
#
#   fuzz/long-run.sh TARGET SECONDS OUTDIR [CPU]
#
# runs one libFuzzer worker for SECONDS at low priority (pinned to CPU when
# given), with the dictionary fuzz/TARGET.dict if there is one, seeded from the kept corpus
# fuzz/corpus/TARGET/ (only read). The inputs it finds go to OUTDIR/corpus/,
# its log to OUTDIR/fuzz.log, failing inputs to OUTDIR/artifacts/. A
# finding stops a libFuzzer worker, so the worker is started again on the
# same corpus until the time is used up: every finding stays in
# OUTDIR/artifacts/. The log's "cov:" column is the coverage reached, and
# the target prints how many comparisons it made and how many of them the
# native engine sorted itself.
set -euo pipefail
cd "$(dirname "$0")/.."
target="$1" seconds="$2" out="$3" cpu="${4:-}"
# Runs started together would reinstall the extension into the shared
# venv at the same time, and one of them import it half installed.
mkdir -p build
exec 9>build/fuzz-env.lock
flock 9
source fuzz/clang-env.sh
flock -u 9
mkdir -p "$out/corpus" "$out/artifacts"
pin=()
[ -n "$cpu" ] && pin=(taskset -c "$cpu")
max_len=4096
[ "$target" = sort_values ] && max_len=1024
[ "$target" = reading ] && max_len=512
dict=()
[ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
ends=$(( $(date +%s) + seconds ))
round=0
while [ "$(date +%s)" -lt "$ends" ]; do
  round=$((round + 1))
  left=$(( ends - $(date +%s) ))
  echo "== round $round: $(date -u +%FT%TZ), ${left}s left" >>"$out/fuzz.log"
  status=0
  clang_fuzzer_run nice -n 10 "${pin[@]}" "$CLANG_FUZZ_PYTHON" "fuzz/fuzz_$target.py" \
    -max_total_time="$left" -max_len="$max_len" -timeout=60 -rss_limit_mb=4096 \
    -print_final_stats=1 "${dict[@]}" -artifact_prefix="$out/artifacts/" \
    "$out/corpus" "fuzz/corpus/$target" >>"$out/fuzz.log" 2>&1 || status=$?
  echo "== round $round ended with status $status at $(date -u +%FT%TZ)" >>"$out/fuzz.log"
done
echo "== done: $(date -u +%FT%TZ)" >>"$out/fuzz.log"
