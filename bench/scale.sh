#!/usr/bin/env bash
# How the costs grow with the vault: for each size in $N (default "10000 30000 100000";
# genvault, seed 1) it times, beside the plain tool doing the same work,
#   1. the first full index        beside a bare FTS5 insert of the same texts into the two tables
#   2. all hits of a common word, of a prefix, and a deep --offset page   beside `rg -l`
#   3. `norv index` after appending to ten notes     beside a no-change pass (and its peak RSS)
#   4. `norv mcp`: RSS after initialize, after 1,000 and 2,000 mixed calls; a depth-1 norv_tree
#      of one folder beside a plain listing server's answer for it (bench/list_peer.py, over the
#      same client and pipe) and beside listing it in-process with stat; `tree --json` of the vault
# then prints the growth factor of every figure from the first size to the last.
# Peak memory comes from /usr/bin/time -v. Vaults are kept in $SCALE_DATA (default: a scratch
# folder) so that a second run, or a second build, reuses them; each run indexes its own copy.
# usage: bench/scale.sh [BUILD_DIR]     (REPS: timed runs per figure, default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${NORV_BENCH_BUILD:-${1:-$here/build}}
norv=${NORV_BIN:-$build/cli/norv}
[ -x "$norv" ] || cmake --build "$build" --target norv >/dev/null
[ -x "$build/bench/bench_index_write" ] || cmake --build "$build" --target bench_index_write >/dev/null
command -v rg >/dev/null && command -v sqlite3 >/dev/null && [ -x /usr/bin/time ] ||
  { echo "needs rg, sqlite3 and /usr/bin/time" >&2; exit 1; }
# Under bench/run, one size: the one it generated.
sizes=${N:-${NORV_BENCH_N:-10000 30000 100000}}
work=$(mktemp -d "${NORV_BENCH_WORK:-${TMPDIR:-/tmp}}/scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
data=${SCALE_DATA:-$work/vaults}
mkdir -p "$data"

for n in $sizes; do
  src=$data/v$n
  if [ ! -d "$src" ]; then
    if [ -n "${NORV_BENCH_VAULT:-}" ] && [ "$n" = "${NORV_BENCH_N:-}" ]; then src=$NORV_BENCH_VAULT
    else python3 "$here/bench/genvault" "$n" "$src" --seed 1 >/dev/null; fi
  fi
  rm -rf "$work/vault"
  cp -r "$src" "$work/vault"
  rm -rf "$work/vault/.norv"
  mkdir -p "$work/vault/.norv"
  "$build/bench/bench_index_write" --vault "$work/vault" --db "$work/bw.sqlite3" \
    --dump-sql "$work/bare.sql" >/dev/null
  rm -f "$work/bw.sqlite3"*
  python3 - "$norv" "$work" "$n" "${REPS:-5}" "$here" <<'PY'
import json, os, re, shutil, statistics, subprocess, sys, time
norv, work, n, reps, here = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
vault = os.path.join(work, "vault")
env = {**os.environ, "NORV_VAULT": vault}
res = {}

def timed(argv, stdin=None, cwd=vault):
    """One run under /usr/bin/time -v: (wall s, sys s, peak RSS MB, stdout bytes)."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    t = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-v"] + argv, stdin=fin, cwd=cwd, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t
    if stdin: fin.close()
    err = p.stderr.decode(errors="replace")
    if p.returncode not in (0, 1):
        sys.exit(f"{argv} failed ({p.returncode}): {err[-400:]}")
    sys_s = float(re.search(r"System time \(seconds\): ([\d.]+)", err).group(1))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1)) / 1024
    return wall, sys_s, rss, p.stdout

def med(argv, k=reps):
    runs = [timed(argv) for _ in range(k)]
    return statistics.median(r[0] for r in runs), max(r[2] for r in runs), runs[-1][3]

def put(key, value, unit, beside=None, goal=""):
    res[key] = value
    line = f"  {key:<34} {value:10.3f} {unit}"
    if beside is not None:
        line += f"   {beside[0]} {beside[1]:.3f} {unit} = {value / beside[1]:.2f}x"
    print(line + (f"   (goal {goal})" if goal else ""), flush=True)

print(f"== {n} notes", flush=True)
# 1. The first full index, beside the bare insert of the same values.
wall, sys_s, rss, _ = timed([norv, "--vault", vault, "index"])
bare = timed(["sqlite3", os.path.join(work, "bare.sqlite3")], stdin=os.path.join(work, "bare.sql.both"))
put("full index s", wall, "s", ("bare FTS5", bare[0]), "<= 1.5x")
put("full index system s", sys_s, "s")
put("full index peak MB", rss, "MB")

# 2. Many hits, beside rg -l over the same files.
rg_med, _, rg_out = med(["rg", "-l", "-i", "-g", "*.md", "study"])
put("rg -l study s", rg_med, "s")
t, _, out = med([norv, "search", "--paths-only", "--limit", "10000000", "study"])
hits = len(out.splitlines())
put(f"all hits study ({hits}) s", t, "s", ("rg -l", rg_med), "<= 1x at 100k")
res["all hits study s"] = t
t, _, _ = med([norv, "search", "--paths-only", "--limit", "10000000", "stud*"])
put("all hits stud* s", t, "s", ("rg -l", rg_med))
first, _, _ = med([norv, "search", "--paths-only", "--limit", "20", "study"])
put("first page s", first, "s", ("rg -l", rg_med))
deep, _, _ = med([norv, "search", "--paths-only", "--limit", "20", "--offset", str(max(0, hits - 20)), "study"])
put("deep page s", deep, "s", ("first page", first), "<= 2x")

# 3. Ten changed notes beside a no-change pass.
notes = sorted(os.path.join(r, f) for r, _, fs in os.walk(vault) if "/.norv" not in r + "/"
               for f in fs if f.endswith(".md"))
pick = notes[:: max(1, len(notes) // 10)][:10]
nochange, change, peaks = [], [], []
for i in range(reps):
    nochange.append(timed([norv, "index"])[0])
    for p in pick:
        with open(p, "a") as f: f.write(f"\nappended line {i} with a fresh word zq{i}x\n")
    w, _, r, _ = timed([norv, "index"])
    change.append(w); peaks.append(r)
nc, ch = statistics.median(nochange), statistics.median(change)
put("no-change index s", nc, "s")
put("ten changed index s", ch, "s", ("no-change", nc))
put("ten changed extra ms", (ch - nc) * 1000, "ms", None, "<= 150")
put("ten changed peak MB", max(peaks), "MB", None, "<= 64 at 100k")

# 4. The MCP server.
def rss_of(pid):
    with open(f"/proc/{pid}/status") as f:
        st = f.read()
    kb = lambda k: int(re.search(k + r":\s+(\d+)", st).group(1)) / 1024
    print(f"    (heap {kb('RssAnon'):.1f} MB, mapped index {kb('RssFile'):.1f} MB)")
    return kb("VmRSS")
p = subprocess.Popen([norv, "mcp"], cwd=vault, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, env=env)
ids = iter(range(1, 10**9))
def rpc(method, params):
    line = json.dumps({"jsonrpc": "2.0", "id": next(ids), "method": method, "params": params}) + "\n"
    t = time.perf_counter()
    p.stdin.write(line.encode()); p.stdin.flush()
    reply = json.loads(p.stdout.readline())
    return time.perf_counter() - t, reply
def call(name, args):
    dt, reply = rpc("tools/call", {"name": name, "arguments": args})
    if reply.get("result", {}).get("isError", True):
        sys.exit(f"{name} failed: {reply}")
    return dt
rpc("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                   "clientInfo": {"name": "bench", "version": "1"}})
p.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n'); p.stdin.flush()
put("mcp RSS after initialize MB", rss_of(p.pid), "MB")
rel = [os.path.relpath(x, vault) for x in notes]
folders = sorted({os.path.dirname(x) for x in rel if "/" in x})
folder = folders[0]
words = ["study", "budget", "basis", "\"study basis\"", "bridge", "cabin"]
def mixed(k):
    for i in range(k):
        j = i % 4
        if j == 0: call("norv_note_read", {"path": rel[(i * 7919) % len(rel)]})
        elif j == 1: call("norv_search", {"query": words[i % len(words)]})
        elif j == 2: call("norv_tree", {"path": folders[i % len(folders)], "depth": 1})
        else: call("norv_tree", {"depth": 2})
mixed(1000)
put("mcp RSS after 1,000 calls MB", rss_of(p.pid), "MB", None, "<= 100 at 100k")
mixed(1000)
put("mcp RSS after 2,000 calls MB", rss_of(p.pid), "MB", None, "flat")
tree1 = statistics.median(call("norv_tree", {"path": folder, "depth": 1}) for _ in range(30))
p.stdin.close(); p.wait()
# The same folder listed by a plain listing server, over the same client and pipe.
p = subprocess.Popen([sys.executable, os.path.join(here, "bench", "list_peer.py"), vault], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, env=env)
rpc("initialize", {})
peer_t = statistics.median(call("list_directory", {"path": folder}) for _ in range(30))
p.stdin.close(); p.wait()
def listing():
    t = time.perf_counter()
    with os.scandir(os.path.join(vault, folder)) as it:
        for e in it: e.stat()
    return time.perf_counter() - t
ls_t = statistics.median(listing() for _ in range(30))
put("listing of the folder ms", ls_t * 1000, "ms")
put("mcp depth-1 tree of a folder ms", tree1 * 1000, "ms", ("listing peer", peer_t * 1000), "<= 1x at 10k")
t, _, _ = med([norv, "--json", "tree"])
put("tree --json s", t, "s")

with open(os.path.join(work, "results.jsonl"), "a") as f:
    f.write(json.dumps({"n": n, **res}) + "\n")
PY
done

python3 - "$work/results.jsonl" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
if len(rows) < 2: sys.exit(0)
a, b = rows[0], rows[-1]
print(f"== growth from {a['n']} to {b['n']} notes ({b['n'] / a['n']:.1f}x the notes)")
for k in a:
    if k == "n" or k not in b or not a[k]: continue
    print(f"  {k:<34} {b[k] / a[k]:8.2f}x")
PY
