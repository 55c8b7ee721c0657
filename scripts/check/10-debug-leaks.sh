#!/usr/bin/env bash
# Reference leaks on the debug interpreters (scripts/check/debug-leaks-on):
# the machine's Debian python3-dbg, and Debian unstable's python3.14-dbg and
# python3.15-dbg in the project's Debian root (scripts/debian-root), these
# two at the same time (the full budget only).
set -euo pipefail
cd "$(dirname "$0")/../.."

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
  as_root scripts/host-apt update -qq
  as_root env DEBIAN_FRONTEND=noninteractive scripts/host-apt install -y -qq python3-dbg python3-dev python3-venv >/dev/null
  python="$(debug_python)"
fi

status=0
scripts/check/debug-leaks-on "$python" || status=1
# The short budget stops here: the suite itself runs on 3.14 and 3.15 in
# make test, and their debug interpreters double the hunt's time.
if [ "${CHECK_BUDGET:-full}" = ci ]; then
  echo "debug-leaks: python3.14-dbg and python3.15-dbg are hunted under the full budget (make check)"
  exit $status
fi
# The root's interpreters side by side: each hunt keeps one core busy.
source scripts/debian-root/roots.sh
as_root scripts/debian-root/make unstable-amd64
pids=()
for version in $(root_pythons unstable-amd64); do
  as_root scripts/debian-root/run unstable-amd64 scripts/check/debug-leaks-on "python$version-dbg" \
    >"build/check-debug-leaks-$version.out" 2>&1 &
  pids+=($!)
done
for version in $(root_pythons unstable-amd64); do
  wait "${pids[0]}" || status=1
  pids=("${pids[@]:1}")
  cat "build/check-debug-leaks-$version.out"
done
exit $status
