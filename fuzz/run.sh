#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time (seconds,
# default 25: about 6 minutes for all of them) on a copy of its committed
# seed corpus. A finding fails the run and leaves its input in
# build-fuzz/artifacts/. fuzz/long.sh runs them for hours.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
source fuzz/targets.sh
fuzz_build

mkdir -p build-fuzz/artifacts
for target in "${fuzz_targets[@]}"; do
    work="build-fuzz/corpus-$target"
    mkdir -p "$work"
    echo "== fuzz_$target for ${seconds}s"
    # shellcheck disable=SC2046
    ./build-fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        $(fuzz_options "$target") -artifact_prefix=build-fuzz/artifacts/$target- \
        -print_final_stats=1 "$work" "fuzz/corpus/$target" 2>&1 | tail -n 25
done
