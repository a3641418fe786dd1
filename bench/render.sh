#!/bin/sh
# Notes rendered per second over the benchmark vault, beside the packaged GFM library rendering
# the same texts. Run by bench/run (NORV_BENCH_BUILD, NORV_BENCH_VAULT) or alone:
# bench/render.sh [BUILD_DIR] [NOTES]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NORV_BENCH_BUILD:-${1:-"$root/build"}}
cmake --build "$build" --target bench_render >/dev/null
if [ -n "${NORV_BENCH_VAULT:-}" ]; then
    "$build/bench/bench_render" "$NORV_BENCH_VAULT"
    exit
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$root/bench/genvault" "${2:-10000}" "$dir/vault" >/dev/null
"$build/bench/bench_render" "$dir/vault"
