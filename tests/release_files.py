#!/usr/bin/env python3
"""The files of the game's build that nothing here can run: the presets, the
vcpkg manifest and configuration, the overlay port of the kit, the workflow,
the FOMOD installer, the version and the packaged settings file. Each must
parse, and each name and path it gives must exist.

    release_files.py ROOT [BUILD [CMAKE]]

BUILD, a configured build tree, adds the comparison of its generated
Main/Version.h with the checked-in one; with CMAKE, the cmake that built it,
the tree is installed into a scratch folder and its layout checked."""
import json
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

import yaml

root = Path(sys.argv[1]).resolve()
build_tree = Path(sys.argv[2]) if len(sys.argv) > 2 else None
cmake_command = sys.argv[3] if len(sys.argv) > 3 else None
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
features = manifest.get("features", {})


def names(dependencies):
    return {d if isinstance(d, str) else d["name"] for d in dependencies}


def feature_deps(*wanted):
    return set().union(*(names(features.get(f, {}).get("dependencies", [])) for f in wanted))


base_deps = names(manifest.get("dependencies", []))
defaults = [f if isinstance(f, str) else f["name"] for f in manifest.get("default-features", [])]
for f in defaults:
    check(f in features, f"vcpkg.json: default feature {f} is not defined")
dll_deps = base_deps | feature_deps(*defaults)
check({"commonlibsse-ng", "spdlog", "simpleini"} <= dll_deps, f"vcpkg.json: the DLL's dependencies: {sorted(dll_deps)}")
# The tool's libraries reach the tool's build alone.
check("tool" in features, "vcpkg.json: no tool feature")
tool_deps = base_deps | feature_deps("tool")
check({"cli11", "tomlplusplus", "zlib", "lz4", "spdlog", "fmt"} <= tool_deps, f"vcpkg.json: the tool's dependencies: {sorted(tool_deps)}")
check("tool" not in defaults and not (feature_deps("tool") & dll_deps),
      "vcpkg.json: the tool's libraries enter the DLL's build")
check("commonlibsse-ng" not in tool_deps, "vcpkg.json: the tool's build would build the kit")

# fmt and spdlog pinned to a pair the kit's commit was built with: fmt 10 and
# spdlog 1.13 or 1.14, whose own bundled fmt is 10.
overrides = {o["name"]: o.get("version", o.get("version-semver", o.get("version-string", ""))) for o in
             manifest.get("overrides", [])}
fmt_version = overrides.get("fmt", "")
spdlog_version = overrides.get("spdlog", "")
check(re.fullmatch(r"10\.\d+\.\d+", fmt_version) is not None, f"vcpkg.json: fmt is not pinned to a 10.x ({fmt_version!r})")
check(re.fullmatch(r"1\.1[34]\.\d+", spdlog_version) is not None,
      f"vcpkg.json: spdlog is not pinned to a 1.13/1.14 ({spdlog_version!r})")

config = json.loads((root / "vcpkg-configuration.json").read_text())
hex40 = re.compile(r"^[0-9a-f]{40}$")
check(hex40.match(config["default-registry"]["baseline"]) is not None, "default registry baseline")
for registry in config.get("registries", []):
    check("commonlibsse-ng" not in registry.get("packages", []),
          f"a registry ({registry.get('repository')}) supplies commonlibsse-ng beside the overlay port")
for folder in config.get("overlay-triplets", []):
    check((root / folder / "x64-windows-static-md.cmake").is_file(), f"overlay triplet in {folder}")
ports = [root / folder / "commonlibsse-ng" for folder in config.get("overlay-ports", [])]
ports = [p for p in ports if p.is_dir()]
check(len(ports) == 1, "vcpkg-configuration.json: no overlay port folder holds commonlibsse-ng")

# The overlay port: NG at one commit, for the three runtimes.
port_commit = None
if ports:
    port = ports[0]
    port_manifest = json.loads((port / "vcpkg.json").read_text())
    check(port_manifest.get("name") == "commonlibsse-ng", f"{port}/vcpkg.json: name")
    port_deps = names(port_manifest.get("dependencies", []))
    check({"fmt", "rapidcsv", "spdlog", "xbyak"} <= port_deps, f"the port's dependencies: {sorted(port_deps)}")
    portfile = (port / "portfile.cmake").read_text()
    code = "\n".join(line.split("#", 1)[0] for line in portfile.splitlines())
    fetch = re.search(r"vcpkg_from_git\s*\(([^)]*)\)", code)
    check(fetch is not None, "the port does not fetch NG with vcpkg_from_git")
    if fetch:
        url = re.search(r"\bURL\s+(\S+)", fetch.group(1))
        check(url is not None and url.group(1) == "https://github.com/CharmedBaryon/CommonLibSSE-NG.git",
              f"the port's URL: {url and url.group(1)}")
        ref = re.search(r"\bREF\s+(\S+)", fetch.group(1))
        value = ref.group(1) if ref else ""
        variable = re.fullmatch(r"\$\{(\w+)\}", value)
        if variable:
            setting = re.search(r"set\(\s*" + variable.group(1) + r"\s+(\S+?)\s*\)", code)
            value = setting.group(1) if setting else ""
        check(hex40.match(value) is not None, f"the port's REF is not one commit: {value!r}")
        port_commit = value if hex40.match(value) else None
    options = dict(re.findall(r"-D(\w+)=(\w+)", code))
    for name, wanted in (("BUILD_TESTS", "off"), ("SKSE_SUPPORT_XBYAK", "on")):
        check(options.get(name, "").lower() == wanted, f"the port does not pass -D{name}={wanted}")
    for runtime in ("SE", "AE", "VR"):
        check(options.get(f"ENABLE_SKYRIM_{runtime}", "on").lower() in ("on", "1", "true"),
              f"the port leaves out Skyrim {runtime}: one DLL serves SE, AE and VR")

# The commit the kit check compiles against: the shared kit beside the checkout.
shared = root.parent / "shared" / "kits"
if not shared.is_dir():
    print(f"release files: {shared} is not there; the port's commit is not compared with the shared kit's")
elif port_commit:
    api = (shared / "API.md").read_text()
    named = re.search(r"CharmedBaryon/CommonLibSSE-NG\W+(?:\w+\W+)?([0-9a-f]{7,40})\b", api)
    check(named is not None, f"{shared / 'API.md'} names no CharmedBaryon/CommonLibSSE-NG commit")
    if named:
        check(port_commit.startswith(named.group(1)),
              f"the port builds NG {port_commit}, the kit check compiles against {named.group(1)}")
if port_commit:
    check(port_commit[:7] in (root / "README.md").read_text(), f"README.md does not name NG's commit {port_commit[:7]}")

workflows = sorted((root / ".github/workflows").glob("*.yml"))
check(len(workflows) > 0, "no workflow")
named = set()
uploaded = set()
suite_jobs = []
windows_jobs = []
release_jobs = []
uploaders = {}
cache_steps = []
for path in workflows:
    text = path.read_text()
    check("x-gha" not in text, f"{path.name}: x-gha is no binary cache of vcpkg's any more")
    workflow = yaml.safe_load(text)
    for job in workflow["jobs"].values():
        runs_on = str(job.get("runs-on", ""))
        container = job.get("container", "")
        image = container.get("image", "") if isinstance(container, dict) else str(container)
        steps = job["steps"]
        runs = [step.get("run", "") for step in steps]
        if any(re.search(r"(^|\s)\./scripts/test(\s|$)", run) for run in runs):
            suite_jobs.append(job)
            check(image == "debian:bookworm", f"{path.name}: the suite runs on {image or runs_on}, not Debian 12")
            check("TROVEHOLD_KIT" not in str(job.get("env", {})) or "shared" in text,
                  f"{path.name}: TROVEHOLD_KIT names no kit the job fetches")
            continue
        if any(step.get("uses", "").startswith("actions/download-artifact") for step in steps):
            release_jobs.append((path.name, workflow, job))
            continue
        check("windows" in runs_on, f"{path.name}: a job neither runs the suite, builds on Windows nor releases")
        windows_jobs.append(job)
        for step in steps:
            if step.get("uses", "").startswith("actions/upload-artifact"):
                uploaders[step["with"]["name"]] = next(n for n, j in workflow["jobs"].items() if j is job)
        for step in steps:
            run = step.get("run", "")
            for kind, preset in re.findall(r"cmake (--build )?--preset (\S+)", run):
                named.add(preset)
                check(preset in (build if kind else configure), f"{path.name}: unknown preset {preset}")
            for folder in re.findall(r"--install (\S+)", run):
                check(any(folder == f"build/{p}" for p in named), f"{path.name}: installs from {folder}")
            if step.get("uses", "").startswith("actions/cache"):
                cache_steps.append(step)
            if step.get("uses", "").startswith("actions/upload-artifact"):
                uploaded.add((step["with"]["name"], step["with"]["path"].rstrip("/")))
        check(any(s.get("uses", "").startswith("actions/upload-artifact") for s in steps), f"{path.name}: uploads nothing")
        # vcpkg's files cache in the folder actions/cache keeps.
        sources = "\n".join(runs) + str(job.get("env", {}))
        files = re.search(r"VCPKG_BINARY_SOURCES=clear;files,([^,\s]+),readwrite", sources)
        check(files is not None, f"{path.name}: vcpkg's binary cache is not a files cache (clear;files,<dir>,readwrite)")
        if files:
            # The folder as written there, or an environment variable set to
            # the same folder and named in the cache's path.
            folder = files.group(1)
            spellings = {folder} | {f"env.{name}" for name in re.findall(r"(\w+)=" + re.escape(folder) + r"\b", sources)}
            kept = [step["with"]["path"] for step in steps if step.get("uses", "").startswith("actions/cache")]
            check(len(kept) > 0 and all(any(sp in k for sp in spellings) for k in kept),
                  f"{path.name}: actions/cache does not keep vcpkg's cache folder {folder}")
check(len(suite_jobs) == 1, "no workflow job runs ./scripts/test")
check(len(windows_jobs) >= 1, "no workflow job builds on Windows")
check(any(s.get("uses", "").startswith("actions/cache") for s in cache_steps), "no actions/cache step")
for step in cache_steps:
    key = step["with"]["key"]
    hashed = " ".join(re.findall(r"hashFiles\(([^)]*)\)", key))
    for covered in ("vcpkg.json", "vcpkg-configuration.json", "cmake/ports"):
        check(f"'{covered}" in hashed, f"the cache key does not cover {covered}: {key}")
check({"game-msvc", "tool-msvc"} <= named, "the workflow does not build both the game-msvc and the tool-msvc presets")
check(("Trovehold", "mod") in uploaded, f"the mod's folder is not uploaded as Trovehold: {sorted(uploaded)}")
check(any(p.startswith("tool/") and n != "Trovehold" for n, p in uploaded), "the tool is not uploaded as its own artifact")

# The tool's build: the simulated game, MSVC, only the tool's vcpkg feature.
if "tool-msvc" in configure:
    values = cache("tool-msvc")
    check(values.get("TROVEHOLD_GAME_BUILD", "OFF") == "OFF", "tool-msvc builds the game's DLL")
    check(values.get("VCPKG_MANIFEST_FEATURES") == "tool", "tool-msvc: the vcpkg feature tool")
    check(values.get("VCPKG_MANIFEST_NO_DEFAULT_FEATURES") == "ON", "tool-msvc: the DLL's vcpkg features are on")
    check("vcpkg.cmake" in (field("tool-msvc", "toolchainFile") or ""), "tool-msvc: vcpkg toolchain")
for name in ("game-msvc", "game-clang-cl"):
    if name in configure:
        check("tool" not in cache(name).get("VCPKG_MANIFEST_FEATURES", ""), f"{name} asks for the tool's libraries")
readme_tool = root / "cmake/README-tool.txt"
check(readme_tool.is_file(), "cmake/README-tool.txt is missing")
if readme_tool.is_file():
    text = readme_tool.read_text()
    for command in ("registry --data", "why --data", "Plugins.txt"):
        check(command in text, f"README-tool.txt does not show {command}")
check("README-tool.txt" in (root / "cmake/Packaging.cmake").read_text(), "the tool's folder gets no README-tool.txt")

# One version, the project's: CMakeLists.txt's project() gives it; the version
# record's header, the FOMOD and the vcpkg manifest follow.
project = re.search(r"project\(\s*Trovehold\s+VERSION\s+(\d+)\.(\d+)\.(\d+)(?:\.(\d+))?", (root / "CMakeLists.txt").read_text())
check(project is not None, "CMakeLists.txt: project(Trovehold VERSION x.y.z)")
if project:
    major, minor, patch, tweak = (int(v or 0) for v in project.groups())
    version = ".".join(str(v) for v in (major, minor, patch)) + (f".{tweak}" if project.group(4) else "")
    header = (root / "src/Main/Version.h").read_text()
    record = re.search(r"kVersion\{\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\}", header)
    check(record is not None and tuple(int(v) for v in record.groups()) == (major, minor, patch, tweak),
          f"src/Main/Version.h: kVersion is {record and record.groups()}, the project's version is {version}")
    packed = re.search(r"kVersionPacked\s*=\s*(0x[0-9a-fA-F]+|\d+)", header)
    wanted = (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (patch & 0xFFF) << 4 | (tweak & 0xF)
    check(packed is not None and int(packed.group(1), 0) == wanted,
          f"src/Main/Version.h: kVersionPacked is {packed and packed.group(1)}, not {wanted:#x}")
    template = root / "cmake/Version.h.in"
    check(template.is_file() and "@PROJECT_VERSION_MAJOR@" in template.read_text(), "cmake/Version.h.in")
    if build_tree is not None:
        generated = build_tree / "generated/Main/Version.h"
        check(generated.is_file(), f"{generated} was not generated")
        if generated.is_file():
            check(generated.read_text() == header,
                  f"src/Main/Version.h differs from {generated}, which the builds use: copy it over")
    for key in ("version", "version-semver", "version-string", "version-date"):
        if key in manifest:
            check(manifest[key] == version, f"vcpkg.json: {key} {manifest[key]}, the project's version is {version}")
    check(not (root / "fomod/info.xml").exists(), "fomod/info.xml is checked in: the build writes it from info.xml.in")
    info_text = (root / "fomod/info.xml.in").read_text()
    check(info_text.count("@PROJECT_VERSION@") == 2, "fomod/info.xml.in does not take the project's version")
    info = ET.fromstring(info_text.replace("@PROJECT_VERSION@", version).encode())
    check(info.tag == "fomod" and info.findtext("Name") == "Trovehold", "fomod/info.xml.in")
    check(info.findtext("Version") == version and info.find("Version").get("MachineVersion") == version,
          "fomod/info.xml.in: Version")
    check("fomod/info.xml.in" in (root / "cmake/GameBuild.cmake").read_text(), "the game's build does not write info.xml")
# The mod's archive: what the game's build installs, what the FOMOD installs
# from it, and what the release job packs, all one layout: the game's Data folder.
MOD_LAYOUT = {
    "Trovehold.esp",
    "Scripts/TroveholdPlayer.pex",
    "Source/Scripts/TroveholdPlayer.psc",
    "SKSE/Plugins/Trovehold.dll",
    "SKSE/Plugins/Trovehold.ini",
    "fomod/info.xml",
    "fomod/ModuleConfig.xml",
}


def cmake_code(path):
    return "\n".join(line.split("#", 1)[0] for line in path.read_text().splitlines())


game_build = cmake_code(root / "cmake/GameBuild.cmake")
mod_tools = cmake_code(root / "tools/ModTools.cmake")
variables = dict(re.findall(r"set\(\s*(\w+)\s+([^\s)]+)\s*\)", mod_tools + "\n" + game_build))
check("include(tools/ModTools.cmake)" in game_build, "the game's build does not build the mod's data file and script")


def resolve(item):
    """An install() item's file name: variables expanded, targets by their DLL."""
    for _ in range(8):
        item = re.sub(r"\$\{(\w+)\}", lambda m: variables.get(m.group(1), m.group(0)), item)
    return item.rsplit("/", 1)[-1]


installed, optional = set(), set()
for kind, items, destination, rest in re.findall(
        r"install\(\s*(FILES|TARGETS)\s+(.*?)\s+(?:RUNTIME\s+)?DESTINATION\s+(\S+?)(\s+OPTIONAL)?\s*\)", game_build, re.S):
    for item in items.split():
        if kind == "TARGETS":
            name = f"{item}.dll"
        elif item.startswith("$<TARGET_PDB_FILE:"):
            name = item[len("$<TARGET_PDB_FILE:"):-1] + ".pdb"
        else:
            name = resolve(item)
        full = name if destination == "." else f"{destination}/{name}"
        (optional if rest else installed).add(full)
check(installed == MOD_LAYOUT, f"the game's install lays out {sorted(installed)}, not {sorted(MOD_LAYOUT)}")
check(variables.get("TROVEHOLD_MOD_SCRIPT_SOURCE", "").endswith("papyrus/TroveholdPlayer.psc"),
      "tools/ModTools.cmake does not compile papyrus/TroveholdPlayer.psc")

module = ET.parse(root / "fomod/ModuleConfig.xml").getroot()
check(module.findtext("moduleName") == "Trovehold", "fomod/ModuleConfig.xml: moduleName")
required = module.find("requiredInstallFiles")
entries = [] if required is None else [(e.tag, e.get("source"), e.get("destination")) for e in required]
check(len(entries) > 0, "fomod/ModuleConfig.xml installs nothing")
for tag, source, destination in entries:
    check(source == destination, f"ModuleConfig.xml puts {source} at {destination}: the archive is the Data folder")
    if tag == "file":
        check(source in installed, f"ModuleConfig.xml installs {source}, which the game's build does not lay out")
    else:
        check(any(p.startswith(source + "/") for p in installed),
              f"ModuleConfig.xml installs {source}/, which the game's build does not lay out")
for laid in sorted(installed | optional):
    if laid.startswith("fomod/"):
        continue
    check(any(laid == s if t == "file" else laid.startswith(s + "/") for t, s, _ in entries),
          f"the game's build lays out {laid}, which the FOMOD does not install")

# The release job: on a v* tag, the windows job's mod folder packed into a 7z
# archive whose root is that folder, and a GitHub release of it.
check(len(release_jobs) == 1, "no workflow job makes the release")
for name, workflow, job in release_jobs:
    triggers = workflow.get("on", workflow.get(True, {}))
    tags = (triggers.get("push") or {}).get("tags", []) if isinstance(triggers, dict) else []
    check("v*" in tags, f"{name}: the workflow does not run on v* tags")
    check("refs/tags/v" in str(job.get("if", "")), f"{name}: the release job runs on more than v* tags")
    needs = job.get("needs", [])
    needs = [needs] if isinstance(needs, str) else needs
    check(uploaders.get("Trovehold") in needs, f"{name}: the release job does not wait for the mod's folder")
    check(len(suite_jobs) == 0 or any(n for n in needs if workflow["jobs"][n] in suite_jobs),
          f"{name}: the release job does not wait for the suite")
    check((job.get("permissions") or {}).get("contents") == "write", f"{name}: the release job cannot write a release")
    steps = job["steps"]
    downloads = [s for s in steps if s.get("uses", "").startswith("actions/download-artifact")]
    check(any(s["with"].get("name") == "Trovehold" for s in downloads), f"{name}: the release takes no mod folder")
    folder = next((s["with"].get("path", ".") for s in downloads if s["with"].get("name") == "Trovehold"), None)
    pack = next((s for s in steps if "7z a -t7z" in s.get("run", "")), None)
    check(pack is not None, f"{name}: no step packs a 7z archive")
    if pack:
        check(pack.get("working-directory") == folder,
              f"{name}: the archive is not packed from inside the mod's folder ({folder}): its root would not be the Data folder")
        tested = set(re.findall(r"(?<![\w/$])((?:[\w]+/)*[\w]+\.(?:esp|pex|psc|dll|ini|xml))\b", pack["run"]))
        check(tested == MOD_LAYOUT, f"{name}: the pack step checks {sorted(tested)}, not the mod's layout")
        archive = re.search(r"7z a -t7z \"?\.\./([^\"\s]+\.7z)", pack["run"])
        check(archive is not None, f"{name}: the archive is not written beside the mod's folder")
        release = next((s.get("run", "") for s in steps if "gh release create" in s.get("run", "")), "")
        check(archive is not None and archive.group(1) in release, f"{name}: the release does not carry the 7z archive")
        check("GH_TOKEN" in str(next((s.get("env") for s in steps if "gh release create" in s.get("run", "")), {})),
              f"{name}: gh release create has no token")

# The Linux build's install: the simulated game with the mod's data file and
# compiled script beside it, and no mod's SKSE folder (its DLL is not the game's).
if build_tree is not None and cmake_command:
    with tempfile.TemporaryDirectory() as prefix:
        done = subprocess.run([cmake_command, "--install", str(build_tree), "--prefix", prefix],
                              capture_output=True, text=True)
        check(done.returncode == 0, f"cmake --install {build_tree}: {done.stderr.strip()}")
        laid = {str(p.relative_to(prefix)).replace("\\", "/") for p in Path(prefix).rglob("*") if p.is_file()}
        for wanted in ("simulated-game/mod/Trovehold.esp", "simulated-game/mod/Scripts/TroveholdPlayer.pex",
                       "simulated-game/TroveholdPlayer.psc", "simulated-game/examples/demo.toml"):
            check(wanted in laid, f"the Linux build's install lacks {wanted}")
        check(not any("/SKSE/" in f"/{p}" for p in laid), "the Linux build's install lays out an SKSE folder")

ini = (root / "dist/Trovehold.ini").read_bytes()
check(b"\r\nDumpItemList = false\r\n" in ini and ini.startswith(b";"), "dist/Trovehold.ini")

for f in failures:
    print("FAILED:", f)
print(f"release files: {len(failures)} problem(s)")
sys.exit(1 if failures else 0)
