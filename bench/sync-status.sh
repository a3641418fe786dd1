#!/usr/bin/env bash
# The sync status over a state of 10,000 tracked paths: one pass of the status stream, and
# `norv --json sync status`, beside jq -c . reading the same state file. Goal: a pass under
# 25 ms and the command at most 3x jq. Usage: bench/sync-status.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${NORV_BENCH_BUILD:-build}}
norv=${NORV_BIN:-$build/cli/norv}
for tool in jq hyperfine; do
  command -v "$tool" >/dev/null || { echo "bench/sync-status.sh: $tool is missing (run scripts/install-deps)" >&2; exit 1; }
done
cmake --build "$build" --target bench_sync_status norv >/dev/null

work=$(mktemp -d "${NORV_BENCH_WORK:-${TMPDIR:-/tmp}}/sync-status.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
out=$("$build/bench/bench_sync_status" "$work/vault" 10000)
echo "$out"
state="$work/vault/.norv/sync/state.json"
hyperfine --warmup 2 --runs 20 --export-json "$work/h.json" \
  "$norv --vault $work/vault --json sync status --quiet > /dev/null" \
  "jq -c . $state > /dev/null" >/dev/null 2>&1
norv_s=$(jq -r '.results[0].median' "$work/h.json")
jq_s=$(jq -r '.results[1].median' "$work/h.json")
pass=$(echo "$out" | sed -n 's/^pass: \([0-9.]*\).*/\1/p')
printf 'norv --json sync status: %.4f s\njq -c .: %.4f s\n' "$norv_s" "$jq_s"
awk -v p="$pass" -v n="$norv_s" -v j="$jq_s" 'BEGIN {
  printf "pass: %.1f ms (goal < 25)\nratio sync status/jq time: %.2f (goal <= 3)\n", p * 1000, n / j
}'
