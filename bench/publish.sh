#!/usr/bin/env bash
# `norv publish` on a warm 10,000-note vault against the stand-in hosted service over loopback
# TLS, timed by hyperfine in one run: the full re-index, the plan of the whole vault as a folder,
# the first push (into an emptied site), a push with nothing changed, and a push after one note
# changed. Goals: the plan within the full re-index; the no-change push within 1.2x the plan with
# 0 bytes uploaded; the one-note push within 1.2x the plan with one blob uploaded; the first
# push's uploads (first push minus plan) within 2x the plan.
# usage: bench/publish.sh [BUILD_DIR]   (uses NORV_BENCH_VAULT when bench/run provides one)
set -euo pipefail
source "$(dirname "$0")/warm_vault.sh"
warm_vault publish "${1:-}"
command -v curl >/dev/null && command -v jq >/dev/null || { echo "needs curl and jq" >&2; exit 1; }
cmake --build "$build" --target bench_publish_service >/dev/null
svc="$work/svc"
"$build/bench/bench_publish_service" "$svc" &
svc_pid=$!
trap 'kill "$svc_pid" 2>/dev/null; wait "$svc_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 200); do [ -f "$svc/port" ] && break; sleep 0.05; done
origin="https://127.0.0.1:$(cat "$svc/port")"
site=0f8fad5b-d9cb-469f-a165-70867728950e
export SSL_CERT_FILE="$svc/ca.pem" NORV_PUBLISH_TOKEN=t
unset SSL_CERT_DIR HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy

"$norv" publish enrol --server "$origin" --site-id "$site" --workspace demo >/dev/null
# An emptied site: no blobs, no versions.
cat > "$work/empty_site" <<SH
curl -sf --cacert "$svc/ca.pem" -X POST "$origin/__fake/reset" >/dev/null
curl -sf --cacert "$svc/ca.pem" -X POST --data '{"sites":[{"id":"$site","workspace":"demo","token":"t"}]}' \
  "$origin/__fake/seed" >/dev/null
SH
# The note to touch: the first one that no note embeds and no board shows, so that its change is
# local to its own page (an embed inlines the note's text into the embedding page).
note=$(cd "$vault" && {
  rg -o -N --no-filename '!\[\[[^]|#^]+' -g '*.md' . | sed 's/^!\[\[/E /' || true
  rg -o -N --no-filename '"file":"[^"]*"' -g '*.canvas' . | sed 's/^"file":"/E /; s/"$//' || true
  find . -name '*.md' -not -path './.norv/*' | LC_ALL=C sort | sed 's/^\.\//N /'
} | awk '
  /^E / { t = tolower(substr($0, 3)); used[t] = 1; sub(/\.md$/, "", t); used[t] = 1; next }
  !found {
    p = substr($0, 3); stem = p; sub(/\.md$/, "", stem); base = stem; sub(/.*\//, "", base)
    if (!(tolower(p) in used) && !(tolower(stem) in used) && !(tolower(base) in used)) { print p; found = 1 }
  }')
[ -n "$note" ] || { echo "no note without embeds to touch" >&2; exit 1; }
"$norv" publish push --folder . >/dev/null 2>&1

hyperfine -N --warmup 1 --runs "${NORV_BENCH_RUNS:-10}" --export-json "$work/times.json" \
  --prepare 'true' --prepare 'true' --prepare "sh $work/empty_site" --prepare 'true' \
  --prepare "sh -c 'echo touched \$RANDOM\$RANDOM >> \"$vault/$note\"'" \
  -n rebuild "$norv index --rebuild" \
  -n plan "$norv publish plan --folder ." \
  -n first "$norv publish push --folder ." \
  -n none "$norv publish push --folder ." \
  -n one "$norv publish push --folder ."

# What each push uploaded, from one more run of each kind.
"$norv" --json publish push --folder . > "$work/none.json"
echo "touched again" >> "$vault/$note"
"$norv" --json publish push --folder . > "$work/one.json"

m() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .median' "$work/times.json"; }
rebuild=$(m rebuild); plan=$(m plan); first=$(m first); none=$(m none); one=$(m one)
r() { echo "$1 / $2" | bc -l; }
printf 'index --rebuild  %8.3f s\n' "$rebuild"
printf 'plan             %8.3f s  %6.2fx rebuild (goal <= 1)\n' "$plan" "$(r "$plan" "$rebuild")"
printf 'first push       %8.3f s  uploads %6.2fx plan (goal <= 2)\n' "$first" "$(r "($first - $plan)" "$plan")"
printf 'no-change push   %8.3f s  %6.2fx plan (goal <= 1.2), %s bytes uploaded (goal 0)\n' "$none" \
  "$(r "$none" "$plan")" "$(jq .uploaded_bytes "$work/none.json")"
printf 'one-note push    %8.3f s  %6.2fx plan (goal <= 1.2), %s blob(s) uploaded (goal 1)\n' "$one" \
  "$(r "$one" "$plan")" "$(jq .uploaded "$work/one.json")"
