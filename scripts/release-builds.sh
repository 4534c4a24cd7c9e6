#!/usr/bin/env bash
# Builds the library, the tool and the tests in Release (-O3) with -Werror,
# once with GCC and once with clang, and runs the tests of each build: -O3
# inlines deeper than RelWithDebInfo and raises warnings (and can expose
# faults) that the other builds do not. Benchmarks are left out to keep the
# check cheap.
#   scripts/release-builds.sh        (build folders: build-release-gcc, build-release-clang)
set -euo pipefail
cd "$(dirname "$0")/.."
ZEB_WITH_CLANG=1 ./scripts/install-deps.sh

jobs=$(nproc)
for compiler in gcc clang; do
    case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    esac
    build=build-release-$compiler
    CC=$cc CXX=$cxx cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEB_WERROR=ON \
        -DZEB_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j"$jobs"
    ctest --test-dir "$build" --output-on-failure -j"$jobs"
    echo "Release build with $compiler: built with -Werror, all tests passed."
done
