#!/usr/bin/env bash
# Builds the Debian package with CPack (prefix /usr), installs it with dpkg,
# and runs what it installed from a folder without map files: dvstill on a
# raw stream and on a DvfFile, and a C host built with the installed
# pkg-config file. Their pictures must equal the build tree's. The package
# is removed again at the end (also when a step fails). Where rpmbuild is
# there, the RPM is built too and its requirements checked. Needs root (or
# sudo) for dpkg; skipped on a system without dpkg.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if ! command -v dpkg >/dev/null; then
    echo "check-package: no dpkg on this system; skipped"
    exit 0
fi
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

work=$(mktemp -d)
installed=0
cleanup() {
    if [ "$installed" = 1 ]; then
        $sudo dpkg --purge zeb-dv16 >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "check-package: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

if dpkg-query -W -f='${Status}' zeb-dv16 2>/dev/null | grep -q "install ok installed"; then
    echo "check-package: zeb-dv16 is installed on this system already; remove it first" >&2
    exit 1
fi

build="$work/build"
# cpack_quietly GENERATOR: its log is shown only when it fails.
cpack_quietly() {
    if ! (cd "$build" && cpack -G "$1" >"$work/cpack.log" 2>&1); then
        cat "$work/cpack.log" >&2
        return 1
    fi
}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DZEB_WERROR=ON \
    -DZEB_BUILD_TESTS=OFF -DZEB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${ZEB_JOBS:-$(nproc)}" >/dev/null
cpack_quietly DEB
deb=$(echo "$build"/zeb-dv16_*.deb)
test -f "$deb"
dpkg-deb -f "$deb" Depends | grep -q libavformat
# The font of --burn-in comes with the package's dependencies.
dpkg-deb -f "$deb" Depends | grep -q fonts-dejavu-core

$sudo dpkg -i "$deb" >/dev/null
installed=1
test -x /usr/bin/dvstill
test -f /usr/share/ZEB_DV16/DV_PAL.map && test -f /usr/share/ZEB_DV16/DV_NTSC.map

# The pictures of the build tree's tool (maps beside it) are the reference.
run="$work/run"
mkdir -p "$run"
raw="$root/tests/data/pan625.dv"
dvf="$root/examples/sample525.dvf"
"$build/dvstill" convert "$raw" "$work/raw-ref.png" --frame 1 >/dev/null
"$build/dvstill" convert "$raw" "$work/burnt-ref.jpg" --burn-in '{timecode}' >/dev/null
"$build/dvstill" convert "$dvf" "$work/dvf-ref.bmp" >/dev/null
# The library's own picture, which the C host makes.
"$build/dvstill" convert "$dvf" "$work/dvf-exact.bmp" --quality exact >/dev/null
(
    cd "$run"
    env -u ZEB_DV16_MAPS /usr/bin/dvstill convert "$raw" raw.png --frame 1 >/dev/null
    env -u ZEB_DV16_MAPS /usr/bin/dvstill convert "$dvf" dvf.bmp >/dev/null
    env -u ZEB_DV16_MAPS /usr/bin/dvstill convert "$raw" burnt.jpg --burn-in '{timecode}' >/dev/null
    env -u ZEB_DV16_MAPS /usr/bin/dvstill info "$raw" >/dev/null
)
cmp "$work/raw-ref.png" "$run/raw.png"
cmp "$work/dvf-ref.bmp" "$run/dvf.bmp"
cmp "$work/burnt-ref.jpg" "$run/burnt.jpg"

# A C host against the installed library, through the system's pkg-config.
datadir=$(pkg-config --variable=datadir ZEB_DV16)
test "$(realpath "$datadir")" = /usr/share/ZEB_DV16
# shellcheck disable=SC2046 # pkg-config's answer is a list of words
cc -std=c11 -Wall -Werror -DHOST_MAP_FOLDER="\"$datadir\"" tests/install/host.c -o "$work/host" \
    $(pkg-config --cflags --libs ZEB_DV16)
(cd "$run" && "$work/host" "$dvf" host.bmp >/dev/null)
cmp "$work/dvf-exact.bmp" "$run/host.bmp"
echo "check-package: $(basename "$deb") installs; dvstill (raw stream, DvfFile, burnt-in" \
    "text) and a pkg-config host run from it"

if command -v rpmbuild >/dev/null; then
    cpack_quietly RPM
    rpm=$(echo "$build"/zeb-dv16-*.rpm)
    rpm -qpR "$rpm" | grep -q '^libavformat\.so\.'
    rpm -qpR "$rpm" | grep -q '^dejavu-sans-fonts'
    rpm -qpl "$rpm" | grep -q '/share/ZEB_DV16/DV_PAL.map$'
    echo "check-package: $(basename "$rpm") built, requires libavformat, holds the maps"
fi
