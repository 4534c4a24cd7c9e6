#!/usr/bin/env bash
# Makes the container fixtures of this folder and the seed corpus of the
# container fuzz target from the committed raw DV streams, by stream copy
# (no frame is encoded again):
#   tone625.dv              2 frames of 625 lines with 48 kHz stereo audio in
#                           their audio DIF blocks (encoded here, once)
#   moving525.avi           type-2 AVI of moving525.dv (one 'vids' stream)
#   moving525.mov           QuickTime, the index (moov) after the frames
#   moving525.mkv           Matroska
#   pan625.mov              QuickTime of pan625.dv, the index before the frames
#                           (faststart), so a cut file still opens
#   tone625.avi             type-2 AVI of tone625.dv: a DV and a PCM stream
#   dated625.mov            QuickTime of dv625.dv with a timecode track
#                           (10:00:00:00) and a creation time, the
#                           container's own record beside the packs
#   nondv_h264.mp4          3 small frames of H.264 (MPEG-4 part 2 where the
#                           H.264 encoder is missing), for the refusal by name
#   nondv_mpeg4.mkv         3 small frames of MPEG-4 part 2 in Matroska
#   nondv_audio.mkv         audio only
# Type-1 AVI, which ffmpeg does not write, is built by the tests themselves;
# the seed corpus gets one from the small writer below.
#
# Needs ffmpeg (Debian's package, used as a command-line program) and
# python3. Re-runnable; bit-exact mode, so one ffmpeg build gives the same
# bytes.
#
#   make_container_fixtures.sh --opendml DIR
# instead writes DIR/opendml625.avi, pan625.dv looped past 1 GiB into an
# OpenDML AVI by ffmpeg's muxer, to read with `dvstill info` beside the file
# that ContainerReader.OpenDmlFileBeyondOneGigabyte writes itself (sparse).
# The file made here is not kept.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
corpus="$root/fuzz/corpus/container"

script=make_container_fixtures
# shellcheck source=fixture_tools.sh
. "$here/fixture_tools.sh"
needs ffmpeg ffprobe python3

if [ "${1:-}" = --opendml ]; then
    dir="${2:?make_container_fixtures: --opendml needs a folder}"
    mkdir -p "$dir"
    # 8 frames of 144000 bytes, 1000 times over: 8000 frames, 1.152 GB.
    ff -stream_loop 999 -i "$here/pan625.dv" -c copy "${bitexact[@]}" "$dir/opendml625.avi"
    ls -l "$dir/opendml625.avi"
    ffprobe -v error -select_streams v -count_packets \
        -show_entries stream=nb_frames,nb_read_packets -of compact "$dir/opendml625.avi"
    exit 0
fi

make_work

# 2 frames of the moving pattern with a 1 kHz tone; the DV muxer puts the
# audio into the frames' audio DIF blocks.
ff -f lavfi -i "testsrc2=size=720x576:rate=25:duration=0.08" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=0.2" -shortest \
    -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 "${bitexact[@]}" -f dv "$here/tone625.dv"

for c in avi mov mkv; do
    ff -i "$here/moving525.dv" -map 0 -c copy "${bitexact[@]}" "$here/moving525.$c"
done
ff -i "$here/pan625.dv" -map 0 -c copy -movflags +faststart "${bitexact[@]}" "$here/pan625.mov"
ff -i "$here/tone625.dv" -map 0 -c copy "${bitexact[@]}" "$here/tone625.avi"
ff -i "$here/dv625.dv" -map 0 -c copy -timecode 10:00:00:00 \
    -metadata creation_time=2004-05-06T07:08:09Z "${bitexact[@]}" "$here/dated625.mov"

# (grep reads the whole list: with -q, ffmpeg's write could fail under pipefail.)
if ffmpeg -hide_banner -encoders 2>/dev/null | grep libx264 >/dev/null; then
    h264=(-c:v libx264 -preset ultrafast)
else
    h264=(-c:v mpeg4)
fi
pattern=(-f lavfi -i "testsrc2=size=64x48:rate=25" -frames:v 3)
ff "${pattern[@]}" "${h264[@]}" "${bitexact[@]}" "$here/nondv_h264.mp4"
ff "${pattern[@]}" -c:v mpeg4 "${bitexact[@]}" "$here/nondv_mpeg4.mkv"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.1" -c:a pcm_s16le \
    "${bitexact[@]}" "$here/nondv_audio.mkv"

# Each DV fixture holds its raw stream's frames: ffprobe counts them.
check_frames() {
    local file=$1 want=$2 got
    got=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets \
        -of csv=p=0 "$file")
    [ "$got" = "$want" ] || { echo "make_container_fixtures: $file has $got frames, not $want" >&2; exit 1; }
}
for c in avi mov mkv; do check_frames "$here/moving525.$c" 4; done
check_frames "$here/pan625.mov" 8
check_frames "$here/tone625.avi" 2
[ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$here/nondv_h264.mp4")" = h264 ] ||
    echo "make_container_fixtures: no H.264 encoder; nondv_h264.mp4 holds MPEG-4 part 2" >&2
[ "$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$here/tone625.dv" | sort | tr '\n' ' ')" = "audio video " ] ||
    { echo "make_container_fixtures: tone625.dv lacks its audio" >&2; exit 1; }

# The seed corpus: one-frame containers of each kind, a type-1 AVI, the
# non-DV files, and a cut file.
mkdir -p "$corpus"
rm -f "$corpus"/*
head -c 120000 "$here/moving525.dv" > "$work/one525.dv"
head -c 144000 "$here/tone625.dv" > "$work/one625.dv"
for c in avi mov mkv; do
    ff -i "$work/one525.dv" -map 0 -c copy "${bitexact[@]}" "$corpus/one525.$c"
done
ff -i "$work/one625.dv" -map 0 -c copy "${bitexact[@]}" "$corpus/one625-audio.avi"
cp "$here/nondv_h264.mp4" "$here/nondv_mpeg4.mkv" "$here/nondv_audio.mkv" "$corpus/"
head -c 60000 "$corpus/one525.avi" > "$corpus/one525-cut.avi"

# A type-1 AVI: one 'iavs' stream whose chunks are whole DV frames, audio
# included, with an idx1 index.
python3 - "$work/one625.dv" "$corpus/one625-type1.avi" <<'PY'
import struct, sys

def chunk(fourcc, body):
    return fourcc + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")

raw = open(sys.argv[1], "rb").read()
size = 144000 if raw[3] & 0x80 else 120000
frames = [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]
scale, rate, height = (1, 25, 576) if size == 144000 else (1001, 30000, 480)
avih = struct.pack("<14I", 1000000 * scale // rate, size * rate // scale, 0, 0x10, len(frames),
                   0, 1, size, 720, height, 0, 0, 0, 0)
strh = b"iavs" + b"dvsd" + struct.pack("<IHHIIIIIIII4h", 0, 0, 0, 0, scale, rate, 0,
                                       len(frames), size, 0xFFFFFFFF, 0, 0, 0, 720, height)
strl = chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", bytes(32)))
hdrl = chunk(b"LIST", b"hdrl" + chunk(b"avih", avih) + strl)
movi, index, offset = b"", b"", 4
for frame in frames:
    movi += chunk(b"00dc", frame)
    index += b"00dc" + struct.pack("<III", 0x10, offset, len(frame))
    offset += 8 + len(frame)
riff = chunk(b"RIFF", b"AVI " + hdrl + chunk(b"LIST", b"movi" + movi) + chunk(b"idx1", index))
open(sys.argv[2], "wb").write(riff)
PY
check_frames "$corpus/one625-type1.avi" 1

echo "make_container_fixtures: fixtures written to $here, seeds to $corpus"
