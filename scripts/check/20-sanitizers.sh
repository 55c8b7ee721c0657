#!/usr/bin/env bash
# AddressSanitizer + UndefinedBehaviorSanitizer (gcc): the native unit tests,
# and the whole pytest suite against a sanitized build of the extension,
# with libasan preloaded into the (uninstrumented) interpreter and
# PYTHONMALLOC=malloc so that interpreter objects go through ASan too.
#
# Leak detection is on, with full allocation stacks (fast_unwind_on_malloc=0:
# the interpreter has no frame pointers). The interpreter does not free everything it
# allocated when it exits, and a stack-based suppression cannot tell those
# allocations from ours (every call into _vesk comes from interpreter
# frames). So no suppressions file is used: each leak report is read, and a
# leak counts as a finding when any frame of its allocation stack lies in
# _vesk; leaks allocated by the interpreter alone are counted and reported
# as such, never failed on.
# CHECK_BUDGET=ci unwinds leak stacks the fast way (see below).
set -euo pipefail
cd "$(dirname "$0")/../.."
budget="${CHECK_BUDGET:-full}"
start=$SECONDS
python="${PYTHON:-python3}"
source scripts/lib/venv.sh
[ -e "$(gcc -print-file-name=libasan.so)" ] || { echo "sanitizers: gcc has no libasan.so" >&2; exit 1; }
preload="$(sanitizer_preload)"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# -- native unit tests --------------------------------------------------------
cmake -S . -B build/check-native-asan -DVESK_NATIVE_TESTS=ON -DVESK_BUILD_MODULE=OFF \
  -DVESK_WARNINGS_AS_ERRORS=ON -DVESK_SANITIZE=address,undefined \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/check-native-asan -j4 >/dev/null
native_log=build/check-native-asan.log
native_status=0
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
  ctest --test-dir build/check-native-asan --output-on-failure >"$native_log" 2>&1 || native_status=$?
native_tests="$(grep -oE '[0-9]+% tests passed.* out of [0-9]+' "$native_log" | tail -1 || true)"
[ "$native_status" = 0 ] || cat "$native_log"

# -- the extension: the one sanitizer build, shared with the fuzzers --------
asan_venv_ready "$python"
venv="$ASAN_VENV"

# Full allocation stacks cost ten times the run time: CI takes the fast
# unwinder, whose short leak stacks can hide a _vesk frame (memory errors and
# undefined behaviour are caught the same either way).
if [ "$budget" = ci ]; then unwind=fast_unwind_on_malloc=1; else unwind=fast_unwind_on_malloc=0; fi
# CI also caps every property test at the sanitizer profile's examples.
if [ "$budget" = ci ]; then export VESK_MAX_EXAMPLES=50; fi
reports=build/check-asan-reports
rm -rf "$reports"; mkdir -p "$reports"
log=build/check-sanitizers.log
status=0
LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:$unwind:log_path=$PWD/$reports/asan:exitcode=99" \
  LSAN_OPTIONS=exitcode=0 \
  "$venv/bin/python" -m pytest tests -q -p no:cacheprovider --hypothesis-profile=sanitizer \
  >"$log" 2>&1 || status=$?
tests_run="$(grep -oE '[0-9]+ passed' "$log" | tail -1 || true)"

# Sort the reports: memory errors and undefined behaviour always count,
# leaks count when their stack reaches into _vesk.
read -r errors ours theirs < <("$venv/bin/python" - "$reports" <<'PY'
import pathlib, re, sys
errors = ours = theirs = 0
for path in pathlib.Path(sys.argv[1]).glob("asan.*"):
    text = path.read_text(errors="replace")
    if re.search(r"ERROR: AddressSanitizer|AddressSanitizer: CHECK failed|runtime error:", text):
        errors += 1
        print(f"--- {path}", text, sep="\n", file=sys.stderr)
    for block in re.split(r"\n(?=(?:Direct|Indirect) leak of )", text)[1:]:
        if "_vesk" in block or "_records" in block or any(f"/src/{part}/" in block for part in ("dictsort", "numparse", "frame", "records")):
            ours += 1
            print(f"--- {path}", block, sep="\n", file=sys.stderr)
        else:
            theirs += 1
print(errors, ours, theirs)
PY
)
grep -rhoE 'runtime error:.*' "$log" | head -5 || true
[ "$status" = 0 ] || grep -E '^(FAILED|ERROR) |AddressSanitizer|runtime error' "$log" | head -20 || true

echo "sanitizers: native ${native_tests:-?}; pytest ${tests_run:-0} under ASan+UBSan; " \
  "$errors memory/UB reports, $ours leaks from _vesk, $theirs interpreter-only leak records ignored;" \
  "budget $budget, $((SECONDS - start)) s"
[ "$native_status" = 0 ] && [ "$status" = 0 ] && [ "$errors" = 0 ] && [ "$ours" = 0 ]
