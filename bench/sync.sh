#!/usr/bin/env bash
# Two vaults through the stand-in sync service: the first sync of a 10,000-note genvault from
# A to an empty B beside `cp -a` of the same files and the full re-index of that vault, ten
# notes from A's edit to B's apply, and a no-change cycle on each side beside the no-change
# re-index, as ratios of one run. Goals: the first sync within 3x the full re-index, ten notes
# under 1 s, a no-change cycle within 1.5x the no-change re-index.
# usage: bench/sync.sh [BUILD_DIR]   (uses NORV_BENCH_VAULT when bench/run provides one)
set -euo pipefail
. "$(dirname "$0")/cold_vault.sh"
cold_vault sync bench_sync a "${1:-}"
mkdir -p "$work/b"

"$build/bench/bench_sync" --vault "$work/a" --copy "$work/copy" --empty "$work/b" --work "$work/run" | tee "$work/out"
first=$(get sync_first); full=$(get reindex_full); ten=$(get ten_notes)
na=$(get none_a); nb=$(get none_b); rnone=$(get reindex_none)
printf 'cp -a            %8.3f s\n' "$copy"
printf 'first sync A->B  %8.3f s  %6.2fx cp -a  %6.2fx full re-index (goal <= 3)\n' "$first" \
  "$(echo "$first / $copy" | bc -l)" "$(echo "$first / $full" | bc -l)"
printf 'ten notes A->B   %8.4f s  (goal < 1 s)\n' "$ten"
printf 'no-change A      %8.4f s  %6.2fx no-change re-index (goal <= 1.5)\n' "$na" "$(echo "$na / $rnone" | bc -l)"
printf 'no-change B      %8.4f s  %6.2fx no-change re-index (goal <= 1.5)\n' "$nb" "$(echo "$nb / $rnone" | bc -l)"
