#!/usr/bin/env python3
# One note shaped to hurt, at n, 2n and 4n links or runs, through the whole commands that
# read it: `index --rebuild`, `render` and `links --outgoing`. The shapes: many distinct wiki
# link targets, many reference-style links, and backtick runs of growing length (each one
# unmatched). The time per byte of the largest size may be at most twice the smallest's; exits 1
# when a shape and command grows faster than that.
#
#   bench/note_shapes.py [NORV] [--base N]   (NORV defaults to build/cli/norv; N lines of links at the
#   smallest size, N / 5 backtick runs)

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def wiki_links(n):
    return "".join(f"See [[target {i}]] and [[other {i}|shown {i}]].\n" for i in range(n))


def reference_links(n):
    uses = "".join(f"[link {i}][r{i}] " for i in range(n))
    defs = "".join(f"[r{i}]: notes/page-{i}.md\n" for i in range(n))
    return uses + "\n\n" + defs


def growing_backticks(n):
    # n runs of 1..n backticks: about n*n/2 bytes.
    return "".join("e" + "`" * i for i in range(1, n + 1)) + "\n"


SHAPES = [
    ("distinct wiki links", wiki_links, 1),
    ("reference links", reference_links, 1),
    ("growing backtick runs", growing_backticks, 0),
]


def best_of(argv, env, rounds=3):
    best = None
    for _ in range(rounds):
        t0 = time.perf_counter()
        p = subprocess.run(argv, capture_output=True, env=env)
        dt = time.perf_counter() - t0
        if p.returncode != 0:
            sys.exit(f"{' '.join(argv)} failed: {p.stderr.decode(errors='replace')}")
        best = dt if best is None else min(best, dt)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("norv", nargs="?", default=os.path.join(ROOT, "build", "cli", "norv"))
    ap.add_argument("--base", type=int, default=5000)
    a = ap.parse_args()
    env = dict(os.environ, NORV_TZ_OFFSET_MINUTES="0", NO_COLOR="1")
    env.pop("NORV_VAULT", None)
    linear = True
    work = tempfile.mkdtemp(prefix="norv-note-shapes-")
    try:
        for name, make, by_links in SHAPES:
            base = a.base if by_links else max(1, a.base // 5)
            sizes = [base, base * 2, base * 4]
            per_byte = {}
            for n in sizes:
                vault = os.path.join(work, f"{name.replace(' ', '-')}-{n}")
                os.makedirs(os.path.join(vault, ".norv"))
                text = make(n)
                with open(os.path.join(vault, "n.md"), "w") as f:
                    f.write(text)
                size = len(text.encode())
                cmds = [("index", ["index", "--rebuild"]), ("render", ["render", "n.md"]),
                        ("links", ["links", "n.md", "--outgoing"])]
                for label, args in cmds:
                    s = best_of([a.norv, "--vault", vault] + args, env)
                    per_byte.setdefault(label, []).append(s / size)
                    print(f"{name:24} {label:7} {n:8} {size:10} B {s:8.3f} s {s / size * 1e9:8.1f} ns/B")
                shutil.rmtree(vault)
            for label, pb in per_byte.items():
                growth = pb[-1] / pb[0]
                print(f"{name:24} {label:7} time per byte x{growth:.2f} from the smallest to the largest (at most 2)")
                if growth > 2.0:
                    linear = False
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if linear else 1


if __name__ == "__main__":
    sys.exit(main())
