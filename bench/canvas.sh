#!/usr/bin/env bash
# Reading, writing, indexing and editing boards of 1, 5 and 10 MB, one thread.
set -euo pipefail
"$NORV_BENCH_BUILD/bench/bench_canvas"
