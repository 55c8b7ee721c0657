#!/usr/bin/env bash
# Memory-failure injection: every interpreter allocation window of parse and
# multikeysort over a set of data shapes, one forked child per window, run
# against the extension built with ASan and UBSan (scripts/check/nomemory_driver.py
# says what each window must end in). CHECK_BUDGET=ci runs fewer shapes and
# stops after 10 untouched windows in a row instead of 30.
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/env.sh
started=$(date +%s)
sanitized_run "$FUZZ_PYTHON" scripts/check/nomemory_driver.py --budget "${CHECK_BUDGET:-full}"
echo "nomemory: done in $(( $(date +%s) - started ))s"
