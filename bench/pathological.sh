#!/usr/bin/env bash
# Notes shaped to hurt (equal headings, many block ids, many unresolved links) at two sizes each.
set -euo pipefail
"$NORV_BENCH_BUILD/bench/bench_pathological" --benchmark_min_time=0.5
