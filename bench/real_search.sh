#!/usr/bin/env bash
# `norv search` for one word beside `rg -l` on a vault of up to 600 real notes, where start-up
# is most of a search, and the no-change `norv index` there. The notes are Markdown found on this
# machine, copied in a fixed order: the *.md (and *.md.gz, unpacked) files under /usr/share/doc,
# the Markdown of third_party/ (the CommonMark spec and the other vendored sources), the
# repository's own README and sample vault, and the package READMEs under /usr/lib/node_modules.
# No network. The header line says how many notes were found and from where.
# Goal: the one-word search at most 0.5x its rg time.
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
"$norv" --vault "$vault" index >/dev/null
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
