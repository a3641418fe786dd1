#!/usr/bin/env bash
# Sheet reading and formula recalculation, one thread; then the peak memory of
# `sheet show --json` on workbooks whose declared extent is far larger than what they hold (the
# capped grid of 15,625 x 512 is then almost all empty cells) and on a dense csv sheet of the
# same capped size. Goals: at most 200 MB for a capped empty grid; at most 48 bytes a cell,
# beyond the sheet's own text, for the dense one.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${NORV_BENCH_BUILD:-$(dirname "$here")/build}"
norv="${NORV_BIN:-$build/cli/norv}"
[ -x "$build/bench/bench_sheet" ] && "$build/bench/bench_sheet"

[ -x /usr/bin/time ] || { echo "bench/sheet.sh: /usr/bin/time is missing" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/norv-sheet-bench.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/v/.norv"
/usr/bin/python3 - "$work/v" <<'PY'
import struct, sys, zipfile
out = sys.argv[1]
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

# xlsx: two cells, A1 and XFD1048576.
with zipfile.ZipFile(f"{out}/corners.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("_rels/.rels", f'<Relationships><Relationship Id="r1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<workbook xmlns:r="{rel}"><sheets><sheet name="S" sheetId="1" r:id="r1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships><Relationship Id="r1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    z.writestr("xl/worksheets/sheet1.xml", '<worksheet><dimension ref="A1:XFD1048576"/><sheetData>'
               '<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>')

def ods(name, table):
    with zipfile.ZipFile(f"{out}/{name}", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                   'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body><office:spreadsheet>'
                   '<table:table table:name="S">' + table + '</table:table></office:spreadsheet></office:body>'
                   '</office:document-content>')

# ods: empty cells repeated over the largest sheet, one value at the far corner.
ods("repeated.ods", '<table:table-row table:number-rows-repeated="1048575"><table:table-cell '
    'table:number-columns-repeated="16384"/></table:table-row><table:table-row><table:table-cell '
    'table:number-columns-repeated="16383"/><table:table-cell office:value-type="float" office:value="1"/></table:table-row>')
# ods: one value repeated over the largest sheet, so the capped grid is full.
ods("full.ods", '<table:table-row table:number-rows-repeated="1048576"><table:table-cell '
    'table:number-columns-repeated="16384" office:value-type="float" office:value="1"/></table:table-row>')

# xlsb: a cell at row 32,770, column 130.
def rec(t, d):
    def v(n, m):
        s = b""
        for _ in range(m):
            c = n & 0x7F; n >>= 7
            s += bytes([c | (0x80 if n else 0)])
            if not n: break
        return s
    return v(t, 2) + v(len(d), 4) + d
def wide(s): return struct.pack("<I", len(s)) + s.encode("utf-16-le")
sheet = rec(0, struct.pack("<I", 0)) + rec(5, struct.pack("<IId", 0, 0, 1)) + \
        rec(0, struct.pack("<I", 32769)) + rec(5, struct.pack("<IId", 129, 0, 2))
with zipfile.ZipFile(f"{out}/far.xlsb", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("_rels/.rels", f'<Relationships><Relationship Id="r1" Type="{rel}/officeDocument" Target="xl/workbook.bin"/></Relationships>')
    z.writestr("xl/workbook.bin", rec(156, struct.pack("<II", 0, 1) + wide("r1") + wide("S")))
    z.writestr("xl/_rels/workbook.bin.rels", f'<Relationships><Relationship Id="r1" Type="{rel}/worksheet" Target="worksheets/sheet1.bin"/></Relationships>')
    z.writestr("xl/worksheets/sheet1.bin", sheet)

# csv: 15,625 rows of 512 numbers, the capped grid filled.
with open(f"{out}/dense.csv", "w") as f:
    row = ",".join(str(c) for c in range(512)) + "\n"
    f.write(row * 15625)
PY

# Peak resident memory in MB of one command, and its wall time.
peak() {
  /usr/bin/time -v -o "$work/time" "$norv" --vault "$work/v" sheet show "$1" --json > "$work/out.json"
  awk -F': ' '/Maximum resident set size/ { kb = $2 } /Elapsed \(wall clock\)/ { t = $2 }
              END { printf "%.1f MB  %s s", kb / 1024, t }' "$work/time"
}
for f in corners.xlsx repeated.ods far.xlsb; do
  printf '%-14s %s  (goal: at most 200 MB)\n' "$f" "$(peak "$f")"
done
cells=$((15625 * 512))
base_kb=$(/usr/bin/time -f %M "$norv" --vault "$work/v" sheet show corners.xlsx --range A1 2>&1 >/dev/null | tail -1)
# The dense grids: the csv sheet's text is counted against it; the ods file's one-byte texts are not.
for f in dense.csv full.ods; do
  /usr/bin/time -v -o "$work/time" "$norv" --vault "$work/v" sheet show "$f" --json > "$work/out.json"
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
  text=0
  [ "$f" = dense.csv ] && text=$(stat -c %s "$work/v/dense.csv")
  printf '%-14s %.1f MB for %d cells and %d MB of text: %.1f bytes a cell beyond the text  (goal: at most 48)\n' \
    "$f" "$(echo "$kb / 1024" | bc -l)" "$cells" "$((text >> 20))" "$(echo "(($kb - $base_kb) * 1024 - $text) / $cells" | bc -l)"
done
