#!/usr/bin/env bash
# `norv search` beside `rg -l` over the same Markdown files, for a one-word, a two-word, a phrase
# and a regex query, the readiness check reading commands run first, and the no-change
# `norv index`, on a warm 10,000-note vault.
# Goals: each search at most 0.5x its rg time; the readiness check under 10% of a search.
# usage: bench/search.sh [BUILD_DIR]   (vault: $NORV_BENCH_VAULT, else a fresh genvault)
set -euo pipefail
source "$(dirname "$0")/warm_vault.sh"
warm_vault search "${1:-}"
names=(one-word two-word phrase regex)
queries=(budget "budget meeting" '"study basis"' '/agenda \w+ solution/')
rg_patterns=(budget 'budget.*meeting|meeting.*budget' 'study\s+basis' 'agenda\s\w+\ssolution')

run() {  # name, command...
  local out="$work/$1.json"; shift
  hyperfine -N --style none --warmup 3 --min-runs 15 --export-json "$out" "$(printf '%q ' "$@")" >/dev/null 2>&1
  median "$out"
}

printf '%-9s %12s %12s %7s\n' query "norv ms" "rg -l ms" ratio
first=""
for i in "${!names[@]}"; do
  n=$(run "norv-$i" "$norv" search "${queries[$i]}")
  r=$(run "rg-$i" rg -l -i -g '*.md' "${rg_patterns[$i]}")
  [ -n "$first" ] || first=$n
  awk -v q="${names[$i]}" -v n="$n" -v r="$r" 'BEGIN { printf "%-9s %12.1f %12.1f %7.2f  (goal <= 0.50)\n", q, n*1000, r*1000, n/r }'
done
# The readiness check that reading commands run first, timed inside one process; its first call
# opens the writer and the reader, which the search then reads with.
[ -x "$build/bench/bench_readiness" ] || cmake --build "$build" --target bench_readiness >/dev/null
read -r _ rfirst _ _ rcheck _ < <("$build/bench/bench_readiness" "$vault")
awk -v f="$rfirst" -v c="$rcheck" -v s="$first" 'BEGIN {
  printf "readiness check: %.3f ms = %.2f%% of the one-word search (goal < 10%%); its first call, with the connections it opens: %.1f ms = %.1f%%\n", c, 100*c/(s*1000), f, 100*f/(s*1000) }'
ix=$(run index "$norv" index)
awk -v i="$ix" -v s="$first" 'BEGIN { printf "norv index, no change: %.1f ms = %.1f%% of the one-word search\n", i*1000, 100*i/s }'
