#!/usr/bin/env bash
# Frames per second of `dvstill batch` to BMP and to PNG at 1, 2, 4 and 8
# threads, on a 50-frame 625-line stream in /dev/shm (tests/data/pan625.dv,
# 8 interlaced frames of a photograph, repeated and cut to 50 frames), the
# pictures written there too. Each figure is the best of RUNS runs (default
# 3), timed around the whole command; the output folder is emptied before
# each run. CPUS, a taskset list ("7-14"), keeps every run on those cores,
# out of the way of other work on a shared machine.
#
#   bench/batch_scaling.sh [BUILD_DIR] [RUNS] [CPUS]     (default: build, 3, any)
#
# Prints a Markdown table: threads, frames/s for BMP and PNG, and each
# against one thread; then the load average before and after.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-3}"
cpus="${3:-}"
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
dvstill="$build/dvstill"
[ -x "$dvstill" ] || { echo "batch_scaling: build dvstill first ($dvstill)" >&2; exit 1; }

base=/dev/shm
[ -d "$base" ] || base="${TMPDIR:-/tmp}"
work="$(mktemp -d "$base/zeb_batch.XXXXXX")"
trap 'rm -rf "$work"' EXIT

frames=50
frame_bytes=144000
stream="$work/pan625x50.dv"
for _ in $(seq 7); do cat "$root/tests/data/pan625.dv"; done >"$stream"
truncate -s $((frames * frame_bytes)) "$stream"
[ "$(stat -c %s "$stream")" = $((frames * frame_bytes)) ] || { echo "batch_scaling: short stream" >&2; exit 1; }

# Seconds of the best of $runs runs of one batch.
best_seconds() {
    local format=$1 jobs=$2 best="" start end seconds
    for _ in $(seq "$runs"); do
        rm -rf "$work/out"
        mkdir "$work/out"
        start=$(date +%s.%N)
        "${pin[@]}" "$dvstill" batch "$stream" --output-dir "$work/out" --jobs "$jobs" --format "$format" --quiet
        end=$(date +%s.%N)
        local count
        count=$(find "$work/out" -type f -name "*.$format" | wc -l)
        [ "$count" = "$frames" ] || { echo "batch_scaling: $count pictures, not $frames" >&2; exit 1; }
        seconds=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc -l)" = 1 ]; then
            best=$seconds
        fi
    done
    echo "$best"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "dvstill batch, $frames frames of pan625 (625 lines, 768 x 576), best of $runs runs, $(nproc) cores${cpus:+, on cores $cpus}"
echo
echo "| threads | BMP frames/s | × 1 thread | PNG frames/s | × 1 thread |"
echo "|---|---|---|---|---|"
bmp1="" png1=""
for jobs in 1 2 4 8; do
    bmp=$(echo "$frames / $(best_seconds bmp "$jobs")" | bc -l)
    png=$(echo "$frames / $(best_seconds png "$jobs")" | bc -l)
    [ -z "$bmp1" ] && bmp1=$bmp && png1=$png
    printf '| %d | %.0f | %.2f | %.0f | %.2f |\n' "$jobs" "$bmp" "$(echo "$bmp / $bmp1" | bc -l)" \
        "$png" "$(echo "$png / $png1" | bc -l)"
done
echo
echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
