#!/usr/bin/env bash
# Makes the DV fixtures in this folder and the sample stills in examples/.
#
# Needs ffmpeg (Debian's package; used only as a command-line encoder of
# synthetic test patterns) and python3. Re-runnable: every output is made
# again from scratch, and the encoder runs in bit-exact mode so the same
# ffmpeg build gives the same bytes.
#
# For each line system the first frame of the testsrc2 pattern is made once
# as RGB24 at the coded size (720 x 576 or 720 x 480), converted once to
# studio-range BT.601 YCbCr with the system's chroma layout (4:2:0 for 625
# lines, 4:1:1 for 525), and that exact YCbCr frame is what the DV encoder
# receives, for both aspect ratios. So the references describe exactly the
# encoded picture:
#   dv625.rgb.png, dv525.rgb.png   the RGB24 pattern, 720 x H
#   dv625.y.png,   dv525.y.png     8-bit grey: the Y plane fed to the encoder
#   dv625.dv,      dv525.dv        the raw one-frame DIF streams (4:3)
#   dv625.dvf,     dv525.dvf       DV stills wrapped from them (4:3)
#   dv625w.dvf,    dv525w.dvf      the same picture encoded as 16:9
#   moving525.dv                   4 frames of moving testsrc2, 525 lines
#   ../../examples/sample625.dvf, sample525.dvf   copies of dv625/dv525.dvf
#
# The 16:9 stills carry the VAUX source-control pack (0x61) with bit 1 of
# its byte 2 set; the 4:3 ones carry it clear. The script checks both, and
# checks that each Y reference equals the Y plane that was encoded.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
wrap="$root/tools/wrap_dvf.py"
examples="$root/examples"

script=make_fixtures
# shellcheck source=fixture_tools.sh
. "$here/fixture_tools.sh"
needs ffmpeg python3
make_work

# make_system LINES HEIGHT RATE PIX_FMT
make_system() {
    local lines=$1 height=$2 rate=$3 pixfmt=$4
    local size="720x$height" name="dv$lines"
    local rgb="$work/$name.rgb" yuv="$work/$name.yuv"

    # Frame 0 of the pattern, as RGB24.
    ff -f lavfi -i "testsrc2=size=$size:rate=$rate" -frames:v 1 -pix_fmt rgb24 -f rawvideo "$rgb"
    # The one YCbCr frame that both encodings receive.
    ff -f rawvideo -pix_fmt rgb24 -s "$size" -r "$rate" -i "$rgb" \
        -vf "scale=out_color_matrix=bt601:out_range=tv,format=$pixfmt" \
        -pix_fmt "$pixfmt" -f rawvideo "$yuv"

    ff -f rawvideo -pix_fmt rgb24 -s "$size" -i "$rgb" -pix_fmt rgb24 "${bitexact[@]}" "$here/$name.rgb.png"
    ff -f rawvideo -pix_fmt "$pixfmt" -s "$size" -i "$yuv" -vf extractplanes=y -pix_fmt gray \
        "${bitexact[@]}" "$here/$name.y.png"

    ff -f rawvideo -pix_fmt "$pixfmt" -s "$size" -r "$rate" -i "$yuv" -pix_fmt "$pixfmt" \
        -c:v dvvideo -aspect 4:3 "${bitexact[@]}" -f dv "$here/$name.dv"
    ff -f rawvideo -pix_fmt "$pixfmt" -s "$size" -r "$rate" -i "$yuv" -pix_fmt "$pixfmt" \
        -c:v dvvideo -aspect 16:9 "${bitexact[@]}" -f dv "$work/${name}w.dv"

    python3 "$wrap" "$here/$name.dv" "$here/$name.dvf"
    python3 "$wrap" "$work/${name}w.dv" "$here/${name}w.dvf"

    # The Y reference must hold exactly the Y plane that was encoded.
    ff -i "$here/$name.y.png" -pix_fmt gray -f rawvideo "$work/$name.y.check"
    head -c $((720 * height)) "$yuv" | cmp -s - "$work/$name.y.check" ||
        { echo "make_fixtures: $name.y.png differs from the encoded Y plane" >&2; exit 1; }
    ff -i "$here/$name.rgb.png" -pix_fmt rgb24 -f rawvideo "$work/$name.rgb.check"
    cmp -s "$rgb" "$work/$name.rgb.check" ||
        { echo "make_fixtures: $name.rgb.png differs from the RGB pattern" >&2; exit 1; }
}

make_system 625 576 25 yuv420p
make_system 525 480 30000/1001 yuv411p

# A short multi-frame stream: the pattern moves from frame to frame.
ff -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" -frames:v 4 -pix_fmt yuv411p \
    -c:v dvvideo "${bitexact[@]}" -f dv "$here/moving525.dv"

mkdir -p "$examples"
cp "$here/dv625.dvf" "$examples/sample625.dvf"
cp "$here/dv525.dvf" "$examples/sample525.dvf"

# Sizes, headers and the 16:9 flag of the VAUX source-control pack.
python3 - "$here" <<'PY'
import os, sys
here = sys.argv[1]

sys.path.insert(0, os.path.join(here, "..", "..", "tools"))
from wrap_dvf import is_wide as wide

for name, size, tag, want_wide in [
    ("dv625.dvf", 143072, b"SD6", False), ("dv625w.dvf", 143072, b"SD6", True),
    ("dv525.dvf", 119232, b"SD5", False), ("dv525w.dvf", 119232, b"SD5", True),
]:
    data = open(os.path.join(here, name), "rb").read()
    assert len(data) == size, f"{name}: {len(data)} bytes"
    assert data[:3] == b"DVF" and data[4:8] == b"1.00" and data[8:11] == tag, f"{name}: header"
    assert wide(data) == want_wide, f"{name}: 16:9 flag is {wide(data)}"
size = os.path.getsize(os.path.join(here, "moving525.dv"))
assert size == 4 * 120000, f"moving525.dv: {size} bytes"
PY

echo "make_fixtures: fixtures written to $here and $examples"
