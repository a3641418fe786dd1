# Sourced by the benchmarks that run norv over a vault of their own. `bench_env NAME [BUILD_DIR]`
# sets `here` (the checkout), `build`, `norv`, `work` (a scratch folder removed on exit) and
# `vault` (its path, not yet made). `warm_vault NAME [BUILD_DIR]` then fills `vault` with a copy
# of $NORV_BENCH_VAULT, else a fresh 10,000-note genvault, indexes it and enters it.
# `median FILE` reads a hyperfine JSON export.
bench_env() {
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${NORV_BENCH_BUILD:-${2:-$here/build}}
  norv=${NORV_BIN:-$build/cli/norv}
  [ -x "$norv" ] || cmake --build "$build" --target norv >/dev/null
  command -v hyperfine >/dev/null && command -v rg >/dev/null || { echo "needs hyperfine and rg" >&2; exit 1; }
  work=$(mktemp -d "${NORV_BENCH_WORK:-${TMPDIR:-/tmp}}/$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  vault="$work/vault"
}

warm_vault() {
  bench_env "$@"
  # A copy of its own: the benchmark writes the vault's index (and perhaps notes).
  if [ -n "${NORV_BENCH_VAULT:-}" ]; then
    cp -r "$NORV_BENCH_VAULT" "$vault"
  else
    python3 "$here/bench/genvault" 10000 "$vault" >/dev/null
  fi
  mkdir -p "$vault/.norv"
  "$norv" --vault "$vault" index >/dev/null
  cd "$vault"
}

median() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"; }
