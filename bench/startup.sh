#!/usr/bin/env bash
# What every command pays before its own work: `norv --version` and a search on a one-note
# vault, each beside `/bin/true`, and what the dynamic loader does for norv (its relocations).
# Goals: `norv --version` at most 2x /bin/true; the one-note search at most 3x.
# usage: bench/startup.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NORV_BENCH_BUILD:-${1:-$here/build}}
norv=${NORV_BIN:-$build/cli/norv}
[ -x "$norv" ] || cmake --build "$build" --target norv >/dev/null
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }
work=$(mktemp -d "${NORV_BENCH_WORK:-${TMPDIR:-/tmp}}/startup.XXXXXX")
trap 'rm -rf "$work"' EXIT

vault="$work/vault"
mkdir -p "$vault/.norv"
printf -- '---\ntags: [garden]\n---\n# Garden\n\nThe raised bed has tomatoes and basil.\n' >"$vault/note.md"
"$norv" --vault "$vault" index >/dev/null

median() {  # command...
  hyperfine -N --style none --warmup 20 --min-runs 100 --export-json "$work/t.json" "$(printf '%q ' "$@")" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/t.json"
}

t=$(median /bin/true)
v=$(median "$norv" --version)
s=$(median "$norv" --vault "$vault" search basil)
awk -v t="$t" -v v="$v" -v s="$s" 'BEGIN {
  printf "/bin/true               %7.2f ms\n", t*1000
  printf "norv --version          %7.2f ms  %5.2fx /bin/true (goal <= 2)\n", v*1000, v/t
  printf "one-note search         %7.2f ms  %5.2fx /bin/true (goal <= 3)\n", s*1000, s/t }'
LD_DEBUG=statistics "$norv" --version 2>&1 >/dev/null |
  awk '/number of relocations:/ && !r { r = $NF } /relative relocations:/ { rr = $NF }
       END { printf "loader: %s symbol and %s relative relocations counted\n", r, rr }'
# Page faults and TLB flushes are steady too, and on a virtual machine dearer than instructions:
# the flush a copy-on-write fault takes on a page mapped read-only before costs several faults.
# The flushes counted are the process's own (reason 3, a local shootdown), not the switches
# between tasks that a loaded machine adds.
if perf stat -e exceptions:page_fault_user -e tlb:tlb_flush --filter 'reason == 3' true >/dev/null 2>&1; then
  faults() {  # label, command...
    local label=$1; shift
    perf stat -x, -r 20 -e exceptions:page_fault_user -e tlb:tlb_flush --filter 'reason == 3' "$@" 2>&1 >/dev/null |
      awk -F, -v l="$label" '/page_fault_user/ { f = $1 } /tlb_flush/ { t = $1 }
        END { printf "faults, %-20s %s page faults, %s TLB flushes\n", l, f, t }'
  }
  faults "/bin/true" /bin/true
  faults "norv --version" "$norv" --version
  faults "one-note search" "$norv" --vault "$vault" search basil
fi
# Instructions are steady on a loaded machine, where the times are not.
if command -v valgrind >/dev/null; then
  instructions() {  # label, command...
    local label=$1; shift
    printf 'instructions, %-16s %s\n' "$label" \
      "$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected/ { print $NF }')"
  }
  instructions "norv --version" "$norv" --version
  instructions "one-note search" "$norv" --vault "$vault" search basil
fi
