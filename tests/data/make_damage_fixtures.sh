#!/usr/bin/env bash
# Makes the raw DV stream that the tape-damage tests damage as a deck does
# (the damage itself is made by the tests, tests/support/deck_damage.h):
#   noisy625.dv   3 frames, 625 lines, 4:3, of Garden from Debian's
#                 mate-backgrounds package (/usr/share/backgrounds/mate/
#                 nature/Garden.jpg): a camera nearly at rest (the window
#                 drifts 2 pixels right a frame) with sensor-like noise that
#                 changes every frame; timecode 00:30:00:00, recorded
#                 2006-05-04 03:02:01
# Needs ffmpeg (Debian's package, used only as a command-line encoder) and
# python3. Re-runnable; bit-exact mode, so the same ffmpeg build gives the
# same bytes. The script checks the size and that the frames differ.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
photo=/usr/share/backgrounds/mate/nature/Garden.jpg
if [ ! -f "$photo" ]; then
    echo "needs $photo (apt-get install mate-backgrounds)" >&2
    exit 1
fi
ffmpeg -nostdin -hide_banner -loglevel error -y -flags +bitexact -loop 1 -framerate 25 \
    -i "$photo" \
    -vf "scale=1000:-2:flags=lanczos,crop=768:576:x='100+2*n':y=60,scale=720:576:flags=lanczos,noise=alls=7:allf=t,format=yuv420p" \
    -frames:v 3 -c:v dvvideo -aspect 4:3 -flags +bitexact -fflags +bitexact \
    -timecode 00:30:00:00 -metadata creation_time=2006-05-04T03:02:01Z \
    -f dv "$here/noisy625.dv"
python3 - "$here/noisy625.dv" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
assert len(data) == 3 * 144000, len(data)
frames = [data[i * 144000:(i + 1) * 144000] for i in range(3)]
assert frames[0] != frames[1] != frames[2]
PY
