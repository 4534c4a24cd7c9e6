#!/usr/bin/env bash
# Installs the project with `cmake --install --prefix` into a temporary
# folder, builds the C host of tests/install against the installed tree with
# pkg-config (shared and static) and with CMake's find_package, and runs each
# build on the bundled sample with the installed map files. The tree is then
# moved elsewhere and the hosts built and run again: the pkg-config file and
# the CMake package must not name the folder they were installed to. The
# installed dvstill converts a raw stream and a DvfFile without being told
# where the maps are, installed and moved: it finds them from its own place.
# The build is configured for a prefix that never exists, so that only the
# tool's own place can lead it to the maps. Done for a one-level libdir (lib)
# and a multiarch one (lib/<triplet>).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sample="$root/examples/sample625.dvf"
sample_bmp_size=1327158
raw="$root/tests/data/pan625.dv"

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DZEB_WERROR=ON -DZEB_BUILD_TESTS=OFF \
    -DZEB_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$work/configured-prefix" >/dev/null
cmake --build "$work/build" -j"${ZEB_JOBS:-$(nproc)}" >/dev/null
# The build tree's tool (maps beside it) gives the pictures to compare with.
"$work/build/dvstill" convert "$raw" "$work/raw-ref.png" --frame 2 >/dev/null
"$work/build/dvstill" convert "$sample" "$work/dvf-ref.bmp" >/dev/null

# hosts PREFIX LIBDIR NAME: builds the host three ways against the tree at
# PREFIX and runs each build; the pictures must be the sample's, all equal.
hosts() {
    local prefix=$1 libdir=$2 name=$3
    local out="$work/$name"
    mkdir -p "$out"
    export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    local datadir
    datadir=$(pkg-config --variable=datadir ZEB_DV16)
    test -f "$datadir/DV_NTSC.map" && test -f "$datadir/DV_PAL.map"

    # shellcheck disable=SC2046 # pkg-config's answer is a list of words
    cc -std=c11 -pedantic -Wall -Werror -DHOST_MAP_FOLDER="\"$datadir\"" tests/install/host.c \
        -o "$out/host-shared" $(pkg-config --cflags --libs ZEB_DV16)
    # shellcheck disable=SC2046
    cc -std=c11 -pedantic -Wall -Werror -DHOST_MAP_FOLDER="\"$datadir\"" tests/install/host.c \
        -o "$out/host-static" $(pkg-config --cflags ZEB_DV16) "$prefix/$libdir/libZEB_DV16.a" \
        $(pkg-config --static --libs-only-l ZEB_DV16 | sed 's/-lZEB_DV16//')
    cmake -S tests/install -B "$out/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_FLAGS="-Wall -Werror" >/dev/null
    cmake --build "$out/host-cmake" >/dev/null

    # Run from a folder without map files: each host finds them where the
    # installed tree says they are.
    mkdir -p "$out/run"
    for host in "$out/host-shared" "$out/host-static" "$out/host-cmake/host"; do
        (cd "$out/run" && LD_LIBRARY_PATH="$prefix/$libdir" "$host" "$sample" "$out/out.bmp" >/dev/null)
        test "$(stat -c %s "$out/out.bmp")" = "$sample_bmp_size"
        if [ -f "$out/first.bmp" ]; then
            cmp "$out/first.bmp" "$out/out.bmp"
            rm -f "$out/out.bmp"
        else
            mv "$out/out.bmp" "$out/first.bmp"
        fi
    done
    # dvstill, from the same folder, without --maps or ZEB_DV16_MAPS.
    (
        cd "$out/run"
        env -u ZEB_DV16_MAPS "$prefix/bin/dvstill" convert "$raw" raw.png --frame 2 >/dev/null
        env -u ZEB_DV16_MAPS "$prefix/bin/dvstill" convert "$sample" dvf.bmp >/dev/null
    )
    cmp "$work/raw-ref.png" "$out/run/raw.png"
    cmp "$work/dvf-ref.bmp" "$out/run/dvf.bmp"
    unset PKG_CONFIG_PATH
}

for libdir in lib "lib/$(cc -dumpmachine)"; do
    cmake -S . -B "$work/build" -DCMAKE_INSTALL_LIBDIR="$libdir" >/dev/null
    cmake --build "$work/build" -j"${ZEB_JOBS:-$(nproc)}" >/dev/null
    layout=${libdir//\//-}
    prefix="$work/$layout/prefix"
    cmake --install "$work/build" --prefix "$prefix" >/dev/null
    test -f "$prefix/$libdir/libZEB_DV16.so" && test -f "$prefix/$libdir/pkgconfig/ZEB_DV16.pc"

    if grep -rlF "$prefix" "$prefix/$libdir/pkgconfig" "$prefix/$libdir/cmake"; then
        echo "check-install: the files above name the install folder $prefix" >&2
        exit 1
    fi
    hosts "$prefix" "$libdir" "$layout-installed"

    moved="$work/$layout/moved/elsewhere"
    mkdir -p "$(dirname "$moved")"
    mv "$prefix" "$moved"
    hosts "$moved" "$libdir" "$layout-moved"
    echo "check-install: libdir $libdir: pkg-config (shared, static) and CMake hosts and" \
        "dvstill run, installed and moved"
done
echo "installed library builds and runs with pkg-config (shared, static) and CMake, and" \
    "relocates; so does the installed dvstill"
