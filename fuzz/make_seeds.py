#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the committed fixtures.

whole_file: the DV still fixtures, the DC preview files made from them, and
valid headers of both kinds grafted onto random bodies of typical lengths.
segment: the first video segments of the fixtures (five DIF blocks each).
map_file: the generated map files, whole and truncated inside a record.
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
        write("map_file", name, bytes([selector]) + data)
        write("map_file", name + "-cut", bytes([selector]) + data[:len(data) // 2 + 6])


if __name__ == "__main__":
    main()
