#!/usr/bin/env bash
# The sync link beside independent tools, in one run: 256 MiB as 4 MiB blobs, sealed beforehand,
# over wss on loopback (the link alone, and end to end with each blob opened) beside openssl
# speed's AES-256-GCM on blocks of the same size, and decoding 100,000 op frames beside jq -c .
# on the same lines. Goals: the link within 2x of openssl speed's time; decoding under jq's
# time. Usage: bench/link.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${NORV_BENCH_BUILD:-build}}
for tool in openssl hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "bench/link.sh: $tool is missing (run scripts/install-deps)" >&2; exit 1; }
done
cmake --build "$build" --target bench_link >/dev/null

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
lines="$work/ops.jsonl"
out=$("$build/bench/bench_link" "$lines")
echo "$out"
block=$((4 * 1024 * 1024))
ossl_k=$(openssl speed -evp aes-256-gcm -bytes "$block" -seconds 3 2>/dev/null | awk '/^(AES-256-GCM|aes-256-gcm)/ { v = $NF } END { sub(/k$/, "", v); print v }')
ossl=$(awk -v k="$ossl_k" 'BEGIN { printf "%.0f", k * 1000 / 1e6 }')
hyperfine --warmup 1 --runs 5 --export-json "$work/h.json" "jq -c . $lines" --output=null >/dev/null 2>&1
jq_s=$(jq -r '.results[0].min' "$work/h.json")
val() { echo "$out" | sed -n "s/^$1: \([0-9.]*\).*/\1/p"; }
wss=$(val 'wss blobs'); opened=$(val 'wss blobs opened'); dec=$(val 'decode op frames')
# The link's socket thread alone, in that run: its CPU seconds beside openssl's for the bytes.
thread=$(echo "$out" | sed -n 's/^wss blobs: .*link thread \([0-9.]*\) s CPU.*/\1/p')
bytes=$(echo "$out" | sed -n 's/^wss blobs: [0-9]* MB\/s (\([0-9]*\) x \([0-9]*\) bytes.*/\1 \2/p')
echo "openssl speed -evp aes-256-gcm ($block-byte blocks): $ossl MB/s"
printf 'jq -c . on the same lines: %.4f s\n' "$jq_s"
awk -v w="$wss" -v e="$opened" -v o="$ossl" -v d="$dec" -v j="$jq_s" -v t="$thread" -v b="$bytes" 'BEGIN {
  split(b, n, " ")
  printf "ratio wss time/openssl speed time: %.2f (goal <= 2)\n", o / w
  printf "ratio link thread CPU time/openssl speed time: %.2f\n", t / (n[1] * n[2] / (o * 1e6))
  printf "ratio wss and open time/openssl speed time: %.2f\n", o / e
  printf "ratio decode time/jq time: %.2f (goal < 1)\n", d / j
}'
