#!/usr/bin/env python3
"""Wrap one frame of a raw DV stream as a DV still file (DvfFile).

Usage: wrap_dvf.py INPUT.dv OUTPUT.dvf [--frame N]

INPUT is a raw stream of 25 Mbit/s SD DIF frames: 120000 bytes per frame
for the 525-line system (10 DIF sequences), 144000 bytes for the 625-line
system (12 DIF sequences). Frame N (default 0) is taken. Its line system
comes from the DSF bit (bit 7 of byte 3 of the frame's header DIF block,
1 = 625 lines).

OUTPUT is the 32-byte DvfFile header ("DVF", 0, "1.00", "SD5" or "SD6", 0,
then 20 zero bytes) followed by each DIF sequence of the frame without its
header DIF block: 149 blocks of 80 bytes (11920 bytes) per sequence, so
119232 bytes in all for 525 lines and 143072 for 625 lines.

The frame is checked before it is written: it must be complete, its
sequences must each start with a header block of the right sequence number
and DSF, and every block must have the section type expected at its place
(header, 2 subcode, 3 VAUX, then 9 groups of one audio and 15 video blocks).
Uses the standard library only.
"""

import argparse
import sys

BLOCK = 80
BLOCKS_PER_SEQUENCE = 150
SEQUENCE_BYTES = BLOCK * BLOCKS_PER_SEQUENCE  # 12000

# Section type (bits 7..5 of byte 0 of the DIF block ID).
SCT_HEADER, SCT_SUBCODE, SCT_VAUX, SCT_AUDIO, SCT_VIDEO = 0, 1, 2, 3, 4
SCT_NAMES = ["header", "subcode", "VAUX", "audio", "video", "5", "6", "7"]

# The section type of each of the 150 blocks of a DIF sequence, in order.
SEQUENCE_LAYOUT = (
    [SCT_HEADER] + [SCT_SUBCODE] * 2 + [SCT_VAUX] * 3 + ([SCT_AUDIO] + [SCT_VIDEO] * 15) * 9
)
assert len(SEQUENCE_LAYOUT) == BLOCKS_PER_SEQUENCE

# DSF bit -> (line system, DIF sequences per frame, header tag).
SYSTEMS = {0: (525, 10, b"SD5"), 1: (625, 12, b"SD6")}


class WrapError(Exception):
    pass


def dsf_of(frame_start: bytes) -> int:
    return (frame_start[3] >> 7) & 1


def check_frame(frame: bytes, dsf: int, sequences: int, where: str) -> None:
    for seq in range(sequences):
        base = seq * SEQUENCE_BYTES
        for index, expected in enumerate(SEQUENCE_LAYOUT):
            off = base + index * BLOCK
            sct = frame[off] >> 5
            if sct != expected:
                raise WrapError(
                    f"{where}: damaged frame: DIF sequence {seq}, block {index} has "
                    f"section type {SCT_NAMES[sct]}, expected {SCT_NAMES[expected]}"
                )
        header = frame[base : base + BLOCK]
        if header[1] >> 4 != seq:
            raise WrapError(
                f"{where}: damaged frame: DIF sequence {seq} has a header block "
                f"numbered {header[1] >> 4}"
            )
        if dsf_of(header) != dsf:
            raise WrapError(
                f"{where}: damaged frame: DIF sequence {seq} disagrees with "
                "sequence 0 on the line system (DSF bit)"
            )


def wrap(stream: bytes, frame_index: int, source: str = "input") -> bytes:
    if frame_index < 0:
        raise WrapError(f"frame number must not be negative, got {frame_index}")
    if len(stream) < BLOCK:
        raise WrapError(f"{source}: {len(stream)} bytes is too short to hold a DIF frame")
    # Every frame of a stream has the same line system, so the first header
    # block gives the frame length used to find frame N.
    first_system = SYSTEMS[dsf_of(stream)]
    frame_bytes = first_system[1] * SEQUENCE_BYTES
    start = frame_index * frame_bytes
    frame_count = len(stream) // frame_bytes
    where = f"{source}, frame {frame_index}"
    if start + BLOCK > len(stream):
        raise WrapError(
            f"{source}: no frame {frame_index}: the stream holds {frame_count} complete "
            f"{first_system[0]}-line frame(s) of {frame_bytes} bytes"
        )
    dsf = dsf_of(stream[start:])
    system, sequences, tag = SYSTEMS[dsf]
    if sequences != first_system[1]:
        raise WrapError(f"{where}: damaged frame: its line system differs from frame 0")
    frame = stream[start : start + frame_bytes]
    if len(frame) != frame_bytes:
        raise WrapError(
            f"{where}: short frame: {len(frame)} of the {frame_bytes} bytes of a "
            f"{system}-line DIF frame"
        )
    check_frame(frame, dsf, sequences, where)

    out = bytearray()
    out += b"DVF\x00" + b"1.00" + tag + b"\x00" + bytes(20)
    for seq in range(sequences):
        base = seq * SEQUENCE_BYTES
        out += frame[base + BLOCK : base + SEQUENCE_BYTES]
    assert len(out) == 32 + sequences * (SEQUENCE_BYTES - BLOCK)
    return bytes(out)


def is_wide(dvf: bytes) -> bool:
    """The 16:9 flag of a DvfFile: bit 1 of PC2 of the VAUX source-control
    pack (0x61) in sequence 0, whose VAUX blocks are blocks 2..4 of the body
    (the header block dropped), 15 packs after each 3-byte ID."""
    seq0 = dvf[32 : 32 + SEQUENCE_BYTES - BLOCK]
    for block in (2, 3, 4):
        b = seq0[BLOCK * block : BLOCK * block + BLOCK]
        for k in range(15):
            pack = b[3 + 5 * k : 8 + 5 * k]
            if pack[0] == 0x61:
                return bool(pack[2] & 0x02)
    return False


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Wrap one DV frame of a raw DIF stream as a DvfFile.")
    parser.add_argument("input", help="raw DV stream (.dv)")
    parser.add_argument("output", help="DV still file to write (.dvf)")
    parser.add_argument("--frame", type=int, default=0, help="frame number, from 0 (default 0)")
    args = parser.parse_args(argv)
    try:
        with open(args.input, "rb") as f:
            stream = f.read()
        data = wrap(stream, args.frame, args.input)
    except (OSError, WrapError) as e:
        print(f"wrap_dvf: {e}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
