#!/usr/bin/env bash
# Writes the seed corpus of the container_metadata fuzz target: QuickTime,
# AVI and Matroska files of one DV frame of the committed fixtures (stream
# copy, nothing encoded again) carrying a timecode of their own and a
# creation date, each cut a few KB after the start of its frame. The
# target reads only the headers, so the frame's first DIF sequences are
# all it needs of the video, and the seeds stay small.
#   QuickTime: the index first (faststart), a tmcd track (its one sample
#   lies before the DV frame) and creation_time; 625 and 525 lines, the
#   525-line one with a drop-frame timecode.
#   AVI: the timecode tag in the INFO list, and an IDIT chunk (which
#   ffmpeg's muxer does not write) put into the header list here.
#   Matroska: the TIMECODE tags and DateUTC; 625 and 525 lines.
# Needs ffmpeg and python3. Re-runnable; bit-exact mode.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
data="$here/../tests/data"
corpus="$here/corpus/container_metadata"

script=make_metadata_seeds
# shellcheck source=../tests/data/fixture_tools.sh
. "$data/fixture_tools.sh"
needs ffmpeg python3
make_work
mkdir -p "$corpus"

dated=(-metadata creation_time=2004-05-06T07:08:09Z)
ff -i "$data/dv625.dv" -map 0:v -c copy -frames:v 1 -timecode 10:00:00:00 "${dated[@]}" \
    -movflags +faststart "${bitexact[@]}" "$work/mov625_tmcd_created.mov"
ff -i "$data/dv525.dv" -map 0:v -c copy -frames:v 1 -timecode "01:00:00;02" "${dated[@]}" \
    -movflags +faststart "${bitexact[@]}" "$work/mov525_tmcd_dropframe.mov"
ff -i "$data/dv625.dv" -map 0:v -c copy -frames:v 1 -timecode 23:59:59:24 \
    -movflags +faststart "${bitexact[@]}" "$work/mov625_tmcd_only.mov"
ff -i "$data/dv625.dv" -map 0:v -c copy -frames:v 1 -timecode 10:00:00:00 \
    "${bitexact[@]}" "$work/avi625_timecode.avi"
ff -i "$data/dv625.dv" -map 0:v -c copy -frames:v 1 -timecode 10:00:00:00 "${dated[@]}" \
    -metadata:s:v timecode=10:00:00:00 "${bitexact[@]}" "$work/mkv625_tags.mkv"
ff -i "$data/dv525.dv" -map 0:v -c copy -frames:v 1 -timecode "01:00:00;02" "${dated[@]}" \
    "${bitexact[@]}" "$work/mkv525_dropframe.mkv"

python3 - "$work" "$corpus" <<'PY'
import os
import struct
import sys

work, corpus = sys.argv[1], sys.argv[2]
KEEP = 2400  # bytes of the DV frame after its header block's start: 30 DIF blocks


def with_idit(avi):
    """The AVI with an IDIT chunk appended to its header list."""
    d = bytearray(avi)
    assert d[12:16] == b"LIST" and d[20:24] == b"hdrl"
    size = struct.unpack("<I", d[16:20])[0]
    text = b"Thu May 06 07:08:09 2004\n\x00"
    chunk = b"IDIT" + struct.pack("<I", len(text)) + text + b"\x00" * (len(text) % 2)
    d[20 + size:20 + size] = chunk
    d[16:20] = struct.pack("<I", size + len(chunk))
    d[4:8] = struct.pack("<I", len(d) - 8)
    return bytes(d)


def cut(data):
    """The bytes up to KEEP after the first DIF header block."""
    starts = [at for at in (data.find(b"\x1f\x07\x00\x3f"), data.find(b"\x1f\x07\x00\xbf"))
              if at >= 0]
    return data[:min(starts) + KEEP]


for name in sorted(os.listdir(work)):
    with open(os.path.join(work, name), "rb") as f:
        data = f.read()
    seeds = {name: data}
    if name.endswith(".avi"):
        seeds[name.replace("_timecode", "_timecode_idit")] = with_idit(data)
    for seed, whole in seeds.items():
        small = cut(whole)
        with open(os.path.join(corpus, os.path.splitext(seed)[0]), "wb") as f:
            f.write(small)
        print(f"{seed}: {len(small)} bytes")
PY
