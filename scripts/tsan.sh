#!/usr/bin/env bash
# Builds the robustness tests with ThreadSanitizer and runs the conversions
# that share the process between threads: eight converters at once, the FIFO
# source fed by a writer thread, and the C host that converts on two threads
# through the reentrant API. Any data race fails the run.
#   scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_TSAN=ON -DZEB_WERROR=ON \
    -DZEB_BUILD_BENCH=OFF -DZEB_BUILD_CLI=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target test_robustness api_threads_test maps

# halt_on_error: the first race ends the run with a failure.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
cd build-tsan
./test_robustness --gtest_filter='ConcurrentConversions.*:HostileSources.Fifo*'
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
./api_threads_test . ../tests/data "$scratch"
echo "ThreadSanitizer: no data race in the threaded conversions."
