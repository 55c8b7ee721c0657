# Sourced by scripts/check/30-fuzz.sh and 40-nomemory.sh: a virtual
# environment of its own with the extension built under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the environment to run Python with it.
#
# After sourcing: $FUZZ_PYTHON is the interpreter, and sanitized_run CMD...
# runs a command with the sanitizer runtime preloaded.
#  - the sanitizer runtime as scripts/lib/venv.sh gives it (the
#    interpreter itself is not instrumented).
#  - PYTHONMALLOC=malloc lets ASan see every interpreter object.
#  - For atheris, libFuzzer is preloaded ahead of libasan (built into a
#    shared library from the archive atheris ships), so that the coverage
#    callbacks resolve to libFuzzer and not to libasan's empty stubs, which
#    would leave the fuzzer blind to the Python-level coverage.
set -euo pipefail
FUZZ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FUZZ_BASE_PYTHON="${FUZZ_BASE_PYTHON:-python3}"
source "$FUZZ_ROOT/scripts/lib/venv.sh"
# The one sanitizer build of the extension, shared with the sanitizer check.
asan_venv_ready "$FUZZ_BASE_PYTHON"
FUZZ_VENV="$ASAN_VENV"
FUZZ_PYTHON="$FUZZ_VENV/bin/python"
FUZZ_LIBFUZZER="$FUZZ_ROOT/build/fuzz-libfuzzer.so"

FUZZ_SITE="$("$FUZZ_PYTHON" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
if [ ! -f "$FUZZ_LIBFUZZER" ] || [ "$FUZZ_SITE/libclang_rt.fuzzer_no_main.a" -nt "$FUZZ_LIBFUZZER" ]; then
  g++ -shared -o "$FUZZ_LIBFUZZER" -Wl,--whole-archive "$FUZZ_SITE/libclang_rt.fuzzer_no_main.a" \
    -Wl,--no-whole-archive -lstdc++ -lpthread -lm
fi

FUZZ_ASAN_PRELOAD="$(sanitizer_preload)"

# Leak detection belongs to the leak checks; here it stays off.
sanitized_run() {
  env LD_PRELOAD="$FUZZ_ASAN_PRELOAD" PYTHONMALLOC=malloc \
    ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:quarantine_size_mb=64" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" "$@"
}

# The venv comes first on PATH: libFuzzer's merge runs the target script
# again, through its #! line.
fuzzer_run() {
  env PATH="$FUZZ_VENV/bin:$PATH" LD_PRELOAD="$FUZZ_LIBFUZZER $FUZZ_ASAN_PRELOAD" PYTHONMALLOC=malloc \
    ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:verify_asan_link_order=0:quarantine_size_mb=64" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" "$@"
}
