#!/usr/bin/env python3
"""Reads the Callgrind dumps of a counted benchmark run (one dump a benchmark,
named by it) into one JSON document: per benchmark, instructions and simulated
last-level cache misses.
    counts.py OUT.json DUMP..."""
import json
import sys

out, dumps = sys.argv[1], sys.argv[2:]
counts = {}
for path in dumps:
    name, events, totals = None, None, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("desc: Trigger: Client Request: "):
                name = line.split(": ", 3)[3].strip()
            elif line.startswith("events: "):
                events = line.split()[1:]
            elif line.startswith("summary: ") or (totals is None and line.startswith("totals: ")):
                totals = [int(v) for v in line.split()[1:]]
    if not name or not events or not totals:
        continue
    values = dict(zip(events, totals))
    counts[name] = {
        "instructions": values.get("Ir", 0),
        "llMisses": values.get("ILmr", 0) + values.get("DLmr", 0) + values.get("DLmw", 0),
    }
with open(out, "w", encoding="utf-8") as f:
    json.dump(counts, f, indent=1, sort_keys=True)
