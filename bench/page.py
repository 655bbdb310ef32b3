#!/usr/bin/env python3
"""Times the registry page at 250,000 item forms in headless Chromium: from the start of the load to
the first rendered table, and from a search, filter or sort to the table that shows its result, painted.

    page.py --sim TOOL --write-data WRITER [--forms N] [--repetitions R] [--json OUT]

The page is written once by the tool from a generated Data folder; each repetition opens it in a fresh
tab. Times are the median of the repetitions, in milliseconds.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
from chromium import MISSING, Chromium, find_chromium  # noqa: E402

# What a person does after the page is up: each one timed from the change to the painted result.
ACTIONS = [
    ("search, one form", "search", "No. 125006"),
    ("search, a word of many names", "search", "helm"),
    ("filter by kind", "kind", "misc item"),
    ("filter by test", "test", "race"),
]

CHANGE = """(async () => {
  const box = document.getElementById(%s);
  const t0 = performance.now();
  const value = %s;
  box.value = box.tagName === "SELECT" ? [...box.options].find(o => o.textContent === value).value : value;
  box.dispatchEvent(new Event(box.tagName === "INPUT" ? "input" : "change"));
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const ms = performance.now() - t0;
  const count = document.getElementById("count").textContent;
  box.value = "";
  box.dispatchEvent(new Event(box.tagName === "INPUT" ? "input" : "change"));
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  return [ms, count];
})()"""

# A column's first sort ranks its texts; timed from the click to the painted table.
SORT = """(async () => {
  const t0 = performance.now();
  document.querySelector(".cols [data-key=name]").click();
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const ms = performance.now() - t0;
  document.querySelector(".cols [data-key=id]").click();
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  return ms;
})()"""

# The first render is marked by the page itself once its table is filled; the paint follows.
FIRST = """(async () => {
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  return [performance.getEntriesByName("registry-rendered")[0].startTime, performance.now()];
})()"""


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--write-data", required=True)
    parser.add_argument("--forms", type=int, default=250000)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--json")
    args = parser.parse_args()
    if not find_chromium():
        print(MISSING, file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="trovehold-page-bench-") as work:
        data = os.path.join(work, "Data")
        subprocess.run([args.write_data, data, str(args.forms)], check=True)
        page = os.path.join(work, "registry.html")
        subprocess.run([args.sim, "registry", "--data", data, "--plugins", os.path.join(data, "Plugins.txt"),
                        "--html", page], check=True, stdout=subprocess.DEVNULL)
        size = os.path.getsize(page)
        first, painted = [], []
        actions = {name: [] for name, _, _ in ACTIONS}
        actions["sort by name, the first time"] = []
        counts = {}
        with Chromium() as browser:
            for _ in range(args.repetitions):
                tab = browser.open("file://" + page)
                rendered, now = tab.evaluate(FIRST)
                first.append(rendered)
                painted.append(now)
                for name, control, value in ACTIONS:
                    ms, count = tab.evaluate(CHANGE % (json.dumps(control), json.dumps(value)))
                    actions[name].append(ms)
                    counts[name] = count
                actions["sort by name, the first time"].append(tab.evaluate(SORT))
                counts["sort by name, the first time"] = "250,000 rows"
                tab.close()
    result = {"forms": args.forms, "pageBytes": size,
              "firstRenderMs": statistics.median(first), "firstPaintMs": statistics.median(painted),
              "actions": {name: {"ms": statistics.median(times), "shown": counts[name]}
                          for name, times in actions.items()}}
    print(f"Registry page, {args.forms:,} item forms, {size / 1e6:.1f} MB, median of {args.repetitions}:")
    print(f"| open to first rendered table | {result['firstRenderMs']:.0f} ms |")
    print(f"| open to first paint | {result['firstPaintMs']:.0f} ms |")
    for name, value in result["actions"].items():
        print(f"| {name} ({value['shown']}) | {value['ms']:.0f} ms |")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(result, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
