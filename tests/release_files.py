#!/usr/bin/env python3
"""The files of the game's build that nothing here can run: the presets, the
vcpkg manifest and configuration, the Windows workflow, the FOMOD installer
and the packaged settings file. Each must parse, and each name and path it
gives must exist."""
import json
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import yaml

root = Path(sys.argv[1])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


presets = json.loads((root / "CMakePresets.json").read_text())
configure = {p["name"]: p for p in presets["configurePresets"]}
build = {p["name"]: p for p in presets.get("buildPresets", [])}


def parents(name):
    inherits = configure[name].get("inherits", [])
    return [inherits] if isinstance(inherits, str) else inherits


def cache(name):
    """A configure preset's cache variables with those it inherits."""
    values = {}
    for parent in parents(name):
        values.update(cache(parent))
    values.update(configure[name].get("cacheVariables", {}))
    return values


def field(name, key):
    if key in configure[name]:
        return configure[name][key]
    return next((v for v in (field(p, key) for p in parents(name)) if v is not None), None)


for p in build.values():
    check(p["configurePreset"] in configure, f"build preset {p['name']} names no configure preset")
for name in ("game-msvc", "game-clang-cl"):
    check(name in configure and name in build, f"preset {name} is missing")
    if name not in configure:
        continue
    values = cache(name)
    check(values.get("TROVEHOLD_GAME_BUILD") == "ON", f"{name} does not build the game's DLL")
    check(values.get("VCPKG_TARGET_TRIPLET") == "x64-windows-static-md", f"{name}: triplet")
    check("vcpkg.cmake" in (field(name, "toolchainFile") or ""), f"{name}: vcpkg toolchain")
check((root / "cmake/GameBuild.cmake").is_file(), "cmake/GameBuild.cmake is missing")

manifest = json.loads((root / "vcpkg.json").read_text())
deps = {d if isinstance(d, str) else d["name"] for d in manifest["dependencies"]}
check({"commonlibsse-ng", "spdlog", "simpleini"} <= deps, f"vcpkg.json dependencies: {sorted(deps)}")

config = json.loads((root / "vcpkg-configuration.json").read_text())
hex40 = re.compile(r"^[0-9a-f]{40}$")
check(hex40.match(config["default-registry"]["baseline"]) is not None, "default registry baseline")
kit = [r for r in config["registries"] if "commonlibsse-ng" in r["packages"]]
check(len(kit) == 1 and hex40.match(kit[0]["baseline"]) is not None, "the kit's registry")
for folder in config.get("overlay-triplets", []):
    check((root / folder / "x64-windows-static-md.cmake").is_file(), f"overlay triplet in {folder}")

workflows = sorted((root / ".github/workflows").glob("*.yml"))
check(len(workflows) > 0, "no workflow")
named = set()
for path in workflows:
    workflow = yaml.safe_load(path.read_text())
    for job in workflow["jobs"].values():
        check("windows" in job.get("runs-on", ""), f"{path.name}: not a Windows runner")
        for step in job["steps"]:
            run = step.get("run", "")
            for kind, preset in re.findall(r"cmake (--build )?--preset (\S+)", run):
                named.add(preset)
                check(preset in (build if kind else configure), f"{path.name}: unknown preset {preset}")
            for folder in re.findall(r"--install (\S+)", run):
                check(any(folder == f"build/{p}" for p in named), f"{path.name}: installs from {folder}")
        uses = [s.get("uses", "") for s in job["steps"]]
        check(any(u.startswith("actions/upload-artifact") for u in uses), f"{path.name}: uploads nothing")
check({"game-msvc"} <= named, "the workflow does not build the game-msvc preset")

info = ET.parse(root / "fomod/info.xml").getroot()
check(info.tag == "fomod" and info.findtext("Name") == "Trovehold", "fomod/info.xml")
module = ET.parse(root / "fomod/ModuleConfig.xml").getroot()
check(module.findtext("moduleName") == "Trovehold", "fomod/ModuleConfig.xml: moduleName")
installed = set(re.findall(r"DESTINATION (\S+)", (root / "cmake/GameBuild.cmake").read_text()))
for folder in module.iter("folder"):
    source = folder.get("source")
    check(any(d == source or d.startswith(source + "/") for d in installed),
          f"ModuleConfig.xml installs {source}, which the game's build does not lay out")

ini = (root / "dist/Trovehold.ini").read_bytes()
check(b"\r\nDumpItemList = false\r\n" in ini and ini.startswith(b";"), "dist/Trovehold.ini")

for f in failures:
    print("FAILED:", f)
print(f"release files: {len(failures)} problem(s)")
sys.exit(1 if failures else 0)
