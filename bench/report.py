#!/usr/bin/env python3
"""Prints the benchmark table from the JSON of three runs of trovehold-bench:
the large load order, and the growth pair (10,000 and 40,000 artifacts).

    report.py large.json growth-10000.json growth-40000.json [--counts counts-10000.json counts-40000.json]
              [--tool tool-1000.json tool-20000.json]

With the counts of a run under Callgrind (instructions and simulated last-level
cache misses, which the machine's load cannot move), the registry build, the
home's synchronisation, the moves that hand over to it and growth are judged on
those; the times stay in the table.
"""

import json
import math
import re
import sys

CALLS = [
    ("listHasForm", "hasForm"),
    ("listForEach", "forEach"),
    ("listAdd", "add"),
    ("listRemove", "remove"),
    ("listRevert", "revert"),
    ("inventoryRead", "invRead"),
    ("inventoryCount", "invCount"),
    ("containerAdd", "contAdd"),
    ("containerRemove", "contRemove"),
    ("formLookup", "lookup"),
    ("handleLookup", "handle"),
]
GROWTH_LIMIT = 4.4
TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "min":
            continue
        name = re.sub(r"(/(iterations|repeats|min_time):[^/]+|/manual_time)+$", "", b.get("run_name", b["name"]))
        # The fastest repetition when there are several, else the only run.
        if name in runs and b.get("run_type") != "aggregate":
            continue
        b["us"] = b["real_time"] * TO_US[b.get("time_unit", "ns")]
        runs[name] = b
    return data["context"], runs


def fmt_time(us):
    if us >= 1000:
        return f"{us / 1000:.2f} ms"
    if us >= 1:
        return f"{us:.2f} µs"
    return f"{us * 1000:.0f} ns"


def fmt_num(v):
    if v == int(v):
        return f"{int(v):,}"
    return f"{v:,.1f}"


def calls_text(run):
    parts = [f"{short} {fmt_num(run[key])}" for key, short in CALLS if run.get(key, 0) > 0]
    walk = run.get("listLongestWalk", 0)
    if walk:
        parts.append(f"longest walk {fmt_num(walk)}")
    work = run.get("listWork", 0)
    if work:
        parts.append(f"list entries scanned {fmt_num(round(work))}")
    return " · ".join(parts) if parts else "none"


def ratio(a, b):
    if b == 0:
        return 0.0
    return math.inf if a == 0 else b / a


def growth(small, big):
    """Time ratio, the largest ratio of any game-call count, and the ratio of
    the list entries the game's list operations had to scan."""
    t = big["us"] / small["us"]
    worst = max([ratio(small.get(k, 0), big.get(k, 0)) for k, _ in CALLS + [("listLongestWalk", "")]])
    return t, worst, ratio(small.get("listWork", 0), big.get("listWork", 0))


def growth_cause(t, c, w):
    if w > GROWTH_LIMIT:
        return f"quadratic: the game's list operations scan {ratio_text(w)} the entries"
    if c > GROWTH_LIMIT:
        return "more game calls than the world grew"
    return f"calls {ratio_text(c)}, list entries {ratio_text(w)}: the rest is the cache"


def ratio_text(r):
    return "∞" if math.isinf(r) else f"{r:.2f}×"


def verdict(ok):
    return "met" if ok else "**missed**"


COUNT_GROWTH_LIMIT = 4.2
REGISTRY_LIMIT = 1.2
SYNC_LIMIT = 1.5
# Event handling runs warm: a few hundred misses are which lines happen to be cold.
MISSES_JUDGED_FROM = 1000


def load_counts(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


TOOL_LIMIT = 1.5


def tool_table(small_path, big_path):
    """The tool's steps per second at two sizes of world (trovehold-tool-bench)."""
    runs = []
    for path in (small_path, big_path):
        _, r = load(path)
        runs.append(r["Tool/Steps"])
    small, big = runs
    print()
    print(f"The tool (trovehold-sim) playing {fmt_num(small['steps'])} moves, with the lists holding every artifact; "
          "the tool's own work is each step's time beside the game's and the plug-in's handling of it.")
    print()
    header = ["Operation", f"{fmt_num(small['artifacts'])} artifacts", f"{fmt_num(big['artifacts'])} artifacts",
              "Ratio", "Check", "Result"]
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join(["---"] * len(header)) + "|")
    own = small["toolStepsPerSecond"] / big["toolStepsPerSecond"] if big["toolStepsPerSecond"] else math.inf
    whole = small["stepsPerSecond"] / big["stepsPerSecond"] if big["stepsPerSecond"] else math.inf
    print(f"| Tool/Steps, the tool's own work | {fmt_num(round(small['toolStepsPerSecond']))} steps/s | "
          f"{fmt_num(round(big['toolStepsPerSecond']))} steps/s | {own:.2f}× | "
          f"a step costs what it changed: ≤ {TOOL_LIMIT}× | {verdict(own <= TOOL_LIMIT)} |")
    print(f"| Tool/Steps, with the game and the plug-in | {fmt_num(round(small['stepsPerSecond']))} steps/s | "
          f"{fmt_num(round(big['stepsPerSecond']))} steps/s | {whole:.2f}× | the game's share "
          f"{small['gameShare'] * 100:.0f}% → {big['gameShare'] * 100:.0f}%: its list operations walk the lists "
          "(not judged) | |")


def main(argv):
    counts = None
    tool = None
    if "--tool" in argv:
        at = argv.index("--tool")
        tool = argv[at + 1:at + 3]
        argv = argv[:at] + argv[at + 3:]
    if len(argv) == 7 and argv[4] == "--counts":
        counts = (load_counts(argv[5]), load_counts(argv[6]))
        argv = argv[:4]
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    ctx, large = load(argv[1])
    ctx_a, a = load(argv[2])
    ctx_b, b = load(argv[3])

    rows = []  # operation, time, calls, growth time, growth calls, check, result
    growth_misses = []
    notes = {}

    def op_row(name, check="", ok=None, judge_growth=True):
        run = large.get(name)
        if run is None:
            return
        gt = gc = ""
        if name in a and name in b:
            t, c, w = growth(a[name], b[name])
            gt, gc = ratio_text(t), (ratio_text(c) if c else "–")
            if not judge_growth:
                gt, gc = f"({gt})", f"({gc})"
            # With counts, growth is judged on them; a time is the machine's load as much as the code's.
            elif (counts is None and t > GROWTH_LIMIT) or c > GROWTH_LIMIT:
                cause = growth_cause(t, c, w)
                growth_misses.append((name, t, c, cause))
                gt = f"**{gt}**" if counts is None and t > GROWTH_LIMIT else gt
                gc = f"**{gc}**" if c > GROWTH_LIMIT else gc
                check = (check + "; " if check else "") + f"growth: {cause}"
                ok = False
        rows.append([name, fmt_time(run["us"]), calls_text(run), gt, gc, check,
                     "" if ok is None else verdict(ok)])

    # The registry build against its floor, per scanned form.
    scan, floor = large["Registry/ScanArtifacts"], large["Registry/Floor"]
    forms = scan["forms"]
    t1 = scan["us"] / floor["us"]
    t1_ok = t1 <= 1.5
    t1_check = f"registry: {scan['us'] * 1000 / forms:.1f} ns/form = {t1:.2f}× floor"
    if counts:
        # Judged on the counts; the time is shown.
        scan_x = counts[1]["Registry/ScanArtifacts"]["instructions"] / counts[1]["Registry/Floor"]["instructions"]
        t1_row_ok = scan_x <= REGISTRY_LIMIT
        t1_check += f", {scan_x:.2f}× in instructions (≤ {REGISTRY_LIMIT}×, counted)"
    else:
        t1_row_ok = t1_ok
        t1_check += " (≤ 1.5×)"
    op_row("Registry/Init", f"the one build at start: {large['Registry/Init']['us'] * 1000 / forms:.1f} ns/form")
    op_row("Registry/ScanArtifacts", t1_check, t1_row_ok)
    op_row("Registry/Floor", f"floor {floor['us'] * 1000 / forms:.1f} ns/form", judge_growth=False)

    # A non-artifact's event.
    ev, evf = large["Event/NonArtifact"], large["Event/NonArtifactFloor"]
    sink, sinkf = large["Event/NonArtifactSink"], large["Event/NonArtifactSinkFloor"]
    no_calls = all(r.get(k, 0) == 0 for r in (ev, sink) for k, _ in CALLS)
    t2_source, t2_sink = ev["us"] / evf["us"], sink["us"] / sinkf["us"]
    t2_ok = no_calls and t2_source <= 2 and t2_sink <= 2
    op_row("Event/NonArtifact", f"non-artifact event: {t2_source:.2f}× one look-up, through the source (≤ 2×)",
           no_calls and t2_source <= 2)
    op_row("Event/NonArtifactFloor", "floor: one hash look-up, through the source", judge_growth=False)
    op_row("Event/NonArtifactSink", f"non-artifact event: {t2_sink:.2f}× one look-up, the sink alone (≤ 2×)",
           no_calls and t2_sink <= 2)
    op_row("Event/NonArtifactSinkFloor", "floor: one hash look-up in a sink", judge_growth=False)

    # The home's synchronisation.
    sync, syncf = large["Sync/SyncCellStorage"], large["Sync/Floor"]
    holders = sync["holders"]
    reads_ok = sync.get("inventoryRead", 0) == holders + 1 and sync.get("inventoryCount", 0) == 0
    t4 = sync["us"] / syncf["us"]
    t4_ok = reads_ok and t4 <= 2
    t4_check = (f"home sync: reads {fmt_num(sync.get('inventoryRead', 0))} for {fmt_num(holders)} holders + "
                f"storage; {t4:.2f}× floor")
    if counts:
        sync_x = counts[1]["Sync/SyncCellStorage"]["instructions"] / counts[1]["Sync/Floor"]["instructions"]
        t4_row_ok = reads_ok and sync_x <= SYNC_LIMIT
        t4_check += f", {sync_x:.2f}× in instructions (≤ {SYNC_LIMIT}×, counted)"
    else:
        t4_row_ok = t4_ok
        t4_check += " (≤ 2×)"
    op_row("Sync/SyncCellStorage", t4_check, t4_row_ok)
    op_row("Sync/Floor", f"floor: read the {fmt_num(holders)} holders and the storage", judge_growth=False)

    # One move: each kind of move at its costliest.
    t3_ok = True
    t3_worst = []
    for name in sorted(n for n in large if n.startswith("OnContainerChanged/")):
        run = large[name]
        asks, allowed = run.get("inventoryCount", 0), run["allowedAsks"]
        walk, allowed_walk = run.get("listLongestWalk", 0), run["allowedWalk"]
        check = f"one move: asks {fmt_num(asks)}/{fmt_num(allowed)}"
        if run.get("allowedReads", 0) and counts:
            # It hands over to the home's synchronisation: judged by the sync's
            # own bound (counted) and its own counts.
            reads = run.get("inventoryRead", 0)
            sync_x = (counts[1]["Sync/SyncCellStorage"]["instructions"] /
                      counts[1]["Sync/Floor"]["instructions"])
            ok = asks <= allowed and reads <= run["allowedReads"] and sync_x <= SYNC_LIMIT
            check += (f", reads {fmt_num(reads)}/{fmt_num(run['allowedReads'])}, the sync it starts "
                      f"{sync_x:.2f}× its floor in instructions (≤ {SYNC_LIMIT}×)")
        else:
            ok = asks <= allowed and walk <= allowed_walk
            if run.get("allowedReads", 0):
                reads = run.get("inventoryRead", 0)
                ok = ok and reads <= run["allowedReads"]
                check += f", reads {fmt_num(reads)}/{fmt_num(run['allowedReads'])}"
            check += f", longest list walk {fmt_num(walk)} (storage list {fmt_num(allowed_walk)})"
        t3_ok = t3_ok and ok
        if not ok:
            t3_worst.append(name.split("/")[1])
        op_row(name, check, ok)

    for name in ["Storage/OnGameLoad", "Storage/OnCellEnterByID", "Storage/OnCellEnterByCell",
                 "Rescan/Stored", "Rescan/Found", "Rescan/New", "List/RemoveAbsent", "List/RemoveAndAddBack"]:
        op_row(name)

    # Memory.
    mem = large["Memory"]
    per_artifact = mem["bytesPerArtifact"]
    plugin_mib = mem["pluginFootprint"] / (1 << 20)
    t6_ok = per_artifact <= 64 and plugin_mib < 8
    rows.append(["Memory", "", f"registry {fmt_num(round(mem['registryBytes']))} B for "
                 f"{fmt_num(mem['artifacts'])} artifacts; plug-in {mem['pluginBytes'] / (1 << 20):.2f} MiB "
                 f"({plugin_mib:.2f} MiB of heap)", "", "",
                 f"memory: {per_artifact:.1f} B/artifact (≤ 64), {plugin_mib:.2f} MiB (< 8)", verdict(t6_ok)])

    t5_ok = not growth_misses
    if growth_misses:
        worst = sorted(growth_misses, key=lambda m: -m[1])
        t5_text = "; ".join(f"{n} {ratio_text(t)} ({cause})" for n, t, c, cause in worst)
    else:
        t5_text = "every operation within 4.4×"

    summary = [
        ["**Registry build**: ≤ 1.5× floor per scanned form", f"{t1:.2f}×", verdict(t1_ok)],
        ["**A non-artifact's event**: no game call, ≤ 2× one hash look-up",
         f"{'no' if no_calls else 'some'} game calls; {t2_source:.2f}× through the source, "
         f"{t2_sink:.2f}× the sink alone", verdict(t2_ok)],
        ["**One move**: each kind of move at its worst: ≤ 1 count per storage or follower asked, no walk of a "
         "whole list", "all moves within" if t3_ok else "missed by " + ", ".join(t3_worst), verdict(t3_ok)],
        ["**The home's synchronisation**: each holder and the storage read once, ≤ 2× floor",
         f"{'reads once' if reads_ok else 'reads differ'}; {t4:.2f}×", verdict(t4_ok)],
        ["**Growth**: 10k → 40k artifacts (400 → 1,600 home references) ≤ 4.4×, time and calls",
         t5_text, verdict(t5_ok)],
        ["**Memory**: registry ≤ 64 B per artifact; plug-in < 8 MiB at large",
         f"{per_artifact:.1f} B; {plugin_mib:.2f} MiB", verdict(t6_ok)],
    ]

    counted_rows = []
    if counts:
        ca, cb = counts
        scan_x = cb["Registry/ScanArtifacts"]["instructions"] / cb["Registry/Floor"]["instructions"]
        sync_x = cb["Sync/SyncCellStorage"]["instructions"] / cb["Sync/Floor"]["instructions"]
        tests = b.get("Registry/IsArtifact", {}).get("tests", 0) or 1
        test_misses = (cb["Registry/IsArtifact"]["llMisses"] - cb["Registry/IsArtifactFloor"]["llMisses"]) / tests
        count_misses = []
        for name in sorted(cb):
            x, y = ca.get(name), cb[name]
            floor = name.endswith("Floor")
            gi = gm = ""
            check, ok = "", None
            if x:
                ri = y["instructions"] / max(1, x["instructions"])
                rm = y["llMisses"] / max(1, x["llMisses"])
                gi, gm = ratio_text(ri), ratio_text(rm)
                judged_misses = min(x["llMisses"], y["llMisses"]) >= MISSES_JUDGED_FROM
                if not judged_misses:
                    gm = f"({gm})"
                if floor:
                    gi, gm = f"({gi})", f"({gm})"
                else:
                    ok = ri <= COUNT_GROWTH_LIMIT and (not judged_misses or rm <= COUNT_GROWTH_LIMIT)
                    if not ok:
                        count_misses.append(f"{name} {ratio_text(ri)} instructions, {ratio_text(rm)} misses")
            counted_rows.append([name, fmt_num(y["instructions"]), fmt_num(y["llMisses"]), gi, gm,
                                 "" if ok is None else verdict(ok)])
        t1_ok = scan_x <= REGISTRY_LIMIT
        t4_ok = reads_ok and sync_x <= SYNC_LIMIT
        summary[0] = [f"**Registry build**: ≤ {REGISTRY_LIMIT}× floor in instructions (counted)",
                      f"{scan_x:.2f}×", verdict(t1_ok)]
        summary[3] = [f"**The home's synchronisation**: each holder and the storage read once, "
                      f"≤ {SYNC_LIMIT}× floor in instructions (counted)",
                      f"{'reads once' if reads_ok else 'reads differ'}; {sync_x:.2f}×", verdict(t4_ok)]
        summary[4] = [f"**Growth**: 10k → 40k artifacts ≤ {COUNT_GROWTH_LIMIT}× in instructions and in simulated "
                      f"last-level misses, every operation (counted)",
                      "; ".join(count_misses) if count_misses else "every operation within",
                      verdict(not count_misses)]
        summary.insert(5, ["**The registry's test**: ≤ 1 simulated last-level miss per IsArtifact beyond reading "
                           "the item, at 40,000 artifacts (counted)", f"{test_misses:.2f}", verdict(test_misses <= 1)])
        summary[2][0] = ("**One move**: ≤ 1 count per storage or follower asked; no walk of a whole list, or, "
                         "for a move that hands over to the home's synchronisation, the sync's bound")

    print(f"Large load order: {int(ctx['itemForms']):,} item forms in {ctx['files']} files, "
          f"{int(ctx['artifacts']):,} artifacts, {ctx['storages']} storages, {ctx['followers']} followers; "
          f"home of {int(ctx['homeReferences']):,} references, {ctx['homeHolders']} holders, "
          f"{ctx['homeArtifacts']} artifacts.")
    print(f"Growth pair: {int(ctx_a['artifacts']):,} → {int(ctx_b['artifacts']):,} artifacts, home "
          f"{ctx_a['homeReferences']} → {ctx_b['homeReferences']} references. Times: the fastest of the "
          f"repetitions; game calls per run; growth in parentheses is a floor's, not judged.")
    print()
    header = ["Operation", "Time", "Game calls per run", "Growth time", "Growth calls", "Check", "Result"]
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join(["---"] * len(header)) + "|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    for text, measured, result in summary:
        print(f"| {text} | | {measured} | | | | {result} |")
    if counted_rows:
        print()
        print("Counted under Callgrind (each benchmark once; caches of 32 KiB, 32 KiB and a 2 MiB last level) "
              f"at {int(ctx_b['artifacts']):,} artifacts, growth from {int(ctx_a['artifacts']):,}; a floor's "
              f"growth, and the growth of misses fewer than {MISSES_JUDGED_FROM:,} at either scale, in parentheses are not judged.")
        print()
        header = ["Operation", "Instructions", "Last-level misses", "Growth instructions", "Growth misses",
                  "Result"]
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join(["---"] * len(header)) + "|")
        for r in counted_rows:
            print("| " + " | ".join(r) + " |")
    if tool:
        tool_table(*tool)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
