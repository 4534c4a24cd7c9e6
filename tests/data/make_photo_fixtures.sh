#!/usr/bin/env bash
# Makes the photographic DV fixtures in this folder from two photographs of
# Debian's mate-backgrounds package (apt-get install mate-backgrounds):
#   /usr/share/backgrounds/mate/nature/Dune.jpg      (1680 x 1050: dry grass,
#                                                     sea and sky)
#   /usr/share/backgrounds/mate/nature/LadyBird.jpg  (2560 x 1600: a ladybird
#                                                     on a leaf, blue flowers)
#
# Needs ffmpeg (Debian's package, used only as a command-line encoder and
# scaler) and python3. Re-runnable: every output is made again from scratch,
# and ffmpeg runs in bit-exact mode so the same ffmpeg build gives the same
# bytes.
#
# Each still is the photograph cropped about its centre to the picture's
# shape (4:3 or 16:9), scaled once to RGB24 at the coded size (anamorphic,
# 720 x 576 or 720 x 480), converted once to studio-range BT.601 YCbCr in
# the system's chroma layout (4:2:0 for 625 lines, 4:1:1 for 525) and
# encoded as one DV frame. The same crop scaled to the square-pixel size of
# a converted still is kept as the picture the still should look like:
#   photo625.dvf   625 lines, 4:3,  Dune      photo625.ref.png   768 x 576
#   photo625w.dvf  625 lines, 16:9, LadyBird  photo625w.ref.png 1024 x 576
#   photo525.dvf   525 lines, 4:3,  LadyBird  photo525.ref.png   640 x 480
#   photo525w.dvf  525 lines, 16:9, Dune      photo525w.ref.png  852 x 480
#
# A camera-like interlaced sequence, 625 lines, 4:3: a pan across LadyBird,
# 10 pixels right and 1.5 down per field, 16 fields woven bottom field first
# into 8 frames, chroma subsampled by field, encoded with the encoder's
# choice of 2-4-8 DCT blocks where the two fields differ:
#   pan625.dv      the 8-frame raw DIF stream
#   pan625f3.dvf   its frame 3 as a DV still
#
# The script checks the outputs: sizes and headers of the stills, the 16:9
# flag of the VAUX source-control pack, that each still holds the frame it
# was wrapped from, that the pan's frames differ and that it carries 2-4-8
# blocks. tests/data/make_reference_planes.sh then makes ffmpeg's decoded
# planes of these stills.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
wrap="$root/tools/wrap_dvf.py"

script=make_photo_fixtures
# shellcheck source=fixture_tools.sh
. "$here/fixture_tools.sh"
dune="$photos/Dune.jpg"
ladybird="$photos/LadyBird.jpg"

needs ffmpeg python3
needs_photos Dune LadyBird
make_work


# make_still NAME PHOTO LINES ASPECT_W ASPECT_H OUTPUT_WIDTH
make_still() {
    local name=$1 photo=$2 lines=$3 aw=$4 ah=$5 outw=$6
    local height rate pixfmt
    if [ "$lines" = 625 ]; then
        height=576 rate=25 pixfmt=yuv420p
    else
        height=480 rate=30000/1001 pixfmt=yuv411p
    fi
    local size="720x$height" rgb="$work/$name.rgb" yuv="$work/$name.yuv"

    photo_in "$photo" -vf "$(crop_to "$aw" "$ah"),scale=720:$height:flags=lanczos,format=rgb24" \
        -frames:v 1 -f rawvideo "$rgb"
    ff -f rawvideo -pix_fmt rgb24 -s "$size" -r "$rate" -i "$rgb" \
        -vf "scale=out_color_matrix=bt601:out_range=tv,format=$pixfmt" \
        -pix_fmt "$pixfmt" -f rawvideo "$yuv"
    ff -f rawvideo -pix_fmt "$pixfmt" -s "$size" -r "$rate" -i "$yuv" -pix_fmt "$pixfmt" \
        -c:v dvvideo -aspect "$aw:$ah" "${bitexact[@]}" -f dv "$work/$name.dv"
    python3 "$wrap" "$work/$name.dv" "$here/$name.dvf"

    photo_in "$photo" -vf "$(crop_to "$aw" "$ah"),scale=$outw:$height:flags=lanczos,format=rgb24" \
        -frames:v 1 -pix_fmt rgb24 -pred mixed "${bitexact[@]}" "$here/$name.ref.png"
}

make_still photo625 "$dune" 625 4 3 768
make_still photo625w "$ladybird" 625 16 9 1024
make_still photo525 "$ladybird" 525 4 3 640
make_still photo525w "$dune" 525 16 9 852

# The pan: 16 fields at 50 a second, each a 768 x 576 window of the
# photograph (at 960 x 600) that moves on per field, squeezed to 720 wide,
# woven with the earlier field of each pair on the bottom lines.
ff -flags +bitexact -loop 1 -framerate 50 -i "$ladybird" \
    -vf "scale=960:600:flags=lanczos,format=rgb24,crop=768:576:x='n*10':y='trunc(n*3/2)',scale=720:576:flags=lanczos,tinterlace=mode=interleave_bottom" \
    -frames:v 8 -pix_fmt rgb24 -f rawvideo "$work/pan.rgb"
ff -f rawvideo -pix_fmt rgb24 -s 720x576 -r 25 -i "$work/pan.rgb" \
    -vf "scale=out_color_matrix=bt601:out_range=tv:interl=1,format=yuv420p" \
    -pix_fmt yuv420p -f rawvideo "$work/pan.yuv"
ff -f rawvideo -pix_fmt yuv420p -s 720x576 -r 25 -i "$work/pan.yuv" -vf setfield=bff \
    -pix_fmt yuv420p -c:v dvvideo -aspect 4:3 -flags +ildct+bitexact -fflags +bitexact \
    -f dv "$here/pan625.dv"
python3 "$wrap" "$here/pan625.dv" "$here/pan625f3.dvf" --frame 3

python3 - "$here" "$work" <<'PY'
import os, sys
here, work = sys.argv[1], sys.argv[2]

def read(path):
    with open(path, "rb") as f:
        return f.read()

sys.path.insert(0, os.path.join(here, "..", "..", "tools"))
from wrap_dvf import is_wide as wide

def body_of(frame, sequences):
    return b"".join(frame[12000 * s + 80:12000 * (s + 1)] for s in range(sequences))

def video_blocks(frame, sequences):
    for s in range(sequences):
        for k in range(150):
            at = 12000 * s + 80 * k
            if frame[at] >> 5 == 4:
                yield frame[at:at + 80]

def blocks_in_248_mode(frame, sequences):
    # Bit 6 of the second byte of each block header is the DCT mode.
    return sum((vb[4 + o + 1] >> 6) & 1 for vb in video_blocks(frame, sequences)
               for o in (0, 14, 28, 42, 56, 66))

for name, size, tag, want_wide, source, index in [
    ("photo625.dvf", 143072, b"SD6", False, os.path.join(work, "photo625.dv"), 0),
    ("photo625w.dvf", 143072, b"SD6", True, os.path.join(work, "photo625w.dv"), 0),
    ("photo525.dvf", 119232, b"SD5", False, os.path.join(work, "photo525.dv"), 0),
    ("photo525w.dvf", 119232, b"SD5", True, os.path.join(work, "photo525w.dv"), 0),
    ("pan625f3.dvf", 143072, b"SD6", False, os.path.join(here, "pan625.dv"), 3),
]:
    data = read(os.path.join(here, name))
    assert len(data) == size, f"{name}: {len(data)} bytes"
    assert data[:3] == b"DVF" and data[4:8] == b"1.00" and data[8:11] == tag, f"{name}: header"
    assert wide(data) == want_wide, f"{name}: 16:9 flag is {wide(data)}"
    sequences = 12 if tag == b"SD6" else 10
    stream = read(source)
    frame = stream[index * sequences * 12000:(index + 1) * sequences * 12000]
    assert data[32:] == body_of(frame, sequences), f"{name}: not frame {index} of its stream"

pan = read(os.path.join(here, "pan625.dv"))
assert len(pan) == 8 * 144000, f"pan625.dv: {len(pan)} bytes"
frames = [pan[144000 * f:144000 * (f + 1)] for f in range(8)]
assert len(set(frames)) == 8, "pan625.dv: frames repeat"
for f, frame in enumerate(frames):
    assert frame[3] >> 7 == 1, f"pan625.dv frame {f}: not 625 lines"
    count = blocks_in_248_mode(frame, 12)
    assert count > 1000, f"pan625.dv frame {f}: only {count} blocks in 2-4-8 mode"
    print(f"make_photo_fixtures: pan625.dv frame {f}: {count} of 8100 blocks in 2-4-8 mode")
PY

echo "make_photo_fixtures: fixtures written to $here"
