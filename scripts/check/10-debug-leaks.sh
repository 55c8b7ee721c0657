#!/usr/bin/env bash
# Reference leaks on the debug interpreter: Debian's python3-dbg, the
# extension built against its headers, and every pytest test run several
# times under tests/refleak_plugin.py, which fails a test whose runs keep
# adding references or memory blocks (sys.gettotalrefcount deltas).
# CHECK_BUDGET=ci: fewer runs per test; full: more warm-up and measured runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
budget="${CHECK_BUDGET:-full}"
start=$SECONDS

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

debug_python() {
  for candidate in python3-dbg python3d; do
    if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c 'import sys; sys.gettotalrefcount' 2>/dev/null; then
      command -v "$candidate"; return 0
    fi
  done
  return 1
}

if ! python="$(debug_python)" || ! "$python" -c 'import ensurepip, venv' 2>/dev/null; then
  echo "debug-leaks: installing the debug interpreter and its headers"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-dbg python3-dev python3-venv >/dev/null
  python="$(debug_python)"
fi
version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
tag="$("$python" -c 'import sys; print("cp%d%d" % sys.version_info[:2])')"

source scripts/lib/venv.sh
venv=build/venv-check-dbg
venv_ready "$python" "$venv"
pip=(venv_pip "$venv")
"${pip[@]}" install "scikit-build-core>=0.10" "pytest>=8" "hypothesis>=6.100" "tqdm>=4.61"
# There is no NumPy for the debug ABI on PyPI; the debug interpreter loads
# extensions of the release ABI, so the release wheel serves the tests that
# pass NumPy booleans.
if ! "$venv/bin/python" -c 'import numpy' 2>/dev/null; then
  site="$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
  "${pip[@]}" install --only-binary=:all: --implementation cp --python-version "$version" \
    --abi "$tag" --platform "manylinux2014_$(uname -m)" --target "$site" numpy
fi

# CMake passes the header directory with -isystem, and GCC then resolves the
# symbolic links of Debian's python3.Xd header directory to the release one,
# whose pyconfig.h lacks Py_DEBUG: the build would count no references.
CXXFLAGS="${CXXFLAGS:-} -fno-canonical-system-headers" \
  venv_install_extension "$venv" "build/check-dbg-{wheel_tag}"
module="$("$venv/bin/python" -c 'import _vesk; print(_vesk.__file__)')"
if ! nm -D "$module" | grep -E '_Py_RefTotal|_Py_IncRefTotal|_Py_NegativeRefcount' >/dev/null; then
  echo "debug-leaks: $module was not compiled for the debug interpreter (no Py_REF_DEBUG)" >&2
  exit 1
fi

if [ "$budget" = ci ]; then runs=4:3; else runs=6:5; fi
log=build/check-debug-leaks.log
status=0
# The tool's own Python code (its reading rules, its command line, its type
# checks) and the signal-timing tests hold no extension references of their
# own to count; their interpreter-level caches (tqdm's instance registry,
# say) would only be noise here.
VESK_REFLEAK="$runs" VESK_MAX_EXAMPLES=25 "$venv/bin/python" -m pytest tests -q -p no:cacheprovider \
  --ignore=tests/test_cli.py --ignore=tests/test_reading.py --ignore=tests/test_typing.py \
  --ignore=tests/test_interrupts.py \
  --hypothesis-profile=refleak >"$log" 2>&1 || status=$?
grep -E '^LEAK ' "$log" || true
if [ "$status" != 0 ]; then
  grep -E '^(FAILED|ERROR) ' "$log" || tail -n 30 "$log"
fi
summary="$(grep -E '^refleaks: ' "$log" || echo 'refleaks: no summary (see build/check-debug-leaks.log)')"
echo "$summary; CPython $version debug build, runs $runs, $((SECONDS - start)) s"
[ "$status" = 0 ] && grep -q ', 0 leaking' <<<"$summary"
