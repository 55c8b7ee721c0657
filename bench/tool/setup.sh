#!/usr/bin/env bash
# Installs the peers of the tool benchmark into bench/tool/.venv (PyPI:
# DuckDB, Polars, chdb, DataFusion, pandas, csvkit, and vesk itself from this
# checkout) and, where apt works, Miller and GNU time. A peer that cannot be installed is
# skipped by the benchmark, which says so.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
python="${PYTHON:-python3}"
source "$root/scripts/lib/venv.sh"
venv="$here/.venv"
venv_ready "$python" "$venv" || exit 1
for peer in duckdb polars chdb datafusion pandas pyarrow csvkit matplotlib; do
  venv_pip "$venv" install "$peer" \
    || echo "setup: could not install $peer from PyPI; the benchmark skips it" >&2
done
venv_pip "$venv" install "$root"
# GNU time measures every tool's peak memory; Miller is a peer.
if ! command -v mlr >/dev/null || [ ! -x /usr/bin/time ]; then
  (apt-get update -qq && apt-get install -y -qq miller time) >/dev/null 2>&1 \
    || echo "setup: could not install Miller or GNU time from apt" >&2
fi
