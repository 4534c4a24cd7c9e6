#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time (seconds,
# default 60) on a copy of its committed seed corpus. A finding fails the
# run and leaves its input in build-fuzz/artifacts/.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
ZEB_WITH_FUZZ=1 ./scripts/install-deps.sh

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_WERROR=ON \
    -DZEB_FUZZ=ON -DZEB_BUILD_TESTS=OFF -DZEB_BUILD_BENCH=OFF -DZEB_BUILD_CLI=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_whole_file fuzz_segment fuzz_map_file fuzz_packs fuzz_container fuzz_shots fuzz_raw_stream maps

mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in whole_file segment map_file packs container shots raw_stream; do
    work="build-fuzz/corpus-$target"
    mkdir -p "$work"
    dict=fuzz/dv.dict
    [ -f "fuzz/$target.dict" ] && dict="fuzz/$target.dict"
    echo "== fuzz_$target for ${seconds}s"
    ./build-fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict="$dict" -artifact_prefix=build-fuzz/artifacts/$target- \
        -print_final_stats=1 "$work" "fuzz/corpus/$target" 2>&1 | tail -n 25
done
