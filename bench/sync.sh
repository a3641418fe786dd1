#!/usr/bin/env bash
# Two vaults through the stand-in sync service: the first sync of a 10,000-note genvault from
# A to an empty B beside `cp -a` of the same files and the full re-index of that vault, ten
# notes from A's edit to B's apply, and a no-change cycle on each side beside the no-change
# re-index, as ratios of one run. Goals: the first sync within 3x the full re-index, ten notes
# under 1 s, a no-change cycle within 1.5x the no-change re-index.
# usage: bench/sync.sh [BUILD_DIR]   (uses NORV_BENCH_VAULT when bench/run provides one)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${NORV_BENCH_BUILD:-$here/build}}
command -v bc >/dev/null || { echo "bench/sync.sh: bc is missing" >&2; exit 1; }
cmake --build "$build" --target bench_sync >/dev/null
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
cp -a "$work/src" "$work/a"
t1=$(now)
copy=$(echo "$t1 - $t0" | bc -l)
cp -a "$work/src" "$work/copy"
mkdir -p "$work/b" "$work/run"

"$build/bench/bench_sync" --vault "$work/a" --copy "$work/copy" --empty "$work/b" --work "$work/run" | tee "$work/out"
get() { awk -v k="$1" '$1 == k {print $2}' "$work/out"; }
first=$(get sync_first); full=$(get reindex_full); ten=$(get ten_notes)
na=$(get none_a); nb=$(get none_b); rnone=$(get reindex_none)
printf 'cp -a            %8.3f s\n' "$copy"
printf 'first sync A->B  %8.3f s  %6.2fx cp -a  %6.2fx full re-index (goal <= 3)\n' "$first" \
  "$(echo "$first / $copy" | bc -l)" "$(echo "$first / $full" | bc -l)"
printf 'ten notes A->B   %8.4f s  (goal < 1 s)\n' "$ten"
printf 'no-change A      %8.4f s  %6.2fx no-change re-index (goal <= 1.5)\n' "$na" "$(echo "$na / $rnone" | bc -l)"
printf 'no-change B      %8.4f s  %6.2fx no-change re-index (goal <= 1.5)\n' "$nb" "$(echo "$nb / $rnone" | bc -l)"
