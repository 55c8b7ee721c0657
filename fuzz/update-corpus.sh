#!/usr/bin/env bash
# Folds the inputs that fuzzing runs found (build/fuzz-work/<target>/) into
# the kept corpus fuzz/corpus/<target>/, minimised with libFuzzer's
# set-cover merge: a small set of inputs that together reach all the
# coverage is kept. Run after scripts/check/30-fuzz.sh. The sort targets'
# corpus may also take the inputs of long runs: fuzz/update-corpus.sh DIR...
# adds each DIR to the merge of the target its parent folder is named after
# (OUTDIR/corpus of fuzz/long-run.sh, with OUTDIR named after the target).
set -euo pipefail
cd "$(dirname "$0")/.."
source fuzz/env.sh
for target in parse multikeysort; do
  kept="fuzz/corpus/$target"
  merged="build/fuzz-merge/$target"
  rm -rf "$merged"
  mkdir -p "$merged" "$kept" "build/fuzz-work/$target"
  fuzzer_run "$FUZZ_PYTHON" "fuzz/fuzz_$target.py" -set_cover_merge=1 -max_len=4096 \
    "$merged" "$kept" "build/fuzz-work/$target" >"build/fuzz-merge-$target.log" 2>&1
  rm -f "$kept"/*
  cp "$merged"/* "$kept"/
  echo "corpus: $target: $(ls "$kept" | wc -l) inputs"
done
source fuzz/clang-env.sh
for target in sort_delimited sort_json_lines sort_values reading; do
  kept="fuzz/corpus/$target"
  merged="build/fuzz-merge/$target"
  rm -rf "$merged"
  mkdir -p "$merged" "$kept" "build/fuzz-work/$target"
  found=()
  for dir in "$@"; do
    [ "$(basename "$(cd "$dir/.." && pwd)")" = "$target" ] && found+=("$dir")
  done
  # Edges only (-use_counters=0): the corpus that reaches every edge, not
  # every count of it, stays a few hundred inputs.
  clang_fuzzer_run "$CLANG_FUZZ_PYTHON" "fuzz/fuzz_$target.py" -set_cover_merge=1 -use_counters=0 \
    -max_len=4096 "$merged" "$kept" "build/fuzz-work/$target" "${found[@]}" >"build/fuzz-merge-$target.log" 2>&1
  rm -f "$kept"/*
  cp "$merged"/* "$kept"/
  echo "corpus: $target: $(ls "$kept" | wc -l) inputs"
done
