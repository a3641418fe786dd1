#!/usr/bin/env bash
# On a vault of up to 600 real notes: the first index beside a bare FTS5 insert of their texts,
# `norv search` for one word beside `rg -l` (start-up is most of a search there), and the
# no-change `norv index`. The notes are Markdown found on this
# machine, copied in a fixed order: the *.md (and *.md.gz, unpacked) files under /usr/share/doc,
# the Markdown of third_party/ (the CommonMark spec and the other vendored sources), the
# repository's own README and sample vault, and the package READMEs under /usr/lib/node_modules.
# No network. The header line says how many notes were found and from where.
# Goals: the first index at most 1.5x a bare FTS5 insert of the same texts; the one-word search
# at most 0.5x its rg time.
# usage: bench/real_search.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/warm_vault.sh"
bench_env real_search "${1:-}"
mkdir -p "$vault/.norv"

# Each source folder's notes land under a folder of their own, keeping their relative paths.
limit=600
count=0
declare -A from=()
add() {  # label, folder
  local label=$1 dir=$2 f rel dest
  [ -d "$dir" ] || return 0
  while IFS= read -r -d '' f && [ "$count" -lt "$limit" ]; do
    rel=${f#"$dir"/}
    dest="$vault/$label/${rel%.gz}"
    mkdir -p "$(dirname "$dest")"
    case "$f" in
      *.gz) gzip -dc "$f" >"$dest" 2>/dev/null || { rm -f "$dest"; continue; } ;;
      *) cp "$f" "$dest" ;;
    esac
    count=$((count + 1))
    from[$label]=$((${from[$label]:-0} + 1))
  done < <(find -L "$dir" -type f \( -name '*.md' -o -name '*.md.gz' \) -not -path '*/.*' -print0 2>/dev/null | LC_ALL=C sort -z)
}
add doc /usr/share/doc
add third_party "$here/third_party"
add repo "$here/examples"
[ -f "$here/README.md" ] && [ "$count" -lt "$limit" ] && cp "$here/README.md" "$vault/repo-README.md" && count=$((count + 1))
add node /usr/lib/node_modules

sources=""
for k in doc third_party repo node; do sources+=" $k ${from[$k]:-0}"; done
echo "vault: $count real notes ($sources ), $(du -sh --exclude=.norv "$vault" | cut -f1)"

# The first index of these notes beside a bare FTS5 insert of the same texts into the same two
# tables (bench_index_write writes that SQL), each a fresh database, medians of three.
command -v sqlite3 >/dev/null || { echo "needs sqlite3" >&2; exit 1; }
[ -x "$build/bench/bench_index_write" ] || cmake --build "$build" --target bench_index_write >/dev/null
"$build/bench/bench_index_write" --vault "$vault" --db "$work/bw.sqlite3" --dump-sql "$work/bare.sql" >/dev/null
rm -f "$work/bw.sqlite3"*
first=() bare=()
for _ in 1 2 3; do
  rm -rf "$vault/.norv" && mkdir "$vault/.norv"
  t0=$(date +%s.%N); "$norv" --vault "$vault" index >/dev/null; t1=$(date +%s.%N)
  rm -f "$work/bare.sqlite3"*
  sqlite3 "$work/bare.sqlite3" <"$work/bare.sql.both" >/dev/null; t2=$(date +%s.%N)
  first+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')") bare+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')")
done
rm -f "$work/bare.sqlite3"*
mid() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
awk -v i="$(mid "${first[@]}")" -v b="$(mid "${bare[@]}")" \
  'BEGIN { printf "first index %8.2f s  bare FTS5 insert %8.2f s  ratio %.2f  (goal <= 1.50)\n", i, b, i/b }'
cd "$vault"

run() {  # name, command...
  local out="$work/$1.json"; shift
  hyperfine -N --style none --warmup 3 --min-runs 20 --export-json "$out" "$(printf '%q ' "$@")" >/dev/null 2>&1
  median "$out"
}
word=install
n=$(run norv "$norv" search "$word")
r=$(run rg rg -l -i -g '*.md' "$word")
awk -v w="$word" -v n="$n" -v r="$r" 'BEGIN { printf "one-word (%s) %8.1f ms  rg -l %8.1f ms  ratio %.2f  (goal <= 0.50)\n", w, n*1000, r*1000, n/r }'
ix=$(run index "$norv" index)
awk -v i="$ix" 'BEGIN { printf "norv index, no change: %.1f ms\n", i*1000 }'
