#!/usr/bin/env bash
# Link-target lookups on a warm 10,000-note vault: resolve_target calls per second beside the
# statement it replaced, then the median time of `norv render` on a note linking 500 notes by
# bare name (each link that is no file beside the note is looked up in the index). For a
# before/after of the render, run once with NORV_BIN set to an older norv.
# usage: bench/resolve.sh [BUILD_DIR]
set -euo pipefail
. "$(dirname "$0")/warm_vault.sh"
warm_vault resolve "${1:-}"
cmake --build "$build" --target bench_resolve >/dev/null
"$build/bench/bench_resolve" "$vault/.norv/cache.sqlite3"

# Names in a fixed order: every 20th note by path, some written in upper case, plus a few that
# match nothing.
find . -path ./.norv -prune -o -name '*.md' ! -name hub.md -print | LC_ALL=C sort | awk 'NR % 20 == 0' | head -n 490 |
  awk -F/ '{ n = $NF; sub(/\.md$/, "", n); if (NR % 5 == 0) n = toupper(n); printf "- [[%s]]\n", n }' >hub.md
for i in $(seq 1 10); do printf -- '- [[missing-%d]]\n' "$i" >>hub.md; done
"$norv" index >/dev/null
hyperfine --warmup 2 --runs 10 --export-json "$work/render.json" "$norv render hub.md" --output=null >/dev/null 2>&1
printf 'norv render of a note with %d links: %.1f ms (median)\n' "$(wc -l <hub.md)" \
  "$(awk -v s="$(median "$work/render.json")" 'BEGIN { print s * 1000 }')"
