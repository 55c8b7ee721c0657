# Sourced by the scripts that test the extension in a virtual environment of
# their own (scripts/test-on, the check battery, fuzz/env.sh).
#
#   venv_ready PYTHON DIR [REQUIREMENTS...]
#       DIR is a virtual environment of PYTHON (made if missing) with a
#       current pip and the given requirement files installed; one process
#       at a time makes it (DIR.lock).
#   venv_install_extension DIR BUILD_DIR [pip -C options...]
#       builds the extension from the tree into DIR; BUILD_DIR is kept, so a
#       rebuild after a change only recompiles what changed.
#   sanitizer_preload
#       the libraries an uninstrumented interpreter preloads to run an
#       extension built with ASan: libasan first, and libstdc++, so that
#       ASan's __cxa_throw interceptor finds the real function (without it
#       the first C++ throw inside the extension stops the process).

venv_pip() {
  "$1/bin/python" -W ignore -m pip -q --disable-pip-version-check "${@:2}"
}

venv_ready() {
  local python="$1" dir="$2" requirements
  shift 2
  mkdir -p "$(dirname "$dir")"
  # One maker at a time: CI runs scripts side by side that share some.
  (
    flock 9
    [ -x "$dir/bin/python" ] || "$python" -m venv "$dir"
    venv_pip "$dir" install --upgrade pip
    for requirements in "$@"; do
      venv_pip "$dir" install -r "$requirements"
    done
  ) 9>"$dir.lock"
}

venv_install_extension() {
  local dir="$1" build_dir="$2"
  shift 2
  venv_pip "$dir" install --no-build-isolation -C build-dir="$build_dir" "$@" .
}

sanitizer_preload() {
  echo "$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)"
}

# The one sanitizer build of the extension (ASan + UBSan), shared by the
# sanitizer run of the test suite, the fuzzers and the memory-failure
# injection: build/venv-asan, with the test and fuzz requirements.
asan_venv_ready() {
  local python="$1" root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  ASAN_VENV="$root/build/venv-asan"
  venv_ready "$python" "$ASAN_VENV" "$root/tests/requirements.txt" "$root/fuzz/requirements.txt"
  (cd "$root" && venv_install_extension "$ASAN_VENV" "build/asan-{wheel_tag}" \
    -C cmake.define.VESK_SANITIZE=address,undefined -C cmake.build-type=RelWithDebInfo)
}
