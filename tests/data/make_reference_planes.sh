#!/usr/bin/env bash
# Decodes every DV still of this folder with ffmpeg's DV decoder (Debian's
# package, run as a command-line program) and keeps the planes it gives, as
# an independent reference for the block-by-block comparison in
# tests/bitstream/independent_planes_test.cpp:
#   ffmpeg_planes/NAME.y.png    8-bit grey, 720 x H, luma
#   ffmpeg_planes/NAME.cb.png   8-bit grey, chroma Cb in its own sampling:
#                               360 x 288 (625 lines, 4:2:0) or 180 x 480
#                               (525 lines, 4:1:1); unsigned, 128 = no colour
#   ffmpeg_planes/NAME.cr.png   the same for Cr
#
# Each still is first turned back into a raw DIF frame (tools/unwrap_dvf.py),
# so the planes are those of exactly the committed file. The script checks
# that the decoder's own pixel format is the system's (no conversion took
# place), that each PNG holds the bytes decoded, and that unwrapping the
# stills that have their raw stream beside them gives that stream back.
# Re-run after make_fixtures.sh or make_photo_fixtures.sh.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
unwrap="$root/tools/unwrap_dvf.py"
out="$here/ffmpeg_planes"

script=make_reference_planes
# shellcheck source=fixture_tools.sh
. "$here/fixture_tools.sh"
needs ffmpeg ffprobe python3
make_work
mkdir -p "$out"

# cut_bytes FILE OFFSET COUNT OUTPUT
cut_bytes() {
    dd if="$1" of="$4" iflag=skip_bytes,count_bytes skip="$2" count="$3" status=none
}

# A frame of raw bytes as an 8-bit grey PNG, and the check that it reads back.
gray_png() {
    local raw=$1 width=$2 height=$3 png=$4
    ff -f rawvideo -pix_fmt gray -s "${width}x$height" -i "$raw" -pred mixed -pix_fmt gray \
        "${bitexact[@]}" "$png"
    ff -i "$png" -pix_fmt gray -f rawvideo "$work/check"
    cmp -s "$raw" "$work/check" || { echo "make_reference_planes: $png differs from $raw" >&2; exit 1; }
}

# planes NAME
planes() {
    local name=$1 dv="$work/$1.dv" yuv="$work/$1.yuv"
    python3 "$unwrap" "$here/$name.dvf" "$dv"
    local tag height pixfmt cw ch
    tag="$(head -c 11 "$here/$name.dvf" | tail -c 3)"
    if [ "$tag" = SD6 ]; then
        height=576 pixfmt=yuv420p cw=360 ch=288
    else
        height=480 pixfmt=yuv411p cw=180 ch=480
    fi
    local native
    native="$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$dv")"
    [ "$native" = "$pixfmt" ] ||
        { echo "make_reference_planes: $name decodes as $native, not $pixfmt" >&2; exit 1; }
    ff -i "$dv" -frames:v 1 -f rawvideo -pix_fmt "$pixfmt" "$yuv"

    local ybytes=$((720 * height)) cbytes=$((cw * ch))
    [ "$(stat -c %s "$yuv")" = $((ybytes + 2 * cbytes)) ] ||
        { echo "make_reference_planes: $name: unexpected decoded size" >&2; exit 1; }
    cut_bytes "$yuv" 0 "$ybytes" "$work/y"
    cut_bytes "$yuv" "$ybytes" "$cbytes" "$work/cb"
    cut_bytes "$yuv" $((ybytes + cbytes)) "$cbytes" "$work/cr"
    gray_png "$work/y" 720 "$height" "$out/$name.y.png"
    gray_png "$work/cb" "$cw" "$ch" "$out/$name.cb.png"
    gray_png "$work/cr" "$cw" "$ch" "$out/$name.cr.png"
}

for name in dv625 dv625w dv525 dv525w photo625 photo625w photo525 photo525w pan625f3; do
    planes "$name"
done

# The header blocks that unwrapping restores are the encoder's own.
for name in dv625 dv525; do
    cmp -s "$work/$name.dv" "$here/$name.dv" ||
        { echo "make_reference_planes: unwrapped $name.dvf differs from $name.dv" >&2; exit 1; }
done
cut_bytes "$here/pan625.dv" $((3 * 144000)) 144000 "$work/pan625.frame3"
cmp -s "$work/pan625.frame3" "$work/pan625f3.dv" ||
    { echo "make_reference_planes: unwrapped pan625f3.dvf is not frame 3 of pan625.dv" >&2; exit 1; }

echo "make_reference_planes: planes written to $out"
