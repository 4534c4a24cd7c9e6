#!/usr/bin/env bash
# Makes the DV fixtures of the high-fidelity path in this folder: photographic
# stills from a second encoder, more photographs, and two chroma test
# patterns. Needs ffmpeg (Debian's package, as a command-line encoder and
# scaler only), python3 and the photographs of Debian's mate-backgrounds
# package (apt-get install mate-backgrounds):
#   nature/Dune.jpg, nature/LadyBird.jpg   (as make_photo_fixtures.sh)
#   nature/Garden.jpg       (2560 x 1600: a red flower on green and orange)
#   nature/GreenMeadow.jpg  (1280 x 1024: blades of grass)
#
# Every photographic still starts as make_photo_fixtures.sh has it: the
# photograph cropped about its centre to the picture's shape and scaled once
# to RGB24 at the coded size. Then two encoders:
#   ffmpeg: ffmpeg's conversion to studio-range BT.601 4:2:0 / 4:1:1 (its
#           chroma samples centred on the luma samples they cover), then its
#           DV encoder. The photo*.dvf stills of make_photo_fixtures.sh are
#           these (the script checks that it makes them again byte for
#           byte); garden625.dvf, garden525w.dvf, meadow625w.dvf,
#           meadow525.dvf are new.
#   sited:  ffmpeg's conversion to 16-bit 4:4:4, then tools/dv_chroma_subsample.py
#           (chroma Lanczos-filtered onto DV's own sample positions: 525
#           lines co-sited with every fourth luma sample; 625 lines with
#           every second, Cr and Cb on alternate lines of each field), then
#           the same DV encoder: NAME.sited.dvf for every photographic still.
# The square-pixel originals of the new photographs: garden625.ref.png
# (768 x 576), garden525w.ref.png (852 x 480), meadow625w.ref.png
# (1024 x 576), meadow525.ref.png (640 x 480).
#
# Chroma test patterns, flat grey luma, both chroma planes written sample by
# sample (siting625.dvf with 2-4-8 blocks allowed, siting525.dvf):
#   625: Cr(r, k) = 128 + 40 (-1)^r + round((k - 180) / 6)
#        Cb(r, k) = 128 + 30 (-1)^(r >> 1) + round((r - 144) / 6)
#   525: Cr(r, k) = 128 + 20 (-1)^r + round((k - 90) / 2)
#        Cb(r, k) = 128 + 25 (-1)^k + round((r - 240) / 6)
# (r the row, k the column of the chroma plane), so that a decoder shows
# which coded rows and columns carry which chroma.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
wrap="$root/tools/wrap_dvf.py"
subsample="$root/tools/dv_chroma_subsample.py"

script=make_sited_fixtures
# shellcheck source=fixture_tools.sh
. "$here/fixture_tools.sh"
needs ffmpeg python3
needs_photos Dune LadyBird Garden GreenMeadow
make_work

# encode NAME LINES ASPECT_W ASPECT_H PIXFMT YUV: one DV still from raw planes.
encode() {
    local name=$1 lines=$2 aw=$3 ah=$4 pixfmt=$5 yuv=$6 flags=${7:-+bitexact}
    local height=576 rate=25
    [ "$lines" = 525 ] && height=480 rate=30000/1001
    ff -f rawvideo -pix_fmt "$pixfmt" -s "720x$height" -r "$rate" -i "$yuv" -pix_fmt "$pixfmt" \
        -c:v dvvideo -aspect "$aw:$ah" -fflags +bitexact -flags "$flags" -f dv "$work/$name.dv"
    python3 "$wrap" "$work/$name.dv" "$here/$name.dvf"
}

# make_stills NAME PHOTO LINES ASPECT_W ASPECT_H OUTPUT_WIDTH NEW
make_stills() {
    local name=$1 photo=$2 lines=$3 aw=$4 ah=$5 outw=$6 new=$7
    local height=576 rate=25 pixfmt=yuv420p
    [ "$lines" = 525 ] && height=480 rate=30000/1001 pixfmt=yuv411p
    local size="720x$height" rgb="$work/$name.rgb"
    photo_in "$photo" -vf "$(crop_to "$aw" "$ah"),scale=720:$height:flags=lanczos,format=rgb24" \
        -frames:v 1 -f rawvideo "$rgb"
    # The ffmpeg encoder.
    ff -f rawvideo -pix_fmt rgb24 -s "$size" -r "$rate" -i "$rgb" \
        -vf "scale=out_color_matrix=bt601:out_range=tv,format=$pixfmt" \
        -pix_fmt "$pixfmt" -f rawvideo "$work/$name.yuv"
    if [ "$new" = new ]; then
        encode "$name" "$lines" "$aw" "$ah" "$pixfmt" "$work/$name.yuv"
        photo_in "$photo" -vf "$(crop_to "$aw" "$ah"),scale=$outw:$height:flags=lanczos,format=rgb24" \
            -frames:v 1 -pix_fmt rgb24 -pred mixed "${bitexact[@]}" "$here/$name.ref.png"
    else
        cp "$here/$name.dvf" "$work/$name.committed.dvf"
        encode "$name" "$lines" "$aw" "$ah" "$pixfmt" "$work/$name.yuv"
        cmp -s "$here/$name.dvf" "$work/$name.committed.dvf" ||
            { echo "make_sited_fixtures: $name.dvf does not come out as committed" >&2; exit 1; }
    fi
    # The DV-sited encoder.
    ff -f rawvideo -pix_fmt rgb24 -s "$size" -r "$rate" -i "$rgb" \
        -vf "scale=out_color_matrix=bt601:out_range=tv,format=yuv444p16le" \
        -pix_fmt yuv444p16le -f rawvideo "$work/$name.444"
    python3 "$subsample" "$lines" "$work/$name.444" "$work/$name.sited.yuv"
    encode "$name.sited" "$lines" "$aw" "$ah" "$pixfmt" "$work/$name.sited.yuv"
}

make_stills photo625 "$photos/Dune.jpg" 625 4 3 768 old
make_stills photo625w "$photos/LadyBird.jpg" 625 16 9 1024 old
make_stills photo525 "$photos/LadyBird.jpg" 525 4 3 640 old
make_stills photo525w "$photos/Dune.jpg" 525 16 9 852 old
make_stills garden625 "$photos/Garden.jpg" 625 4 3 768 new
make_stills garden525w "$photos/Garden.jpg" 525 16 9 852 new
make_stills meadow625w "$photos/GreenMeadow.jpg" 625 16 9 1024 new
make_stills meadow525 "$photos/GreenMeadow.jpg" 525 4 3 640 new

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]

def frame(lines):
    width, height = 720, (576 if lines == 625 else 480)
    cw, ch = (360, 288) if lines == 625 else (180, 480)
    out = bytearray([128]) * (width * height)
    def sample(v):
        return max(16, min(240, int(v)))
    if lines == 625:
        cr = [sample(128 + 40 * (-1) ** r + round((k - 180) / 6)) for r in range(ch) for k in range(cw)]
        cb = [sample(128 + 30 * (-1) ** (r >> 1) + round((r - 144) / 6)) for r in range(ch) for k in range(cw)]
    else:
        cr = [sample(128 + 20 * (-1) ** r + round((k - 90) / 2)) for r in range(ch) for k in range(cw)]
        cb = [sample(128 + 25 * (-1) ** k + round((r - 240) / 6)) for r in range(ch) for k in range(cw)]
    return bytes(out) + bytes(cb) + bytes(cr)

open(f"{work}/siting625.yuv", "wb").write(frame(625))
open(f"{work}/siting525.yuv", "wb").write(frame(525))
PY
encode siting625 625 4 3 yuv420p "$work/siting625.yuv" +ildct+bitexact
encode siting525 525 4 3 yuv411p "$work/siting525.yuv"

echo "make_sited_fixtures: fixtures written to $here"
