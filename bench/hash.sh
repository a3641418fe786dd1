#!/usr/bin/env bash
# Our BLAKE3 beside b3sum on one thread, on the same 256 MiB file; prints both throughputs and
# the ratio (goal: at least 0.25). Usage: bench/hash.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
file=/tmp/norv-bench-hash-256m.bin
size=$((256 * 1024 * 1024))

for tool in b3sum hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "bench/hash.sh: $tool is missing (run scripts/install-deps)" >&2; exit 1; }
done
if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" != "$size" ]; then
  head -c "$size" /dev/urandom >"$file"
fi
cmake --build "$build" --target bench_hash >/dev/null

json=$(mktemp)
trap 'rm -f "$json"' EXIT
mbps() {  # command -> MB/s from hyperfine's mean
  hyperfine --warmup 2 --runs 10 --export-json "$json" "$1" >/dev/null
  jq -r --argjson n "$size" '.results[0].mean | $n / . / 1e6 | floor' "$json"
}
b3=$(mbps "b3sum --num-threads 1 $file")
b3_nommap=$(mbps "b3sum --num-threads 1 --no-mmap $file")

out=$("$build/bench/bench_hash" "$file")
echo "$out"
ours=$(echo "$out" | sed -n 's/^blake3 file: \([0-9]*\) MB\/s.*/\1/p')
want=$(b3sum --no-names "$file")
got=$(echo "$out" | sed -n 's/^blake3 file: .*, \([0-9a-f]*\))$/\1/p')
[ "$want" = "$got" ] || { echo "bench/hash.sh: digests differ: b3sum $want, ours $got" >&2; exit 1; }

echo "b3sum --num-threads 1:           $b3 MB/s"
echo "b3sum --num-threads 1 --no-mmap: $b3_nommap MB/s"
echo "ours (read + hash):              $ours MB/s"
awk -v o="$ours" -v a="$b3" -v b="$b3_nommap" \
  'BEGIN { printf "ratio ours/b3sum: %.2f (against --no-mmap: %.2f)\n", o / a, o / b }'
