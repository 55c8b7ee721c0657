# Sourced by fuzz/clang-env.sh and fuzz/native/run.sh: clang, its sanitizer
# runtimes and libFuzzer, and the symbolizer, from Debian's packages
# (clang-16, libclang-rt-16-dev, llvm-16), installed when missing.
#
# After sourcing: $CLANG_FUZZ_VERSION, $CLANG_FUZZ_RUNTIME (the runtimes'
# folder), $CLANG_FUZZ_INCLUDE (clang's own headers, with
# fuzzer/FuzzedDataProvider.h), $CLANG_FUZZ_SYMBOLIZER.
CLANG_FUZZ_VERSION=16
CLANG_FUZZ_RUNTIME="/usr/lib/llvm-$CLANG_FUZZ_VERSION/lib/clang/$CLANG_FUZZ_VERSION/lib/linux"
CLANG_FUZZ_INCLUDE="/usr/lib/llvm-$CLANG_FUZZ_VERSION/lib/clang/$CLANG_FUZZ_VERSION/include"
CLANG_FUZZ_SYMBOLIZER="/usr/lib/llvm-$CLANG_FUZZ_VERSION/bin/llvm-symbolizer"
if ! command -v "clang++-$CLANG_FUZZ_VERSION" >/dev/null ||
  [ ! -f "$CLANG_FUZZ_RUNTIME/libclang_rt.fuzzer_no_main-x86_64.a" ] || [ ! -x "$CLANG_FUZZ_SYMBOLIZER" ]; then
  echo "== installing clang-$CLANG_FUZZ_VERSION and its sanitizer runtimes"
  export DEBIAN_FRONTEND=noninteractive
  CLANG_FUZZ_APT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/host-apt"
  "$CLANG_FUZZ_APT" update -q >/dev/null
  "$CLANG_FUZZ_APT" install -y -q --no-install-recommends "clang-$CLANG_FUZZ_VERSION" \
    "libclang-rt-$CLANG_FUZZ_VERSION-dev" "llvm-$CLANG_FUZZ_VERSION" >/dev/null
fi
