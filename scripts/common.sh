# Shared by the scripts: installs what a fresh machine lacks.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian packages the Linux build needs.
LINUX_PACKAGES=(cmake g++ make libspdlog-dev libfmt-dev libsimpleini-dev googletest libgtest-dev libgmock-dev
    libbenchmark-dev libcli11-dev libtomlplusplus-dev zlib1g-dev liblz4-dev python3 python3-yaml)

# The browser tests of the registry page and its benchmark: headless Chromium.
BROWSER_PACKAGES=(chromium)

# And the Windows cross build, whose tests run under Wine.
WINDOWS_PACKAGES=(cmake make g++-mingw-w64-x86-64-posix wine wine64 googletest libspdlog-dev libfmt-dev
    libsimpleini-dev libcli11-dev libtomlplusplus-dev libz-mingw-w64-dev)

# The compile check of the plug-in's code against the real game-interface kit.
KIT_PACKAGES=(clang-19 g++-mingw-w64-x86-64-posix libspdlog-dev libfmt-dev libsimpleini-dev)

# Installs the Debian packages of the list that are missing, as root or
# through sudo; says so and stops when it can do neither.
ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "missing packages: ${missing[*]}; run as root, or install sudo, to have them installed" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Compiles the plug-in's own sources against the real CommonLibSSE-NG headers
# named by TROVEHOLD_KIT (the folder holding include/RE). The checker is
# TROVEHOLD_KIT_CHECK, by default the kit-check beside the kit's folder.
check_kit() {
    if [ -z "${TROVEHOLD_KIT:-}" ]; then
        echo "Kit check skipped: TROVEHOLD_KIT does not name a CommonLibSSE-NG tree."
        return 0
    fi
    local kit checker
    kit="$(cd "$TROVEHOLD_KIT" && pwd)"
    checker="${TROVEHOLD_KIT_CHECK:-$(dirname "$kit")/kit-check}"
    if [ ! -x "$checker" ] && [ ! -f "$checker" ]; then
        echo "Kit check skipped: no checker at $checker (set TROVEHOLD_KIT_CHECK)."
        return 0
    fi
    ensure_packages "${KIT_PACKAGES[@]}"
    (cd "$ROOT" && KIT="$kit" bash "$checker")
}

# Builds the Linux preset; with target names, only those (and what they need).
build_linux() {
    ensure_packages "${LINUX_PACKAGES[@]}"
    cmake --preset dev -S "$ROOT" >/dev/null
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$ROOT/build/dev" -j "$JOBS" "${targets[@]}"
}

# Cross-builds for 64-bit Windows in a fresh build/windows and runs every test
# there under Wine, in a prefix of that folder.
test_windows() {
    ensure_packages "${WINDOWS_PACKAGES[@]}"
    rm -rf "$ROOT/build/windows"
    (cd "$ROOT" && cmake --preset windows >/dev/null)
    # The prefix first, on its own: Wine takes a while to create it.
    "$ROOT/cmake/wine-run" "$ROOT/build/windows/wine" cmd /c exit
    cmake --build "$ROOT/build/windows" -j "$JOBS"
    # One Wine server for the whole run: tests that start while a server is
    # shutting down after the last one lose their connection to it.
    local wineserver prefix="$ROOT/build/windows/wine/prefix"
    wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
    WINEPREFIX="$prefix" "$wineserver" -f -p </dev/null >/dev/null 2>&1 &
    sleep 1
    local rc=0
    # A test that fails is run again, up to twice: Wine itself now and then
    # loses a process at start (its client reports a reset connection). The
    # same tests run without retries on Linux.
    (cd "$ROOT/build/windows" && ctest -j "$JOBS" --output-on-failure --repeat until-pass:3) || rc=$?
    WINEPREFIX="$prefix" "$wineserver" -k || true
    return $rc
}
