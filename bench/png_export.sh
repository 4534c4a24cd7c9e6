#!/usr/bin/env bash
# PNG export of a tape on one core: CPU time per frame and bytes per frame of
# `dvstill batch --format png --jobs 1` against ffmpeg writing the same
# frames as PNG at the same size, both pinned to one core, on two 50-frame
# streams of photographs made in /dev/shm from the committed fixtures:
#   625: tests/data/pan625.dv (an interlaced pan across a photograph, 8
#        frames) repeated, 768 x 576;
#   525: the 4:3 photographic stills photo525 and meadow525, each as encoded
#        by ffmpeg and with DV's own chroma siting (tools/unwrap_dvf.py makes
#        them raw frames again), repeated, 640 x 480.
# Each figure is the best of RUNS runs (default 3) of user + system time
# (/usr/bin/time), the tool's start included; the output folders are emptied
# before each run.
#
#   bench/png_export.sh [BUILD_DIR] [RUNS] [CORE]      (default: build, 3, 14)
#
# Prints a Markdown table with the ratios against the targets (at most half
# of ffmpeg's CPU time, files no larger).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-3}"
core="${3:-14}"
dvstill="$build/dvstill"
[ -x "$dvstill" ] || { echo "png_export: build dvstill first ($dvstill)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "png_export: ffmpeg is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "png_export: /usr/bin/time is needed (apt-get install time)" >&2; exit 1; }

base=/dev/shm
[ -d "$base" ] || base="${TMPDIR:-/tmp}"
work="$(mktemp -d "$base/zeb_png_export.XXXXXX")"
trap 'rm -rf "$work"' EXIT

frames=50
# stream_of OUTPUT FRAME_BYTES INPUT...: the inputs in turn, cut to $frames frames.
stream_of() {
    local out=$1 bytes=$2
    shift 2
    : >"$out"
    while [ "$(stat -c %s "$out")" -lt $((frames * bytes)) ]; do cat "$@" >>"$out"; done
    truncate -s $((frames * bytes)) "$out"
}
stream_of "$work/t625.dv" 144000 "$root/tests/data/pan625.dv"
stills=()
for still in photo525 meadow525 photo525.sited meadow525.sited; do
    python3 "$root/tools/unwrap_dvf.py" "$root/tests/data/$still.dvf" "$work/$still.dv"
    stills+=("$work/$still.dv")
done
stream_of "$work/t525.dv" 120000 "${stills[@]}"

# CPU seconds (user + system) of the best of $runs runs of a command that
# writes its pictures into $work/out.
best_cpu() {
    local best="" seconds
    for _ in $(seq "$runs"); do
        rm -rf "$work/out"
        mkdir "$work/out"
        /usr/bin/time -f "%U %S" -o "$work/time" taskset -c "$core" "$@"
        seconds=$(awk '{ print $1 + $2 }' "$work/time")
        if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc -l)" = 1 ]; then
            best=$seconds
        fi
    done
    local count
    count=$(find "$work/out" -type f -name '*.png' | wc -l)
    [ "$count" = "$frames" ] || { echo "png_export: $count pictures, not $frames" >&2; exit 1; }
    echo "$best $(du -cb "$work"/out/*.png | tail -1 | cut -f1)"
}

echo "PNG export, $frames frames, one core ($core), best of $runs runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| tape | dvstill ms/frame | ffmpeg ms/frame | CPU ratio (<= 0.5) | dvstill KB/frame | ffmpeg KB/frame | size ratio (<= 1.0) |"
echo "|---|---|---|---|---|---|---|"
for system in 625 525; do
    size=768:576
    [ "$system" = 525 ] && size=640:480
    read -r ours ours_bytes < <(best_cpu "$dvstill" batch "$work/t$system.dv" --output-dir "$work/out" \
        --format png --jobs 1 --quiet)
    read -r peer peer_bytes < <(best_cpu ffmpeg -nostdin -loglevel error -threads 1 \
        -i "$work/t$system.dv" -filter_threads 1 -vf "scale=$size" -threads 1 "$work/out/out_%04d.png")
    ratio=$(echo "$ours / $peer" | bc -l)
    bytes=$(echo "$ours_bytes / $peer_bytes" | bc -l)
    printf '| %s (%s) | %.1f | %.1f | %.2f %s | %.0f | %.0f | %.2f %s |\n' "$system" "${size/:/ x }" \
        "$(echo "1000 * $ours / $frames" | bc -l)" "$(echo "1000 * $peer / $frames" | bc -l)" \
        "$ratio" "$([ "$(echo "$ratio <= 0.5" | bc -l)" = 1 ] && echo met || echo "not met")" \
        "$(echo "$ours_bytes / $frames / 1000" | bc -l)" "$(echo "$peer_bytes / $frames / 1000" | bc -l)" \
        "$bytes" "$([ "$(echo "$bytes <= 1.0" | bc -l)" = 1 ] && echo met || echo "not met")"
done
