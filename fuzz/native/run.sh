#!/usr/bin/env bash
# The native libFuzzer targets (fuzz/native/<target>.cpp): C++ harnesses
# over the pure cores, built by clang with ASan, UBSan and libFuzzer into
# build/fuzz-native/<target>, rebuilt when a source is newer.
#
#   fuzz/native/run.sh TARGET [libFuzzer flags...]
#
# runs the target on its kept corpus fuzz/corpus/<TARGET>/ (only read; new
# inputs go to build/fuzz-work/<TARGET>/, failing ones to
# build/fuzz-artifacts/<TARGET>/). With FUZZ_NATIVE_BUILD_ONLY=1 it only
# builds; with FUZZ_NATIVE_ARGS_ONLY=1 it runs the target with the flags
# and folders given and no others. Flags given are passed on (e.g.
# -max_total_time=30, -runs=0 to replay the corpus, -jobs=N -workers=N).
# To replay one input: build, then run build/fuzz-native/TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/../.."
target="$1"
shift
source fuzz/clang-tools.sh

out="build/fuzz-native"
objects="$out/objects"
mkdir -p "$objects"
# The harness and the cores it reads through: the columns, reading,
# records and number conversion cores.
sources=("fuzz/native/$target.cpp" src/columns/core/*.cpp src/reading/core/*.cpp src/records/core/*.cpp
  src/numparse/core/*.cpp)
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link
  -fno-sanitize-recover=all -Isrc -I"$CLANG_FUZZ_INCLUDE")
built=()
pending=()
for source in "${sources[@]}"; do
  object="$objects/$(echo "$source" | tr / _).o"
  built+=("$object")
  if [ ! -f "$object" ] || [ -n "$(find src fuzz/native -name '*.hpp' -newer "$object" -print -quit)" ] ||
    [ "$source" -nt "$object" ]; then
    pending+=("$source")
  fi
done
if [ "${#pending[@]}" -gt 0 ]; then
  echo "== building $target (${#pending[@]} sources)"
  export FUZZ_NATIVE_COMPILE="clang++-$CLANG_FUZZ_VERSION ${flags[*]}" FUZZ_NATIVE_OBJECTS="$objects"
  printf '%s\n' "${pending[@]}" | xargs -P "${CMAKE_BUILD_PARALLEL_LEVEL:-3}" -n 1 bash -c \
    '$FUZZ_NATIVE_COMPILE -c "$1" -o "$FUZZ_NATIVE_OBJECTS/$(echo "$1" | tr / _).o"' compile ||
    { echo "building $target failed"; exit 1; }
fi
binary="$out/$target"
if [ ! -x "$binary" ] || [ -n "$(find "${built[@]}" -newer "$binary" -print -quit)" ]; then
  "clang++-$CLANG_FUZZ_VERSION" -fsanitize=address,undefined,fuzzer -pthread -o "$binary" "${built[@]}"
fi
[ "${FUZZ_NATIVE_BUILD_ONLY:-0}" = 1 ] && exit 0

sanitized=(env ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1"
  ASAN_SYMBOLIZER_PATH="$CLANG_FUZZ_SYMBOLIZER" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
# The caller gives every flag and folder itself (scripts/check/30-fuzz.sh).
[ "${FUZZ_NATIVE_ARGS_ONLY:-0}" = 1 ] && exec "${sanitized[@]}" "$binary" "$@"
work="build/fuzz-work/$target"
artifacts="build/fuzz-artifacts/$target"
mkdir -p "$work" "$artifacts" "fuzz/corpus/$target"
exec "${sanitized[@]}" "$binary" -artifact_prefix="$artifacts/" -timeout=20 -rss_limit_mb=2048 -max_len=4096 "$@" \
  "$work" "fuzz/corpus/$target"
