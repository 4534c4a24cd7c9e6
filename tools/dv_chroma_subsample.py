#!/usr/bin/env python3
"""Subsample full-resolution chroma onto DV's own sample positions.

Usage: dv_chroma_subsample.py LINES INPUT.yuv444p16le OUTPUT.yuv

INPUT is one 720-column frame of studio-range YCbCr as 16-bit little-endian
planes (ffmpeg's yuv444p16le: 576 lines for LINES=625, 480 for 525).
OUTPUT is the same frame as 8-bit planes in DV's chroma layout, ready for a
DV encoder: yuv420p for 625 lines, yuv411p for 525. Luma is only rounded.

The chroma samples are placed where DV puts them and low-passed for their
spacing with a Lanczos-3 kernel (an encoder whose chroma filtering differs
from ffmpeg's own box and short vertical filters):
  525 lines: sample k of every line at picture column 4k;
  625 lines: sample k at column 2k; within each field f (lines f, f + 2, ...)
             Cr on field lines 0, 2, 4, ... and Cb on field lines 1, 3, 5, ...,
             filtered within the field; coded chroma row 2j + f holds field
             f's sample j, as a DV block holds the two fields' rows
             interleaved.
Uses the standard library only.
"""

import math
import struct
import sys


def lanczos3(x):
    a = abs(x)
    if a < 1e-12:
        return 1.0
    if a >= 3.0:
        return 0.0
    p = math.pi * a
    return 3.0 * math.sin(p) * math.sin(p / 3.0) / (p * p)


def taps(position, count, scale):
    """Normalised (index, weight) pairs at `position` over `count` samples,
    the kernel widened by `scale`, edges repeated."""
    radius = 3.0 * scale
    low = math.floor(position - radius) + 1
    high = math.ceil(position + radius) - 1
    weights = {}
    total = 0.0
    for k in range(low, high + 1):
        w = lanczos3((k - position) / scale)
        i = min(max(k, 0), count - 1)
        weights[i] = weights.get(i, 0.0) + w
        total += w
    return [(i, w / total) for i, w in sorted(weights.items())]


def clamp_byte(v):
    return max(0, min(255, int(math.floor(v + 0.5))))


def main():
    lines, source, target = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    if lines not in (525, 625):
        sys.exit("dv_chroma_subsample: LINES is 525 or 625")
    width, height = 720, (576 if lines == 625 else 480)
    data = open(source, "rb").read()
    plane_bytes = width * height * 2
    if len(data) != 3 * plane_bytes:
        sys.exit(f"dv_chroma_subsample: {source}: {len(data)} bytes, not one frame")

    def plane(i):
        values = struct.unpack(f"<{width * height}H", data[i * plane_bytes:(i + 1) * plane_bytes])
        return [values[r * width:(r + 1) * width] for r in range(height)]

    y, cb, cr = plane(0), plane(1), plane(2)
    out = bytearray(clamp_byte(v / 256.0) for row in y for v in row)
    factor = 2 if lines == 625 else 4
    columns = width // factor
    horizontal = [taps(factor * k, width, factor) for k in range(columns)]

    def subsample_row(row):
        return [sum(w * row[i] for i, w in t) / 256.0 for t in horizontal]

    for chroma, is_cr in ((cb, False), (cr, True)):
        narrow = [subsample_row(row) for row in chroma]
        if lines == 525:
            rows = narrow
        else:
            rows = []
            for r in range(height // 2):
                j, field = r >> 1, r & 1
                field_line = 2 * j + (0 if is_cr else 1)
                vertical = taps(field_line, height // 2, 2.0)
                rows.append([sum(w * narrow[2 * i + field][k] for i, w in vertical)
                             for k in range(columns)])
        out += bytes(clamp_byte(v) for row in rows for v in row)
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
