# Sourced by scripts/check/30-fuzz.sh, fuzz/long-run.sh and
# fuzz/update-corpus.sh for the fuzz targets of `vesk sort` (fuzz_sort_*.py):
# a virtual environment of its own with both extensions built by clang with
# ASan, UBSan and libFuzzer's coverage instrumentation (-fsanitize=
# fuzzer-no-link), so that libFuzzer sees the edges and comparisons of the
# native readers, not only the Python code that atheris instruments. GCC
# has no such instrumentation; the other targets (fuzz/env.sh) run on the
# GCC sanitizer build, which they share with the sanitizer check.
#
# After sourcing: $CLANG_FUZZ_PYTHON is the interpreter, and
# clang_fuzzer_run CMD... runs a command with libFuzzer and clang's ASan
# runtime (which carries the UBSan handlers) preloaded.
#  - clang, its sanitizer runtimes, libFuzzer and the symbolizer come from
#    Debian's packages, installed when missing (fuzz/clang-tools.sh).
#  - libFuzzer (clang's fuzzer_no_main archive, made a shared library) is
#    preloaded ahead of the ASan runtime: the coverage callbacks must
#    resolve to it, and atheris uses the libFuzzer it finds loaded.
#  - libstdc++ is preloaded so that ASan's __cxa_throw interceptor finds the
#    real function; PYTHONMALLOC=malloc lets ASan see every interpreter
#    object.
set -euo pipefail
CLANG_FUZZ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CLANG_FUZZ_BASE_PYTHON="${FUZZ_BASE_PYTHON:-python3}"
source "$CLANG_FUZZ_ROOT/scripts/lib/venv.sh"
source "$CLANG_FUZZ_ROOT/fuzz/clang-tools.sh"

CLANG_FUZZ_VENV="$CLANG_FUZZ_ROOT/build/venv-fuzz-clang"
CLANG_FUZZ_PYTHON="$CLANG_FUZZ_VENV/bin/python"
# fuzz/requirements.txt alone: the targets need no more of the tests' tools.
venv_ready "$CLANG_FUZZ_BASE_PYTHON" "$CLANG_FUZZ_VENV" "$CLANG_FUZZ_ROOT/fuzz/requirements.txt"
(cd "$CLANG_FUZZ_ROOT" && CC="clang-$CLANG_FUZZ_VERSION" CXX="clang++-$CLANG_FUZZ_VERSION" \
  CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}" \
  venv_install_extension "$CLANG_FUZZ_VENV" "build/fuzz-clang-{wheel_tag}" \
  -C cmake.define.VESK_SANITIZE=address,undefined,fuzzer-no-link -C cmake.build-type=RelWithDebInfo)

CLANG_FUZZ_LIBFUZZER="$CLANG_FUZZ_ROOT/build/fuzz-libfuzzer-clang-$CLANG_FUZZ_VERSION.so"
if [ ! -f "$CLANG_FUZZ_LIBFUZZER" ] ||
  [ "$CLANG_FUZZ_RUNTIME/libclang_rt.fuzzer_no_main-x86_64.a" -nt "$CLANG_FUZZ_LIBFUZZER" ]; then
  g++ -shared -o "$CLANG_FUZZ_LIBFUZZER" -Wl,--whole-archive \
    "$CLANG_FUZZ_RUNTIME/libclang_rt.fuzzer_no_main-x86_64.a" -Wl,--no-whole-archive \
    -lstdc++ -lpthread -lm
fi
CLANG_FUZZ_PRELOAD="$CLANG_FUZZ_LIBFUZZER $CLANG_FUZZ_RUNTIME/libclang_rt.asan-x86_64.so $(gcc -print-file-name=libstdc++.so)"

# Leak detection belongs to the leak checks; here it stays off. The venv
# comes first on PATH: libFuzzer's merge runs the target script again,
# through its #! line.
clang_fuzzer_run() {
  env PATH="$CLANG_FUZZ_VENV/bin:$PATH" LD_PRELOAD="$CLANG_FUZZ_PRELOAD" PYTHONMALLOC=malloc \
    ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:verify_asan_link_order=0:quarantine_size_mb=64" \
    ASAN_SYMBOLIZER_PATH="$CLANG_FUZZ_SYMBOLIZER" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" "$@"
}
