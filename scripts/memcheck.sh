#!/usr/bin/env bash
# Runs one conversion of each kind through the C host (cnvdv_demo, which
# calls CNVDV) under valgrind's memcheck: a 525-line and a 625-line DV still
# with adaptive de-interlace, and a DC preview of each system. Fails on any
# memory error, on any block definitely or indirectly lost, and on any block
# of the library still reachable at exit: what CNVDV keeps between calls (the
# resampler's tables) must be released when the library is unloaded.
#   scripts/memcheck.sh        (build folder: build, or $ZEB_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
ZEB_WITH_VALGRIND=1 ./scripts/install-deps.sh

build=${ZEB_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target cnvdv_demo maps

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0

# run NAME SOURCE MODE: one conversion, in the build folder where CNVDV
# finds the map files.
run() {
    local name=$1 source=$2 mode=$3
    local log="$out/$name.log"
    if ! (cd "$build" && valgrind --error-exitcode=1 --leak-check=full \
            --errors-for-leak-kinds=definite,indirect --show-leak-kinds=all \
            --num-callers=40 --log-file="$log" \
            ./cnvdv_demo "$source" "$out/$name.bmp" "$mode" >/dev/null); then
        echo "memcheck: $name: memory errors, leaks or a failed conversion"
        cat "$log"
        failed=1
        return
    fi
    # Loss records still reachable at exit whose blocks the library took.
    if awk '/are still reachable in loss record/ { inRecord = 1; text = "" }
            inRecord { text = text $0 "\n" }
            inRecord && /^==[0-9]+== *$/ {
                if (text ~ /zeb::|CNVDV|libZEB_DV16/) { printf "%s", text; found = 1 }
                inRecord = 0
            }
            END { exit found ? 0 : 1 }' "$log"; then
        echo "memcheck: $name: the library's memory is still reachable at exit"
        failed=1
        return
    fi
    echo "memcheck: $name: clean ($(grep -o 'total heap usage: .*' "$log"))"
}

run still525-adaptive-even "$root/tests/data/dv525.dvf" 2
run still625w-adaptive-odd "$root/tests/data/dv625w.dvf" 3
run preview525 "$root/fuzz/corpus/whole_file/dv525.dc" 0
run preview625 "$root/fuzz/corpus/whole_file/dv625.dc" 0
exit $failed
