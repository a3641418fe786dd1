#!/usr/bin/env bash
# One note of many distinct link targets, of many reference links, and of growing backtick
# runs, at n, 2n and 4n links or runs, through `index --rebuild`, `render` and `links
# --outgoing`: the time per byte stays flat within 2x. Run by bench/run or alone:
# bench/note_shapes.sh [NORV] [--base N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 "$here/note_shapes.py" "${@:-${NORV_BIN:-$(dirname "$here")/build/cli/norv}}"
