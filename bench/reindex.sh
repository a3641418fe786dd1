#!/usr/bin/env bash
# Whole-vault re-index of a 10,000-note genvault beside two baselines: reading and b3sum-hashing
# the same files, and the sqlite3 shell inserting the same texts into the same two full-text
# tables in one transaction. Goals: full re-index at most 1.5x the bare full-text insert, and a
# no-change incremental run at most 5% of the full re-index.
# usage: bench/reindex.sh [BUILD_DIR]   (uses NORV_BENCH_VAULT when bench/run provides one)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${NORV_BENCH_BUILD:-$here/build}}
for tool in b3sum sqlite3 bc; do
  command -v "$tool" >/dev/null || { echo "bench/reindex.sh: $tool is missing" >&2; exit 1; }
done
cmake --build "$build" --target bench_reindex >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${NORV_BENCH_VAULT:-}" ]; then
  cp -a "$NORV_BENCH_VAULT" "$work/vault"
else
  "$here/bench/genvault" "${NORV_BENCH_N:-10000}" "$work/vault" >/dev/null
fi
vault=$work/vault

now() { date +%s.%N; }
# Warm the page cache so every measurement reads from memory.
find "$vault" -type f -not -path '*/.norv/*' -print0 | xargs -0 cat >/dev/null

"$build/bench/bench_reindex" --vault "$vault" --db "$work/index.sqlite3" --dump-sql "$work/bare.sql" | tee "$work/out"
full=$(awk '/^seconds/ {print $2}' "$work/out")
incr=$(awk '/^incremental/ {print $2}' "$work/out")
writes=$(awk '/^writes/ {print $2}' "$work/out")

t0=$(now)
find "$vault" -type f -not -path '*/.norv/*' -print0 | xargs -0 b3sum >/dev/null
t1=$(now)
hash=$(echo "$t1 - $t0" | bc -l)

t0=$(now)
sqlite3 "$work/bare.sqlite3" <"$work/bare.sql" >/dev/null
t1=$(now)
bare=$(echo "$t1 - $t0" | bc -l)

printf 'read + b3sum of the same files: %.3f s (%s)\n' "$hash" "$(du -sh --exclude=.norv "$vault" | cut -f1)"
printf 'bare full-text insert, both tables, one transaction (sqlite3 %s): %.3f s\n' \
  "$(sqlite3 --version | cut -d' ' -f1)" "$bare"
printf 'ratio full/bare insert: %.2f (goal <= 1.5)\n' "$(echo "$full / $bare" | bc -l)"
printf 'ratio walk+parse+writes/bare insert: %.2f\n' "$(echo "$writes / $bare" | bc -l)"
printf 'ratio incremental/full: %.3f (goal <= 0.05)\n' "$(echo "$incr / $full" | bc -l)"
