#!/usr/bin/env bash
# The publishing client's status request on one kept-alive client beside a fresh client per
# request, against the stand-in service over loopback TLS. Goals: reused under 1 ms, and at
# least 5x faster than fresh. Usage: bench/service.sh [build-dir] [calls]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${NORV_BENCH_BUILD:-build}}
calls=${2:-200}
command -v openssl >/dev/null || { echo "bench/service.sh: openssl is missing (run scripts/install-deps)" >&2; exit 1; }
cmake --build "$build" --target bench_service >/dev/null
"$build/bench/bench_service" "$calls"
