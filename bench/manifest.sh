#!/usr/bin/env bash
# The publish manifest of a warm 10,000-note vault as one folder site (`compute_with_links` in
# folder scope "", index current) beside `norv index --rebuild` and b3sum of the same files, in
# one run. Goal: the manifest at most the full rebuild.
# usage: bench/manifest.sh [BUILD_DIR]   (vault: $NORV_BENCH_VAULT, else a fresh genvault)
set -euo pipefail
source "$(dirname "$0")/warm_vault.sh"
warm_vault manifest "${1:-}"
command -v b3sum >/dev/null && command -v bc >/dev/null || { echo "bench/manifest.sh: needs b3sum and bc" >&2; exit 1; }
[ -x "$build/bench/bench_manifest" ] || cmake --build "$build" --target bench_manifest >/dev/null

# Warm the page cache so every measurement reads from memory.
find "$vault" -type f -not -path '*/.norv/*' -print0 | xargs -0 cat >/dev/null

run() {  # name, command...
  local out="$work/$1.json"; shift
  hyperfine -N --style none --warmup 1 --runs 5 --export-json "$out" "$(printf '%q ' "$@")" >/dev/null 2>&1
  median "$out"
}
rebuild=$(run rebuild "$norv" --vault "$vault" index --rebuild)
find "$vault" -type f -not -path '*/.norv/*' -print0 >"$work/files"
b3=$(run b3sum bash -c "xargs -0 b3sum <'$work/files' >/dev/null")

"$build/bench/bench_manifest" --vault "$vault" --runs 5 >"$work/out"
get() { awk -v k="$1" '$1 == k {print $2}' "$work/out"; }
get3() { awk -v k="$1" '$1 == k {print $3}' "$work/out"; }
manifest=$(get manifest); none=$(get reindex_none)
printf 'manifest: %s pages (%s bytes), %s stored files (%s bytes), %s left out\n' \
  "$(get pages)" "$(get3 pages)" "$(get assets)" "$(get3 assets)" "$(get excluded)"
printf 'b3sum of the same files   %8.3f s (%d files)\n' "$b3" "$(tr -cd '\0' <"$work/files" | wc -c)"
printf 'norv index --rebuild      %8.3f s\n' "$rebuild"
printf 'manifest, index current   %8.3f s  %5.2fx b3sum  %5.2fx the rebuild (goal <= 1)\n' "$manifest" \
  "$(echo "$manifest / $b3" | bc -l)" "$(echo "$manifest / $rebuild" | bc -l)"
printf '  of which the no-change re-index %.4f s\n' "$none"
