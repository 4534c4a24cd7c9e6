#!/usr/bin/env bash
# Makes the raw DV streams that the pack tests read, and the packs fuzz
# target's seed, with ffmpeg's DV encoder and muxer (Debian's package, used
# only as a command-line tool) told a timecode and a creation time:
#   packs625.dv   3 frames, 625 lines, 4:3, timecode 01:02:03:04,
#                 recorded 2001-07-04 10:20:30
#   packs525.dv   3 frames, 525 lines, 16:9, drop-frame timecode from
#                 00:00:59;28, so that the third frame is 00:01:00;02,
#                 recorded 1999-12-31 23:59:58
#   ../../fuzz/corpus/packs/packs525-frame0.dv   the first frame of packs525.dv
#   ../../fuzz/corpus/packs/packs625-frame1.dvf  the second frame of packs625.dv
#                                                as a DvfFile
# Re-runnable; the encoder runs in bit-exact mode, so the same ffmpeg build
# gives the same bytes.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seeds="$root/fuzz/corpus/packs"

script=make_pack_fixtures
# shellcheck source=fixture_tools.sh
. "$here/fixture_tools.sh"
needs ffmpeg python3

ff -f lavfi -i "testsrc2=size=720x576:rate=25" -frames:v 3 -pix_fmt yuv420p -c:v dvvideo \
    -aspect 4:3 -timecode 01:02:03:04 -metadata creation_time=2001-07-04T10:20:30Z \
    "${bitexact[@]}" -f dv "$here/packs625.dv"
ff -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" -frames:v 3 -pix_fmt yuv411p -c:v dvvideo \
    -aspect 16:9 -timecode '00:00:59;28' -metadata creation_time=1999-12-31T23:59:58Z \
    "${bitexact[@]}" -f dv "$here/packs525.dv"

for pair in "packs625.dv 432000" "packs525.dv 360000"; do
    set -- $pair
    size=$(stat -c %s "$here/$1")
    [ "$size" = "$2" ] || { echo "make_pack_fixtures: $1 has $size bytes, not $2" >&2; exit 1; }
done

mkdir -p "$seeds"
head -c 120000 "$here/packs525.dv" >"$seeds/packs525-frame0.dv"
python3 "$root/tools/wrap_dvf.py" "$here/packs625.dv" "$seeds/packs625-frame1.dvf" --frame 1

echo "make_pack_fixtures: written to $here and $seeds"
