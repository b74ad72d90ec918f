# Shared by scripts/run and scripts/test: install what is missing, configure and build.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev libgmock-dev
          libbenchmark-dev fonts-dejavu-core fonts-liberation2
          libqt6sql6-sqlite libqt6sql6-psql postgresql poppler-utils
          help2man dpkg-dev file)
# For the smoke test of the real program on a real X server.
SMOKE_PACKAGES=(xvfb xdotool xclip libx11-dev)
# For the Windows build (scripts/qt-windows, scripts/test-windows): MinGW-w64, Qt's host tools,
# what makes SQLite's source, Wine, NSIS, and the X server and tools the Wine checks drive.
WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64 qt6-base-dev-tools dpkg-dev tcl gcc make
                  xz-utils wine wine64 nsis xvfb xdotool xclip imagemagick poppler-utils
                  x11-utils python3 fonts-liberation2 fonts-dejavu-core)
# For the checks of the package and of the Windows workflow file.
CHECK_PACKAGES=(desktop-file-utils appstream man-db python3-jsonschema python3-yaml)
# Outside VXI-11 clients of the simulated meter (tests/peers), each in a network namespace of
# its own (unshare, ip).
PEER_PACKAGES=(python3 python3-pyvisa python3-pyvisa-py lxi-tools iproute2 util-linux)

# Installs the Debian packages given that dpkg does not list as installed.
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build BUILD_DIR [extra cmake arguments...]
configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}
