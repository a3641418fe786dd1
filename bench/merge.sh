#!/usr/bin/env bash
# Merging a 3,000-line note with scattered (clean) and overlapping (conflicted) edits by the
# sync reconcile beside diff3 -m of the same three files, in one run; also two 200,000-line texts
# differing on every line. Goals: within 5x of diff3 -m and under 50 ms; the far-apart texts
# under a second. Usage: bench/merge.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${NORV_BENCH_BUILD:-build}}
for tool in diff3 hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "bench/merge.sh: $tool is missing (run scripts/install-deps)" >&2; exit 1; }
done
cmake --build "$build" --target bench_merge >/dev/null

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
out=$("$build/bench/bench_merge" "$work")
echo "$out"
val() { echo "$out" | sed -n "s/^$1: \([0-9.]*\).*/\1/p"; }
for c in clean conflicted; do
  # diff3 exits 1 when it leaves conflicts.
  hyperfine -N -i --warmup 2 --runs 20 --export-json "$work/$c.json" \
    "diff3 -m $work/$c.ours $work/$c.base $work/$c.theirs" >/dev/null 2>&1
  d=$(jq -r '.results[0].min' "$work/$c.json")
  awk -v c="$c" -v r="$(val "$c")" -v d="$d" 'BEGIN {
    printf "%s: diff3 -m %.6f s, ratio reconcile/diff3 %.2f (goal <= 5; reconcile goal < 0.050 s)\n", c, d, r / d
  }'
done
