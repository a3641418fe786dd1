#!/usr/bin/env bash
# Parse throughput of the generated vault, one thread.
set -euo pipefail
"$NORV_BENCH_BUILD/bench/bench_parse" "$NORV_BENCH_VAULT"
