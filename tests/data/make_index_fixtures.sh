#!/usr/bin/env bash
# Makes the raw DV streams that the index tests join into a tape: short
# 625-line shots of photographs of Debian's mate-backgrounds package
# (/usr/share/backgrounds/mate/nature), encoded with ffmpeg's DV encoder and
# muxer (Debian's package, used only as a command-line tool), which writes
# the timecode and, from creation_time, the recording date and time:
#   index_a.dv      3 frames, pan over Garden, 4:3, timecode 00:10:00:00,
#                   recorded 2005-06-01 10:00:00
#   index_b.dv      3 frames, zoom into Storm, 4:3, timecode 00:10:00:03 (it
#                   goes on from index_a), recorded 2005-06-02 14:30:00
#   index_c.dv      3 frames, tilt over Aqua, 4:3, timecode 03:00:00:00,
#                   recorded 2005-06-02 14:30:00 (it goes on from index_b)
#   index_cut.dv    6 frames, 4:3: a pan over TwoWings, then a hard cut to a
#                   pan over GreenMeadow; timecode and recording date and time
#                   packs overwritten with empty (all-ones) packs
#   index_wide.dv   3 frames, pan over FreshFlower, 16:9, timecode
#                   00:00:00:00, recorded 2007-08-09 11:12:13
#   index_still.dv  6 interlaced frames over RainDrops, 4:3, timecode
#                   00:20:00:00, recorded 2009-03-04 05:06:07: frames 0-2 a
#                   pan of 12 pixels a field (the fields of each frame apart),
#                   frames 3-5 the camera at rest (both fields alike); coded
#                   with 2-4-8 blocks where the fields differ
# Re-runnable; the encoder runs in bit-exact mode, so the same ffmpeg build
# gives the same bytes. The script checks sizes, that the packs say what
# was asked, that index_cut carries none, and that index_still's frames 3-5
# are alike and unlike its frames 0-2.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script=make_index_fixtures
# shellcheck source=fixture_tools.sh
. "$here/fixture_tools.sh"
needs ffmpeg python3
needs_photos Garden Storm Aqua TwoWings GreenMeadow FreshFlower RainDrops
make_work

yuv="scale=out_color_matrix=bt601:out_range=tv,format=yuv420p"
# The centred crop of a photograph to W:H, scaled to a height.
crop_scaled() { echo "$(crop_to "$1" "$2"),scale=-2:$3:flags=lanczos"; }
photo() { echo -flags +bitexact -loop 1 -framerate 25 -i "$photos/$1.jpg"; }

# shot NAME PHOTO FRAMES ASPECT FILTER TIMECODE CREATION_TIME
shot() {
    local name=$1 photo=$2 frames=$3 aspect=$4 filter=$5 timecode=$6 when=$7
    # shellcheck disable=SC2046
    ff $(photo "$photo") -vf "$filter,$yuv" -frames:v "$frames" -pix_fmt yuv420p -c:v dvvideo \
        -aspect "$aspect" -timecode "$timecode" -metadata creation_time="$when" "${bitexact[@]}" \
        -f dv "$here/$name"
}

pan() { echo "$(crop_scaled 4 3 900),crop=768:576:x='60+n*$1':y=160,scale=720:576:flags=lanczos,setsar=16/15"; }
shot index_a.dv Garden 3 4:3 "$(pan 6)" 00:10:00:00 2005-06-01T10:00:00Z
shot index_b.dv Storm 3 4:3 \
    "$(crop_scaled 4 3 1152),zoompan=z='pow(1.02,on)':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=720x576:fps=25" \
    00:10:00:03 2005-06-02T14:30:00Z
shot index_c.dv Aqua 3 4:3 "$(crop_scaled 4 3 900),crop=768:576:x=200:y='40+n*6',scale=720:576:flags=lanczos" \
    03:00:00:00 2005-06-02T14:30:00Z
shot index_wide.dv FreshFlower 3 16:9 \
    "$(crop_scaled 16 9 700),crop=1024:576:x='40+n*6':y=60,scale=720:576:flags=lanczos" \
    00:00:00:00 2007-08-09T11:12:13Z

# The hard cut: three frames of each pan, one stream, then the packs that
# tell shots apart emptied.
# shellcheck disable=SC2046
ff $(photo TwoWings) $(photo GreenMeadow) \
    -filter_complex "[0]$(pan 5),trim=end_frame=3[a];[1]$(pan 5),trim=end_frame=3,setpts=PTS-STARTPTS[b];[a][b]concat=n=2,$yuv" \
    -frames:v 6 -pix_fmt yuv420p -c:v dvvideo -aspect 4:3 "${bitexact[@]}" -f dv "$work/cut.dv"

# The interlaced shot: 12 fields at 50 a second, each a 768 x 576 window of
# the photograph, moving 12 pixels a field for the first six and resting
# for the last six; woven with the earlier field of each pair on the bottom
# lines, chroma subsampled by field.
ff -flags +bitexact -loop 1 -framerate 50 -i "$photos/RainDrops.jpg" \
    -vf "$(crop_scaled 4 3 900),format=rgb24,crop=768:576:x='60+min(n,6)*12':y=120,scale=720:576:flags=lanczos,tinterlace=mode=interleave_bottom" \
    -frames:v 6 -pix_fmt rgb24 -f rawvideo "$work/still.rgb"
ff -f rawvideo -pix_fmt rgb24 -s 720x576 -r 25 -i "$work/still.rgb" \
    -vf "scale=out_color_matrix=bt601:out_range=tv:interl=1,format=yuv420p" \
    -pix_fmt yuv420p -f rawvideo "$work/still.yuv"
ff -f rawvideo -pix_fmt yuv420p -s 720x576 -r 25 -i "$work/still.yuv" -vf setfield=bff \
    -pix_fmt yuv420p -c:v dvvideo -aspect 4:3 -flags +ildct+bitexact -fflags +bitexact \
    -timecode 00:20:00:00 -metadata creation_time=2009-03-04T05:06:07Z -f dv "$here/index_still.dv"

python3 - "$here" "$work" <<'PY'
import os, sys
here, work = sys.argv[1], sys.argv[2]
FRAME, SEQUENCES = 144000, 12

def frames(data):
    return [data[f * FRAME:(f + 1) * FRAME] for f in range(len(data) // FRAME)]

def pack_places(frame):
    # Subcode blocks 1-2: six sync blocks of 8 bytes, a pack in the last 5;
    # VAUX blocks 3-5: fifteen packs of 5 bytes.
    for q in range(SEQUENCES):
        base = q * 12000
        for block in (1, 2):
            for k in range(6):
                yield base + block * 80 + 3 + 8 * k + 3
        for block in (3, 4, 5):
            for k in range(15):
                yield base + block * 80 + 3 + 5 * k

def packs(frame, kind):
    return {bytes(frame[at:at + 5]) for at in pack_places(frame) if frame[at] == kind}

def bcd(b):
    return (b >> 4 & 0x0F) * 10 + (b & 0x0F)

def timecode(frame):
    (p,) = packs(frame, 0x13)
    return "%02d:%02d:%02d:%02d" % (bcd(p[4] & 0x3F), bcd(p[3] & 0x7F), bcd(p[2] & 0x7F), bcd(p[1] & 0x3F))

def recorded(frame):
    (d,) = packs(frame, 0x62)
    (t,) = packs(frame, 0x63)
    return "20%02d-%02d-%02d %02d:%02d:%02d" % (bcd(d[4]), bcd(d[3] & 0x1F), bcd(d[2] & 0x3F),
                                                 bcd(t[4] & 0x3F), bcd(t[3] & 0x7F), bcd(t[2] & 0x7F))

# Empty the timecode and the recording date and time of the cut.
cut = bytearray(open(os.path.join(work, "cut.dv"), "rb").read())
for f in range(len(cut) // FRAME):
    for at in pack_places(cut[f * FRAME:(f + 1) * FRAME]):
        if cut[f * FRAME + at] in (0x13, 0x62, 0x63):
            cut[f * FRAME + at:f * FRAME + at + 5] = b"\xff" * 5
open(os.path.join(here, "index_cut.dv"), "wb").write(cut)

expect = {
    "index_a.dv": (3, "00:10:00:00", "2005-06-01 10:00:00"),
    "index_b.dv": (3, "00:10:00:03", "2005-06-02 14:30:00"),
    "index_c.dv": (3, "03:00:00:00", "2005-06-02 14:30:00"),
    "index_wide.dv": (3, "00:00:00:00", "2007-08-09 11:12:13"),
    "index_still.dv": (6, "00:20:00:00", "2009-03-04 05:06:07"),
    "index_cut.dv": (6, None, None),
}
for name, (count, tc, when) in expect.items():
    data = open(os.path.join(here, name), "rb").read()
    assert len(data) == count * FRAME, f"{name}: {len(data)} bytes"
    first = frames(data)[0]
    if tc is None:
        for frame in frames(data):
            assert not packs(frame, 0x13) and not packs(frame, 0x62) and not packs(frame, 0x63), name
    else:
        assert timecode(first) == tc, f"{name}: timecode {timecode(first)}"
        assert recorded(first) == when, f"{name}: recorded {recorded(first)}"
    wide = any(p[2] & 0x02 for p in packs(first, 0x61))
    assert wide == (name == "index_wide.dv"), f"{name}: 16:9 flag {wide}"

def video(frame):
    return b"".join(frame[at:at + 80] for at in range(0, FRAME, 80) if frame[at] >> 5 == 4)

still = [video(f) for f in frames(open(os.path.join(here, "index_still.dv"), "rb").read())]
assert still[3] == still[4] == still[5], "index_still.dv: the pictures of frames 3-5 differ"
assert len({still[0], still[1], still[2], still[3]}) == 4, "index_still.dv: pictures of frames 0-3 repeat"
print("make_index_fixtures: fixtures checked")
PY

echo "make_index_fixtures: written to $here"
