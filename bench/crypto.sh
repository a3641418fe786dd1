#!/usr/bin/env bash
# The vault crypto beside independent tools, in one run: chunking and content ids beside
# b3sum --keyed on one thread, sealing beside openssl speed's AES-256-GCM, both on the same
# 256 MiB, and one key derivation beside the argon2 CLI with the same parameters.
# Goals: chunking at least 0.5 of b3sum's throughput; sealing within 1.2x openssl speed's
# time; derivation within 1.2x the CLI's. Usage: bench/crypto.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${NORV_BENCH_BUILD:-build}}
size=$((256 * 1024 * 1024))
for tool in b3sum openssl argon2 hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "bench/crypto.sh: $tool is missing (run scripts/install-deps)" >&2; exit 1; }
done
cmake --build "$build" --target bench_crypto >/dev/null

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
file="$work/buf.bin"
out=$("$build/bench/bench_crypto" "$file")
echo "$out"
head -c 32 /dev/urandom >"$work/key"

best() {  # command -> fastest run in seconds, as the best of runs on our side
  hyperfine --warmup 1 --runs "${2:-10}" --export-json "$work/h.json" "$1" >/dev/null 2>&1
  jq -r '.results[0].min' "$work/h.json"
}
b3_s=$(best "b3sum --num-threads 1 --keyed $file < $work/key")
b3=$(awk -v n="$size" -v t="$b3_s" 'BEGIN { printf "%.0f", n / t / 1e6 }')

# openssl speed runs blocks (here the whole buffer's size) of the given size for a fixed time and reports 1000s of bytes/s.
ossl_k=$(openssl speed -evp aes-256-gcm -bytes "$size" -seconds 3 2>/dev/null | awk '/^(AES-256-GCM|aes-256-gcm)/ { v = $NF } END { sub(/k$/, "", v); print v }')
ossl=$(awk -v k="$ossl_k" 'BEGIN { printf "%.0f", k * 1000 / 1e6 }')

argon_s=$(best "printf %s 'correct horse battery staple' | argon2 norv-bench-salt! -id -v 13 -t 3 -k 65536 -p 4 -l 32 -r" 5)

val() { echo "$out" | sed -n "s/^$1: \([0-9.]*\).*/\1/p"; }
chunk=$(val chunk); cid=$(val 'content ids'); seal=$(val 'seal chunks'); seal_whole=$(val 'seal whole')
derive=$(val derive)
echo "b3sum --num-threads 1 --keyed: $b3 MB/s"
echo "openssl speed -evp aes-256-gcm ($size-byte blocks): $ossl MB/s"
printf 'argon2 CLI: %.4f s\n' "$argon_s"
awk -v c="$chunk" -v i="$cid" -v b="$b3" -v s="$seal" -v w="$seal_whole" -v o="$ossl" -v d="$derive" -v a="$argon_s" 'BEGIN {
  printf "ratio chunking/b3sum throughput: %.2f (goal >= 0.5)\n", c / b
  printf "ratio content ids/b3sum throughput: %.2f\n", i / b
  printf "ratio seal time/openssl speed time: %.2f in chunks, %.2f whole (goal <= 1.2)\n", o / s, o / w
  printf "ratio derive time/argon2 CLI time: %.2f (goal <= 1.2)\n", d / a
}'
