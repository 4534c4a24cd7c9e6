#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the committed fixtures.

whole_file: the DV still fixtures, the DC preview files made from them,
valid headers of both kinds grafted onto random bodies of typical lengths,
and the raw frames and photographs.
segment: the first video segments of the fixtures (five DIF blocks each).
map_file, map_validator: the generated map files, whole and truncated
inside a record.
diff_decode: the segment seeds, and whole sequences of the photographs, as
segment runs and frame runs of both systems.
diff_idct, diff_bands, diff_chroma: a few blocks and planes of each shape.
diff_convert: the DV stills and DC previews of one aspect.
merge: two passes of the merge fixture tapes, two frames each, one frame
apart, the later one with a stretch of video blocks flagged by a deck and a
block lost.
Run from anywhere: python3 fuzz/make_seeds.py BUILD_DIR
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(ROOT, "tests", "data")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def dif_block(dvf, q, s, k):
    offset = 32 + q * 11920 + 480 + 80 * (5 * s + k + s // 3)
    return dvf[offset:offset + 80]


def dc_file(dvf):
    sequences = 10 if dvf[8:11] == b"SD5" else 12
    out = bytearray(b"DC " + dvf[3:32])
    for q in range(sequences):
        for s in range(27):
            for k in range(5):
                block = dif_block(dvf, q, s, k)
                for start in (4, 18, 32, 46, 60, 70):
                    unit = (block[start] << 8) | block[start + 1]
                    if unit >= 0x8000:
                        unit -= 0x10000
                    out.append(((unit >> 7) >> 1) & 0xFF)
    return bytes(out)


def header(magic, tag):
    return magic + b"\0" + b"1.00" + tag + b"\0" * 21


def main():
    merge_seeds()
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    rng = random.Random(61834)
    for name in ("dv525.dvf", "dv625.dvf", "dv525w.dvf"):
        dvf = read(os.path.join(DATA, name))
        base = name.split(".")[0]
        write("whole_file", base + ".dvf", dvf)
        write("whole_file", base + ".dc", dc_file(dvf))
        write("segment", base + "-segment0", b"".join(dif_block(dvf, 0, 0, k) for k in range(5)))
        write("segment", base + "-segment40",
              b"".join(dif_block(dvf, 1, 13, k) for k in range(5)))
    for magic, tag, length in ((b"DVF", b"SD5", 119232), (b"DVF", b"SD6", 143072),
                               (b"DC ", b"SD5", 8132), (b"DC ", b"SD6", 9752),
                               (b"DVF", b"SD6", 119232)):
        body = bytes(rng.getrandbits(8) for _ in range(length - 32))
        write("whole_file", "random-%s-%s-%d" % (magic.strip().decode(), tag.decode(), length),
              header(magic, tag) + body)
    for name, selector in (("DV_NTSC.map", 0), ("DV_PAL.map", 1)):
        path = os.path.join(build, name)
        if not os.path.exists(path):
            sys.exit("map files not found in %s: build the project first" % build)
        data = read(path)
        for target in ("map_file", "map_validator"):
            write(target, name, bytes([selector]) + data)
            write(target, name + "-cut", bytes([selector]) + data[:len(data) // 2 + 6])
    extra_seeds(rng)


def sequence_segments(dvf, q):
    return b"".join(dif_block(dvf, q, s, k) for s in range(27) for k in range(5))


def with_selector(segments, first, second, third):
    """The first three ID bytes of a segment input set to pick the run."""
    return bytes([first, second, third]) + segments[3:]


def extra_seeds(rng):
    for name in ("dv525.dv", "dv625.dv", "photo525.dvf", "photo625.dvf"):
        write("whole_file", name, read(os.path.join(DATA, name)))
    for name in ("dv525.dvf", "dv625.dvf", "dv525w.dvf"):
        dvf = read(os.path.join(DATA, name))
        base = name.split(".")[0]
        write("diff_decode", base + "-segment0", b"".join(dif_block(dvf, 0, 0, k) for k in range(5)))
    for name, system in (("photo525.dvf", 0), ("photo625.dvf", 1)):
        dvf = read(os.path.join(DATA, name))
        base = name.split(".")[0]
        whole = sequence_segments(dvf, 3)
        # Segment runs (bits 1-4 of the first byte not 0) and a frame run.
        write("diff_decode", base + "-seq3-segments", with_selector(whole, system | 0x06, 7, 0))
        write("diff_decode", base + "-seq3-frame", with_selector(whole, system, 3, 0))
        write("diff_decode", base + "-seq3-three", with_selector(whole[:1200], system | 0x22, 40, 1))
        write("diff_convert", name, dvf)
    for name in ("dv525.dvf", "dv625.dvf"):
        dvf = read(os.path.join(DATA, name))
        write("diff_convert", name, dvf)
        write("diff_convert", name.split(".")[0] + ".dc", dc_file(dvf))
    # Coefficient blocks: int32, int16, int8 and sparse, each mode, a DC alone.
    for selector in (0x00, 0x01, 0x02, 0x05, 0x08, 0x39, 0x0D, 0x80, 0x84):
        body = bytes(rng.getrandbits(8) for _ in range(4 + 256))
        write("diff_idct", "block-%02x" % selector, bytes([selector]) + body)
    # Planes: both systems and aspects, every mode, a few row counts, and
    # arbitrary width pairs.
    for shape, rows in ((0x00, 7), (0x01, 16), (0x06, 23), (0x0B, 8), (0x11, 40), (0xC4, 12),
                        (0xE1, 9), (0x02, 250)):
        head = bytes([shape, rows, rng.getrandbits(8), rng.getrandbits(8), rng.getrandbits(8),
                      rng.getrandbits(8)])
        body = bytes(rng.getrandbits(8) for _ in range(3000))
        write("diff_bands", "planes-%02x-%d" % (shape, rows), head + body)
    for shape, width in ((0, 0), (5, 10), (23, 100), (3, 200), (9, 250)):
        body = bytes(rng.getrandbits(8) for _ in range(2000))
        write("diff_chroma", "plane-%d-%d" % (shape, width), bytes([shape, width]) + body)


def merge_seeds():
    for name, frame, sequences in (("merge625.dv", 144000, 12), ("merge525.dv", 120000, 10)):
        tape = read(os.path.join(DATA, name))
        first = tape[0:2 * frame]
        later = bytearray(tape[frame:3 * frame])
        # Sequence 1, places 20-39 of the first frame flagged (STA 0xA, from
        # the frame before), place 60 of sequence 3 garbled.
        for place in range(20, 40):
            at = (150 + place) * 80
            if later[at] >> 5 == 4:
                later[at + 3] = (later[at + 3] & 0x0F) | 0xA0
        at = (3 * 150 + 60) * 80
        later[at:at + 3] = b"\x00\x00\x00"
        split = len(first) * 65535 // (len(first) + len(later))
        head = bytes([split >> 8, split & 0xFF, 3])
        write("merge", name.split(".")[0] + "-two-passes", head + first + bytes(later))
        if sequences == 10:
            write("merge", "merge525-same-pass", bytes([0x80, 0x00, 0]) + first + first)


if __name__ == "__main__":
    main()
