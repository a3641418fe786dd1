# Sourced by the sync benchmarks. `cold_vault NAME TARGET COPY_TO [BUILD_DIR]` sets `here`,
# `build` and `work` (a scratch folder removed on exit), builds TARGET, makes a source vault with
# no index and no sync state (a copy of $NORV_BENCH_VAULT, else a 10,000-note genvault) whose
# files are in the page cache, times `cp -a` of it to $work/COPY_TO into `copy`, and makes a
# second copy at $work/copy for the benchmark's own re-index. `get KEY` reads $work/out.
cold_vault() {
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${4:-${NORV_BENCH_BUILD:-$here/build}}
  command -v bc >/dev/null || { echo "bench/$1.sh: bc is missing" >&2; exit 1; }
  cmake --build "$build" --target "$2" >/dev/null
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  if [ -n "${NORV_BENCH_VAULT:-}" ]; then
    cp -a "$NORV_BENCH_VAULT" "$work/src"
  else
    "$here/bench/genvault" "${NORV_BENCH_N:-10000}" "$work/src" >/dev/null
  fi
  rm -rf "$work/src/.norv/cache.sqlite3"* "$work/src/.norv/sync"
  find "$work/src" -type f -print0 | xargs -0 cat >/dev/null
  local t0 t1
  t0=$(date +%s.%N)
  cp -a "$work/src" "$work/$3"
  t1=$(date +%s.%N)
  copy=$(echo "$t1 - $t0" | bc -l)
  cp -a "$work/src" "$work/copy"
  mkdir -p "$work/run"
}

get() { awk -v k="$1" '$1 == k {print $2}' "$work/out"; }
