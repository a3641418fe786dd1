#!/usr/bin/env bash
# Bases expressions per second over the rows of a 10,000-note vault: the run's vault under
# bench/run, else a fresh one from bench/genvault.
# usage: bench/expr.sh [BUILD_DIR] [VAULT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${NORV_BENCH_BUILD:-$here/build}}
vault=${2:-${NORV_BENCH_VAULT:-}}
cmake --build "$build" --target bench_expr >/dev/null
if [ -z "$vault" ]; then
  vault=$(mktemp -d)
  trap 'rm -rf "$vault"' EXIT
  rmdir "$vault"
  python3 "$here/bench/genvault" 10000 "$vault" >/dev/null
fi
"$build/bench/bench_expr" --vault "$vault"
