#!/bin/sh
# Render time per byte of notes shaped to hurt (callouts and lists nested on one line, one
# heading repeated) at three sizes: it stays flat within 2x. Run by bench/run or alone:
# bench/render_shapes.sh [BUILD_DIR] [BASE]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NORV_BENCH_BUILD:-${1:-"$root/build"}}
cmake --build "$build" --target bench_render_shapes >/dev/null
"$build/bench/bench_render_shapes" "${2:-10000}"
