# Shared by the scripts: installs what a fresh machine lacks.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian packages the Linux build needs.
LINUX_PACKAGES=(cmake g++ make libspdlog-dev libfmt-dev libsimpleini-dev googletest libgtest-dev libgmock-dev
    libbenchmark-dev libcli11-dev libtomlplusplus-dev)

# And the Windows cross build, whose tests run under Wine.
WINDOWS_PACKAGES=(cmake make g++-mingw-w64-x86-64-posix wine wine64 googletest libspdlog-dev libfmt-dev
    libsimpleini-dev libcli11-dev libtomlplusplus-dev)

ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

build_linux() {
    ensure_packages "${LINUX_PACKAGES[@]}"
    cmake --preset dev -S "$ROOT" >/dev/null
    cmake --build "$ROOT/build/dev" -j "$JOBS"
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
