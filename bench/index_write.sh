#!/usr/bin/env bash
# Compares the index writes of bench_index_write with inserting the same full-text values into
# bare FTS5 tables through the sqlite3 shell, in the same batches of 1,000 per transaction:
# first the unicode61 table alone, then that table and the trigram table over the bodies.
# usage: bench/index_write.sh [BUILD_DIR] [-- options for bench_index_write, e.g. --vault DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
[ "${1:-}" = "--" ] && shift
cmake --build "$build" --target bench_index_write >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_index_write" --db "$work/index.sqlite3" --dump-sql "$work/bare.sql" "$@" | tee "$work/out"
ours=$(awk '/^seconds/ {print $2}' "$work/out")

timed() {
  local start end
  start=$(date +%s.%N)
  sqlite3 "$1" < "$2" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
bare=$(timed "$work/bare.sqlite3" "$work/bare.sql")
both=$(timed "$work/both.sqlite3" "$work/bare.sql.both")

v=$(sqlite3 --version | cut -d' ' -f1)
printf 'bare FTS5 insert, unicode61 table (sqlite3 %s): %.3f s\n' "$v" "$bare"
printf 'bare FTS5 insert, unicode61 + trigram tables: %.3f s\n' "$both"
printf 'ratio index/bare (unicode61 table): %.2f\n' "$(echo "$ours / $bare" | bc -l)"
printf 'ratio index/bare (both tables): %.2f\n' "$(echo "$ours / $both" | bc -l)"
