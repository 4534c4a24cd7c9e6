#!/usr/bin/env bash
# Installs the project into a temporary prefix, builds a small C host against
# it with pkg-config (shared and static) and with CMake's find_package, and
# runs each build on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DZEB_BUILD_TESTS=OFF -DZEB_BUILD_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null
cmake --install "$work/build" >/dev/null

libdir=$(find "$prefix" -name 'libZEB_DV16.so' -printf '%h\n' | head -n 1)
datadir="$prefix/share/ZEB_DV16"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
test -f "$datadir/DV_NTSC.map" && test -f "$datadir/DV_PAL.map"

cc tests/install/host.c -o "$work/host-shared" $(pkg-config --cflags --libs ZEB_DV16)
cc tests/install/host.c -o "$work/host-static" $(pkg-config --cflags ZEB_DV16) \
    "$libdir/libZEB_DV16.a" $(pkg-config --static --libs-only-l ZEB_DV16 | sed 's/-lZEB_DV16//')
cmake -S tests/install -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host-cmake" >/dev/null

# CNVDV finds the map files in the current directory.
cd "$datadir"
for host in "$work/host-shared" "$work/host-static" "$work/host-cmake/host"; do
    LD_LIBRARY_PATH="$libdir" "$host" "$root/examples/sample625.dvf" "$work/out.bmp"
    test "$(stat -c %s "$work/out.bmp")" = 1327158
    rm -f "$work/out.bmp"
done
echo "installed library builds and runs with pkg-config (shared, static) and CMake"
