#!/usr/bin/env bash
# Laying out a 2,000-node board with the tree, layered and grid algorithms, one thread.
set -euo pipefail
"$NORV_BENCH_BUILD/bench/bench_layout"
