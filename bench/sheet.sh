#!/usr/bin/env bash
# Sheet reading and formula recalculation, one thread.
set -euo pipefail
"$NORV_BENCH_BUILD/bench/bench_sheet"
