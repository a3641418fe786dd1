#!/usr/bin/env bash
# Writes a genvault vault of N notes (default 10,000) and runs bench_base on it.
# usage: bench/base.sh [BUILD_DIR] [N]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
n=${2:-10000}
cmake --build "$build" --target bench_base >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/bench/genvault" "$n" "$work/vault" >/dev/null
"$build/bench/bench_base" "$work/vault"
