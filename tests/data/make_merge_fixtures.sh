#!/usr/bin/env bash
# Makes the tapes that the merge tests play several times: a photograph of
# Debian's mate-backgrounds package (/usr/share/backgrounds/mate/nature)
# held still, with grain that changes every frame as a camera's does,
# encoded with ffmpeg's DV encoder and muxer (Debian's package, used only as
# a command-line tool). Each tape holds two recordings, the second starting
# its timecode again from zero:
#   merge625.dv   625 lines: 4 frames of Wood from 00:10:00:00 (recorded
#                 2005-06-01 10:00:00), then 3 frames of Wood from
#                 00:00:00:00 (recorded 2005-06-01 11:00:00)
#   merge525.dv   525 lines, drop-frame timecode: 4 frames of LadyBird from
#                 00:00:59;28 (the labels 01:00;00 and 01:00;01 skipped),
#                 recorded 2006-03-02 09:00:00, then 3 frames from 00:00:00;00
#                 (recorded 2006-03-02 09:30:00)
# The tests make the passes of each tape from these (damage differs per
# pass). Re-runnable; the encoder runs in bit-exact mode.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script=make_merge_fixtures
# shellcheck source=fixture_tools.sh
. "$here/fixture_tools.sh"
needs ffmpeg python3
needs_photos Wood LadyBird
make_work

# recording NAME PHOTO SIZE RATE PIXELS FRAMES SEED TIMECODE CREATION_TIME
recording() {
    local name=$1 photo=$2 size=$3 rate=$4 pixels=$5 frames=$6 seed=$7 timecode=$8 when=$9
    ff -flags +bitexact -loop 1 -framerate "$rate" -i "$photos/$photo.jpg" \
        -vf "$(crop_to 4 3),scale=$size:flags=lanczos,noise=alls=10:allf=t:all_seed=$seed,scale=out_color_matrix=bt601:out_range=tv,format=$pixels" \
        -frames:v "$frames" -pix_fmt "$pixels" -c:v dvvideo -aspect 4:3 -timecode "$timecode" \
        -metadata creation_time="$when" "${bitexact[@]}" -f dv "$work/$name"
}

recording a625.dv Wood 720:576 25 yuv420p 4 11 00:10:00:00 2005-06-01T10:00:00Z
recording b625.dv Wood 720:576 25 yuv420p 3 12 00:00:00:00 2005-06-01T11:00:00Z
cat "$work/a625.dv" "$work/b625.dv" >"$here/merge625.dv"
recording a525.dv LadyBird 720:480 30000/1001 yuv411p 4 13 "00:00:59;28" 2006-03-02T09:00:00Z
recording b525.dv LadyBird 720:480 30000/1001 yuv411p 3 14 "00:00:00;00" 2006-03-02T09:30:00Z
cat "$work/a525.dv" "$work/b525.dv" >"$here/merge525.dv"

python3 - "$here" <<'PY'
import os, sys
here = sys.argv[1]
for name, frame in (("merge625.dv", 144000), ("merge525.dv", 120000)):
    data = open(os.path.join(here, name), "rb").read()
    assert len(data) == 7 * frame, f"{name}: {len(data)} bytes"
    video = [b"".join(data[f * frame + at:f * frame + at + 80] for at in range(0, frame, 80)
                      if data[f * frame + at] >> 5 == 4) for f in range(7)]
    assert len(set(video)) == 7, f"{name}: two frames carry the same picture"
print("make_merge_fixtures: fixtures checked")
PY
echo "make_merge_fixtures: written to $here"
