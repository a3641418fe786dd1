#!/usr/bin/env bash
# The first push of a 10,000-note genvault to the stand-in sync endpoint beside `cp -a` of the
# same files and the full re-index of the same vault, and a no-change cycle beside the
# no-change re-index, as ratios of one run. Goals: the first push within 2x the full re-index,
# a no-change cycle within 1.5x the no-change re-index beyond the engine's fixed waits.
# usage: bench/push.sh [BUILD_DIR]   (uses NORV_BENCH_VAULT when bench/run provides one)
set -euo pipefail
. "$(dirname "$0")/cold_vault.sh"
cold_vault push bench_push vault "${1:-}"

"$build/bench/bench_push" --vault "$work/vault" --copy "$work/copy" --work "$work/run" | tee "$work/out"
first=$(get push_first); full=$(get reindex_full); none=$(get push_none); rnone=$(get reindex_none)
none_net=$(get push_none_net); save=$(get state_save); plan=$(get plan_none)
printf 'cp -a          %8.3f s\n' "$copy"
printf 'first push     %8.3f s  %6.2fx cp -a  %6.2fx full re-index (goal <= 2)\n' "$first" \
  "$(echo "$first / $copy" | bc -l)" "$(echo "$first / $full" | bc -l)"
printf 'no-change cycle %7.4f s  %6.2fx no-change re-index; without the fixed waits %.4f s  %6.2fx (goal <= 1.5)\n' \
  "$none" "$(echo "$none / $rnone" | bc -l)" "$none_net" "$(echo "$none_net / $rnone" | bc -l)"
printf '  of which one state save %.4f s, planning %.4f s\n' "$save" "$plan"
