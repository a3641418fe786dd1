#!/usr/bin/env bash
# Boards of n, 2n and 4n cards (n = ${NORV_BIG_BOARD_CARDS:-25000}): a grid of cards in groups of
# 100, row groups around ten of those, and an edge between each two cards; and boards of as many
# groups nested one inside the next. For each: `index --rebuild`, `canvas read` as outline and as
# flowchart, `canvas export` to SVG, and `render` of a note that embeds the board. Printed: time
# and peak RSS, each per card, and peak RSS as times the board's bytes. Goal: every per-card
# figure flat (within 2x from n to 4n), and indexing a few times the board's bytes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${NORV_BENCH_BUILD:-$(dirname "$here")/build}"
norv="${NORV_BIN:-$build/cli/norv}"
n="${NORV_BIG_BOARD_CARDS:-25000}"
[ -x /usr/bin/time ] || { echo "bench/big_board.sh: /usr/bin/time is missing" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/norv-big-board.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

board() {  # shape, cards, path
  /usr/bin/python3 - "$@" <<'PY'
import sys
shape, n, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
parts, edges = [], []
if shape == "grid":
    for b in range((n + 99) // 100):
        parts.append('{"id":"g%d","type":"group","label":"Block %d","x":%d,"y":%d,"width":3100,"height":1500}'
                     % (b, b, (b % 10) * 3200 - 20, (b // 10) * 1600 - 20))
    for h in range((n + 999) // 1000):
        parts.append('{"id":"h%d","type":"group","label":"Row %d","x":-40,"y":%d,"width":32100,"height":1540}'
                     % (h, h, h * 1600 - 40))
    for i in range(n):
        b, k = divmod(i, 100)
        parts.append('{"id":"c%d","type":"text","text":"Card %d about [[Note %d]]\\nsecond line","x":%d,"y":%d,'
                     '"width":260,"height":100}' % (i, i, i % 500, (b % 10) * 3200 + (k % 10) * 300,
                                                    (b // 10) * 1600 + (k // 10) * 140))
        if i:
            edges.append('{"id":"e%d","fromNode":"c%d","toNode":"c%d","label":"next"}' % (i, i - 1, i))
else:
    for i in range(n):
        w = 4 * (n - i) + 100
        parts.append('{"id":"g%d","type":"group","label":"Level %d","x":%d,"y":%d,"width":%d,"height":%d}'
                     % (i, i, 2 * i, 2 * i, w, w))
    parts.append('{"id":"c","type":"text","text":"inner","x":%d,"y":%d,"width":50,"height":50}' % (2 * n + 10, 2 * n + 10))
    edges.append('{"id":"e","fromNode":"g0","toNode":"c"}')
with open(path, "w") as f:
    f.write('{\n\t"nodes":[\n\t\t' + ',\n\t\t'.join(parts) + '\n\t],\n\t"edges":[\n\t\t' + ',\n\t\t'.join(edges) + '\n\t]\n}\n')
PY
}

printf '   %-6s %7s  %-16s %9s %9s %9s %9s\n' shape cards command "time s" "us/card" "peak MB" "KB/card"
for shape in grid nested; do
  for cards in "$n" $((2 * n)) $((4 * n)); do
    v="$work/$shape-$cards"
    mkdir -p "$v/.norv"
    board "$shape" "$cards" "$v/board.canvas"
    printf '# Board\n\n![[board.canvas]]\n' >"$v/note.md"
    bytes=$(stat -c %s "$v/board.canvas")
    measure() {  # label, then the command
      local label="$1"; shift
      local status=0 line
      { /usr/bin/time -f '%e %M' "$@" >/dev/null 2>"$work/err" || status=$?; } 2>&1
      line=$(tail -1 "$work/err")
      awk -v s="$shape" -v c="$cards" -v l="$label" -v t="${line% *}" -v kb="${line#* }" -v b="$bytes" -v st="$status" \
        'BEGIN { printf "   %-6s %7d  %-16s %9.2f %9.1f %9.0f %9.2f  %5.1fx the board%s\n", s, c, l, t, t * 1e6 / c,
                 kb / 1024, kb / c, kb * 1024 / b, st ? "  (exit " st ")" : "" }'
    }
    measure "index --rebuild" "$norv" --vault "$v" index --rebuild
    measure "read outline" "$norv" --vault "$v" canvas read board.canvas
    measure "read mermaid" "$norv" --vault "$v" canvas read board.canvas --format mermaid
    measure "export svg" "$norv" --vault "$v" canvas export board.canvas --out "$work/board.svg"
    measure "render embed" "$norv" --vault "$v" render note.md
    rm -rf "$v" "$work/board.svg"
  done
done
