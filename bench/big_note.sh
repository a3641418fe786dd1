#!/usr/bin/env bash
# Peak memory of the commands that parse one large note of many short lines (14-byte lines,
# ${NORV_BIG_NOTE_MB:-100} MB), of as many short list items, and of one long line of the same
# size: `index --rebuild`,
# `note write --stdin` of the note anew, `check`, `render` and `search`. Printed as peak RSS
# in MB and as times the note's size. Goal: a few times the note, for every shape.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${NORV_BENCH_BUILD:-$(dirname "$here")/build}"
norv="${NORV_BIN:-$build/cli/norv}"
mb="${NORV_BIG_NOTE_MB:-100}"
[ -x /usr/bin/time ] || { echo "bench/big_note.sh: /usr/bin/time is missing" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/norv-big-note.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

for shape in lines items oneline; do
  v="$work/$shape"
  mkdir -p "$v/.norv"
  /usr/bin/python3 - "$v/big.md" "$mb" "$shape" <<'PY'
import sys
path, mb, shape = sys.argv[1], int(sys.argv[2]), sys.argv[3]
size = mb * 1024 * 1024
with open(path, "w") as f:
    if shape == "lines":
        line = "word abc 1234\n"
        f.write(line * (size // len(line)))
    elif shape == "items":
        line = "- word abc 12\n"
        f.write(line * (size // len(line)))
    else:
        f.write(("word abc 1234 " * (size // 14)) + "\n")
PY
  bytes=$(stat -c %s "$v/big.md")
  peak() {  # label, then the command; prints peak RSS in MB and times the note's size
    local label="$1"; shift
    local kb status=0
    kb=$( { /usr/bin/time -f '%M' "$@" >/dev/null 2>"$work/err" || status=$?; } 2>&1; tail -1 "$work/err")
    awk -v l="$shape $label" -v kb="$kb" -v b="$bytes" -v s="$status" \
      'BEGIN { printf "   %-28s %8.0f MB  %5.1fx the note%s\n", l, kb / 1024, kb * 1024 / b, s ? "  (exit " s ")" : "" }'
  }
  peak "index --rebuild" "$norv" --vault "$v" index --rebuild
  peak "note write --stdin" sh -c 'sed "s/abc/abd/" "$1/big.md" | "$2" --vault "$1" note write big.md --stdin' _ "$v" "$norv"
  peak "check" "$norv" --vault "$v" check
  peak "render" "$norv" --vault "$v" render big.md
  peak "search" "$norv" --vault "$v" search word
  rm -rf "$v"
done
