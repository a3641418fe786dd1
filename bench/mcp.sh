#!/usr/bin/env bash
# Round trips over one long-lived `norv mcp` on a warm 10,000-note vault: norv_note_read,
# norv_search (a word and a phrase, beside `rg -l` over the same files) and norv_prop_set.
# Goals: a read under 2 ms; each search at most 0.15x its rg time; a prop_set dominated by its
# one fsync (the fsync of a same-sized atomic replace is printed beside it).
# usage: bench/mcp.sh [BUILD_DIR]   (vault: $NORV_BENCH_VAULT, else a fresh genvault)
set -euo pipefail
source "$(dirname "$0")/warm_vault.sh"
warm_vault mcp "${1:-}"
rg_word=$(hyperfine -N --style none --warmup 3 --min-runs 15 --export-json "$work/rg1.json" \
  "rg -l -i -g '*.md' budget" >/dev/null 2>&1; median "$work/rg1.json")
rg_phrase=$(hyperfine -N --style none --warmup 3 --min-runs 15 --export-json "$work/rg2.json" \
  "rg -l -i -g '*.md' 'study\\s+basis'" >/dev/null 2>&1; median "$work/rg2.json")

/usr/bin/python3 - "$norv" "$vault" "$rg_word" "$rg_phrase" <<'PY'
import json, os, statistics, subprocess, sys, time
norv, vault, rg_word, rg_phrase = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
p = subprocess.Popen([norv, "mcp"], cwd=vault, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, env={**os.environ, "NORV_VAULT": vault})
ids = iter(range(1, 10**9))
def call(name, args):
    line = json.dumps({"jsonrpc": "2.0", "id": next(ids), "method": "tools/call",
                       "params": {"name": name, "arguments": args}}) + "\n"
    t = time.perf_counter()
    p.stdin.write(line.encode()); p.stdin.flush()
    reply = json.loads(p.stdout.readline())
    dt = time.perf_counter() - t
    if reply.get("result", {}).get("isError", True):
        sys.exit(f"{name} failed: {reply}")
    return dt, reply["result"]["content"][0]["text"]
def med(name, args, n=200, warm=5):
    for _ in range(warm): call(name, args)
    return statistics.median(call(name, args)[0] for _ in range(n))
notes = sorted(os.path.join(r, f)[len(vault) + 1:] for r, _, fs in os.walk(vault) if ".norv" not in r
               for f in fs if f.endswith(".md"))
note = notes[len(notes) // 2]
read = med("norv_note_read", {"path": note})
word = med("norv_search", {"query": "budget"}, n=50)
phrase = med("norv_search", {"query": '"study basis"'}, n=50)
call("norv_prop_set", {"path": note, "key": "bench", "value": 0})
sets = []
for i in range(100):
    sets.append(call("norv_prop_set", {"path": note, "key": "bench", "value": i + 1})[0])
pset = statistics.median(sets)
pset_mean = statistics.mean(sets)
p.stdin.close(); p.wait()
# One atomic replace of a file of the note's size: write, fsync, rename, fsync of the folder.
size = os.path.getsize(os.path.join(vault, note))
tmp, dst = os.path.join(vault, ".fsync-probe.tmp"), os.path.join(vault, ".fsync-probe")
fs = []
for _ in range(50):
    t = time.perf_counter()
    with open(tmp, "wb") as f:
        f.write(b"x" * size); f.flush(); os.fsync(f.fileno())
    os.replace(tmp, dst)
    d = os.open(vault, os.O_RDONLY); os.fsync(d); os.close(d)
    fs.append(time.perf_counter() - t)
os.remove(dst)
fsync = statistics.median(fs)
print(f"norv_note_read:  {read*1000:8.3f} ms median (goal < 2 ms)")
print(f"norv_search word:   {word*1000:8.2f} ms vs rg -l {rg_word*1000:.1f} ms = {word/rg_word:.3f}x (goal <= 0.15)")
print(f"norv_search phrase: {phrase*1000:8.2f} ms vs rg -l {rg_phrase*1000:.1f} ms = {phrase/rg_phrase:.3f}x (goal <= 0.15)")
print(f"norv_prop_set:   {pset*1000:8.3f} ms median; one atomic replace with fsync {fsync*1000:.3f} ms = {fsync/pset*100:.0f}% of it")
print(f"norv_prop_set:   {pset_mean*1000:8.3f} ms mean; median {pset/fsync:.2f}x, mean {pset_mean/fsync:.2f}x the fsync (goal <= 3x)")
PY
