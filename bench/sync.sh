#!/usr/bin/env bash
# Two vaults through the stand-in sync service: the first sync of a 10,000-note genvault from
# A to an empty B beside `cp -a` of the same files and the full re-index of that vault, ten
# notes from A's edit to B's apply, and a no-change cycle on each side beside the no-change
# re-index, as ratios of one run. The engines' fixed waits (receive slices that come back
# empty, poll sleeps) are counted; the figures without them are given too. Goals: the first sync
# within 2.5x the full re-index, ten notes under 0.5 s beyond the fixed waits, a no-change cycle
# within 1.5x the no-change re-index beyond the fixed waits.
# usage: bench/sync.sh [BUILD_DIR]   (uses NORV_BENCH_VAULT when bench/run provides one)
set -euo pipefail
. "$(dirname "$0")/cold_vault.sh"
cold_vault sync bench_sync a "${1:-}"
mkdir -p "$work/b"

"$build/bench/bench_sync" --vault "$work/a" --copy "$work/copy" --empty "$work/b" --work "$work/run" | tee "$work/out"
first=$(get sync_first); full=$(get reindex_full); ten=$(get ten_notes)
ten_waits=$(get ten_waits); ten_net=$(get ten_net)
na=$(get none_a); nb=$(get none_b); rnone=$(get reindex_none)
na_net=$(get none_a_net); nb_net=$(get none_b_net)
printf 'cp -a            %8.3f s\n' "$copy"
printf 'first sync A->B  %8.3f s  %6.2fx cp -a  %6.2fx full re-index (goal <= 2.5)\n' "$first" \
  "$(echo "$first / $copy" | bc -l)" "$(echo "$first / $full" | bc -l)"
# CPU seconds of the engine's own thread and of the whole process (steadier than wall time).
# Each CPU line holds the engine thread's seconds, then the whole process's.
cpu() { awk -v k="$1" '$1 == k {print $2, $3}' "$work/out"; }
printf 'first sync CPU   push %s s (process %s), pull %s s (process %s)\n' $(cpu push_first_cpu) $(cpu pull_first_cpu)
printf 'ten notes A->B   %8.4f s  of which fixed waits %.4f s; without them %.4f s (goal < 0.5 s)\n' \
  "$ten" "$ten_waits" "$ten_net"
printf 'no-change A      %8.4f s  %6.2fx no-change re-index; without the fixed waits %.4f s  %6.2fx (goal <= 1.5)\n' \
  "$na" "$(echo "$na / $rnone" | bc -l)" "$na_net" "$(echo "$na_net / $rnone" | bc -l)"
printf 'no-change B      %8.4f s  %6.2fx no-change re-index; without the fixed waits %.4f s  %6.2fx (goal <= 1.5)\n' \
  "$nb" "$(echo "$nb / $rnone" | bc -l)" "$nb_net" "$(echo "$nb_net / $rnone" | bc -l)"
# A no-change cycle saves the state three times (the end of each pull, the recorded time).
sa=$(get save_a); sb=$(get save_b); ra=$(get reindex_none_a); rb=$(get reindex_none_b)
printf 'no-change A      of which 3 state saves %.4f s; without waits and saves %.4f s  %6.2fx; its own re-index %.4f s\n' \
  "$(echo "3 * $sa" | bc -l)" "$(echo "$na_net - 3 * $sa" | bc -l)" "$(echo "($na_net - 3 * $sa) / $rnone" | bc -l)" "$ra"
printf 'no-change B      of which 3 state saves %.4f s; without waits and saves %.4f s  %6.2fx; its own re-index %.4f s\n' \
  "$(echo "3 * $sb" | bc -l)" "$(echo "$nb_net - 3 * $sb" | bc -l)" "$(echo "($nb_net - 3 * $sb) / $rnone" | bc -l)" "$rb"
# Where a save and the planning go: the durable write of a save's bytes (its flushes) beside the
# whole save, and planning right after the re-index beside planning again at once.
fa=$(get flush_a); fb=$(get flush_b)
printf 'one state save A %8.4f s  of which the durable write %.4f s, making the text %.4f s\n' "$sa" "$fa" "$(echo "$sa - $fa" | bc -l)"
printf 'one state save B %8.4f s  of which the durable write %.4f s, making the text %.4f s\n' "$sb" "$fb" "$(echo "$sb - $fb" | bc -l)"
printf 'planning A       %8.4f s  after the re-index; %.4f s again at once\n' "$(get plan_a)" "$(get plan_again_a)"
printf 'planning B       %8.4f s  after the re-index; %.4f s again at once\n' "$(get plan_b)" "$(get plan_again_b)"
