#!/bin/sh
# Runs the Markdown parse benchmark on a generated vault (bench/genvault, when present) and on
# the built-in corpus. Usage: bench/markdown.sh [BUILD_DIR] [NOTES]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
notes=${2:-2000}
cmake --build "$build" --target bench_markdown >/dev/null
"$build/bench/bench_markdown"
if [ -x "$root/bench/genvault" ]; then
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    "$root/bench/genvault" "$notes" "$dir/vault" >/dev/null
    "$build/bench/bench_markdown" "$dir/vault"
fi
