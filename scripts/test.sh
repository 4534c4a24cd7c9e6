#!/usr/bin/env bash
# Builds the project with -Werror and runs the whole test suite, then builds
# it again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# suite there too. Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=${ZEB_JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_SANITIZE=ON -DZEB_BUILD_BENCH=OFF \
    -DZEB_WERROR=ON
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
echo "All tests passed (plain and sanitizer builds)."
