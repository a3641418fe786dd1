#!/usr/bin/env bash
# The first push of a 10,000-note genvault to the stand-in sync endpoint beside `cp -a` of the
# same files and the full re-index of the same vault, and a no-change cycle beside the
# no-change re-index, as ratios of one run. Goals: the first push within 2x the full re-index,
# a no-change cycle within 1.5x the no-change re-index.
# usage: bench/push.sh [BUILD_DIR]   (uses NORV_BENCH_VAULT when bench/run provides one)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${NORV_BENCH_BUILD:-$here/build}}
command -v bc >/dev/null || { echo "bench/push.sh: bc is missing" >&2; exit 1; }
cmake --build "$build" --target bench_push >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${NORV_BENCH_VAULT:-}" ]; then
  cp -a "$NORV_BENCH_VAULT" "$work/src"
else
  "$here/bench/genvault" "${NORV_BENCH_N:-10000}" "$work/src" >/dev/null
fi
rm -rf "$work/src/.norv/cache.sqlite3"* "$work/src/.norv/sync"
find "$work/src" -type f -print0 | xargs -0 cat >/dev/null

now() { date +%s.%N; }
t0=$(now)
cp -a "$work/src" "$work/vault"
t1=$(now)
copy=$(echo "$t1 - $t0" | bc -l)
cp -a "$work/src" "$work/copy"

mkdir -p "$work/run"
"$build/bench/bench_push" --vault "$work/vault" --copy "$work/copy" --work "$work/run" | tee "$work/out"
get() { awk -v k="$1" '$1 == k {print $2}' "$work/out"; }
first=$(get push_first); full=$(get reindex_full); none=$(get push_none); rnone=$(get reindex_none)
printf 'cp -a          %8.3f s\n' "$copy"
printf 'first push     %8.3f s  %6.2fx cp -a  %6.2fx full re-index (goal <= 2)\n' "$first" \
  "$(echo "$first / $copy" | bc -l)" "$(echo "$first / $full" | bc -l)"
printf 'no-change cycle %7.4f s  %6.2fx no-change re-index (goal <= 1.5)\n' "$none" "$(echo "$none / $rnone" | bc -l)"
