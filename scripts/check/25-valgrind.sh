#!/usr/bin/env bash
# Memcheck (valgrind) on the size boundaries of text cells: the native tests
# of the cores, then the Python tests of long texts against the installed
# extension, with PYTHONMALLOC=malloc so that interpreter objects are
# checked as well. The interpreter has reports of its own under memcheck
# (vectorised string compares read past the end of a block on purpose), so a
# report counts as a finding only when a frame of its stack lies in _vesk.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v valgrind >/dev/null || { echo "valgrind: not installed" >&2; exit 1; }
python="${PYTHON:-python3}"

scripts/build-native-tests >/dev/null
status=0
for test in build/native/test_*; do
  [ -x "$test" ] || continue
  if ! valgrind -q --error-exitcode=9 --leak-check=full "$test" >/dev/null 2>build/valgrind-native.log; then
    echo "valgrind: $test:"; cat build/valgrind-native.log; status=1
  fi
done

# The suite's interpreter and build: scripts/test-on keeps them in build/.
scripts/test-on "$python" -q -p no:cacheprovider --co >/dev/null
version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
log=build/valgrind-python.log
PYTHONMALLOC=malloc valgrind --errors-for-leak-kinds=none --num-callers=40 \
  "build/venv-test-$version/bin/python" -m pytest -q -p no:cacheprovider \
  tests/test_multikeysort_order.py -k "long_text" >"$log" 2>&1 || true
grep -q ' passed' "$log" || { echo "valgrind: the long-text tests did not run"; tail -20 "$log"; exit 1; }
# One report per blank-line separated block of memcheck output.
ours="$(awk -v RS='==[0-9]+== \n' '/_vesk|vesk::/ && /(Invalid|uninitialised|Conditional|free)/' "$log" | grep -c . || true)"
if [ "$ours" != 0 ]; then
  echo "valgrind: reports in _vesk:"; awk -v RS='==[0-9]+== \n' '/_vesk|vesk::/' "$log"; status=1
fi
echo "valgrind: native tests and long-text tests, $( [ $status = 0 ] && echo 'no report in _vesk' || echo FAILED )"
exit $status
