#!/usr/bin/env python3
"""A stand-in for a plain filesystem MCP server: answers every tools/call with a listing of the
folder named by its "path" argument, one "[DIR] name" or "[FILE] name" line per entry, read from
the directory entries alone. bench/scale.sh times its answers beside `norv mcp`'s norv_tree over
the same client and pipe, so both pay one JSON-RPC round trip.
usage: bench/list_peer.py ROOT"""
import json
import os
import sys

root = os.path.realpath(sys.argv[1])
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg:
        continue
    result = {}
    if msg.get("method") == "tools/call":
        folder = os.path.join(root, msg["params"]["arguments"].get("path", ""))
        with os.scandir(folder) as entries:
            lines = sorted(("[DIR] " if e.is_dir() else "[FILE] ") + e.name for e in entries)
        result = {"content": [{"type": "text", "text": "\n".join(lines)}], "isError": False}
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}) + "\n")
    sys.stdout.flush()
