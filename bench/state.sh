#!/usr/bin/env bash
# Saving and loading a sync state of 10,000 paths beside jq -c . reading and writing the same
# file, in one run. Goal: save plus load at most jq's time. Usage: bench/state.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${NORV_BENCH_BUILD:-build}}
for tool in jq hyperfine; do
  command -v "$tool" >/dev/null || { echo "bench/state.sh: $tool is missing (run scripts/install-deps)" >&2; exit 1; }
done
cmake --build "$build" --target bench_state >/dev/null

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
out=$("$build/bench/bench_state" "$work/state.json" 10000)
echo "$out"
hyperfine --warmup 1 --runs 10 --export-json "$work/h.json" "jq -c . $work/state.json > $work/out.json" >/dev/null 2>&1
jq_s=$(jq -r '.results[0].min' "$work/h.json")
val() { echo "$out" | sed -n "s/^$1: \([0-9.]*\).*/\1/p"; }
printf 'jq -c . (read and write): %.4f s\n' "$jq_s"
awk -v s="$(val save)" -v l="$(val load)" -v j="$jq_s" 'BEGIN {
  printf "ratio save+load/jq time: %.2f (goal <= 1)\n", (s + l) / j
}'
