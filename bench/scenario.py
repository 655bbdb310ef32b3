#!/usr/bin/env python3
"""Writes a scenario of many artifacts for timing the tool by hand, too big to keep in the repository.

    scenario.py ARTIFACTS [--steps=pickups|moves] > big.toml

pickups: every artifact lies loose in one cell and the player picks each up, a step each (250,000
artifacts make a file of about 50 MB). moves: the artifacts lie in a chest, and the player takes
each out and puts it back, two steps each.
"""

import sys


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    count = int(argv[1])
    steps = "pickups"
    for arg in argv[2:]:
        if arg.startswith("--steps="):
            steps = arg.split("=", 1)[1]
    out = sys.stdout
    out.write('[world]\nfiles = ["Skyrim.esm", "Update.esm", "Trovehold.esp", "Treasures.esp"]\n\n')
    out.write("[world.forms]\nchestBase = { type = \"container\" }\n")
    for i in range(count):
        out.write(f'gem{i:06d} = {{ type = "misc", name = "Polished Gem Number {i:06d}", '
                  f'keywords = ["includeKeyword"] }}\n')
    out.write('\n[world.cells]\ncamp = { name = "Camp" }\n\n[world.references]\n')
    if steps == "pickups":
        for i in range(count):
            out.write(f'loose{i:06d} = {{ base = "gem{i:06d}", cell = "camp", persistent = true }}\n')
        out.write('chest = { base = "chestBase", cell = "camp" }\n')
    else:
        items = ", ".join(f"gem{i:06d} = 1" for i in range(count))
        out.write(f'chest = {{ base = "chestBase", cell = "camp", inventory = {{ {items} }} }}\n')
    out.write('\n[world.player]\ncell = "camp"\n\n')
    out.write('[[step]]\nmessage = "postload"\n\n[[step]]\nmessage = "newgame"\n\n')
    for i in range(count):
        if steps == "pickups":
            out.write(f'[[step]]\npickup = "loose{i:06d}"\n\n')
        else:
            out.write(f'[[step]]\nmove = "gem{i:06d}"\nfrom = "chest"\nto = "player"\n\n')
            out.write(f'[[step]]\nmove = "gem{i:06d}"\nfrom = "player"\nto = "chest"\n\n')
    out.write('[[step]]\nexpect = "artifacts"\n' f"equals = {count}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
