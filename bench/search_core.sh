#!/usr/bin/env bash
# The core search beside `rg -l` over the same Markdown files: a one-word, a two-word, a phrase
# and a regex query. Generates a 10,000-note vault with bench/genvault when none is given.
# usage: bench/search_core.sh [BUILD_DIR] [VAULT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
vault=${2:-}
cmake --build "$build" --target bench_search_core >/dev/null
if [ -z "$vault" ]; then
  vault=$(mktemp -d)
  trap 'rm -rf "$vault"' EXIT
  rmdir "$vault"
  python3 "$here/bench/genvault" 10000 "$vault" >/dev/null
fi

"$build/bench/bench_search_core" --vault "$vault" budget "budget meeting" '"study basis"' '/agenda \w+ solution/'

if command -v rg >/dev/null && command -v hyperfine >/dev/null; then
  cd "$vault"
  # rg exits 1 when a pattern matches no file; that is an answer, not a failure.
  hyperfine -N -i --style basic --warmup 2 \
    "rg -l -i -g *.md budget" \
    "rg -l -i -g *.md budget.*meeting|meeting.*budget" \
    "rg -l -i -g *.md study\\s+basis" \
    "rg -l -i -g *.md agenda\\s\\w+\\ssolution" 2>&1 | grep -E "^Benchmark|Time"
fi
