# Sourced by scripts/debian-root/make and run: what each root holds, and
# where it lives.
ROOTS="${VESK_ROOTS:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/roots}"
DEBIAN_MIRROR="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

# The CPythons every root's tests run on, for the scripts that loop over them.
root_pythons() {
  case "$1" in
    unstable-amd64|unstable-arm64) echo "3.14 3.15" ;;
    trixie-arm64) echo "3.13" ;;
    bookworm-arm64) echo "3.11" ;;
    *) echo "debian-root: no root named $1" >&2; return 1 ;;
  esac
}

# root_spec NAME: sets suite, arch and packages for the root NAME.
root_spec() {
  local version
  suite="${1%-*}"
  arch="${1##*-}"
  packages="ca-certificates"
  for version in $(root_pythons "$1"); do
    packages+=" python$version python$version-venv"
  done
  # The amd64 root builds the extension (for the suite and the leak hunt)
  # with the system's compiler: headers, the debug interpreter, g++ and CMake.
  if [ "$arch" = amd64 ]; then
    for version in $(root_pythons "$1"); do
      packages+=" python$version-dev python$version-dbg"
    done
    packages+=" g++ cmake make ninja-build git"
  else
    # The aarch64 roots also hold the interpreter headers that the aarch64
    # wheels are compiled against (scripts/wheels/build).
    for version in $(root_pythons "$1"); do
      packages+=" libpython$version-dev"
    done
  fi
}

root_dir() {
  echo "$ROOTS/$1"
}
