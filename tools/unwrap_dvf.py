#!/usr/bin/env python3
"""Turn a DV still file (DvfFile) back into a one-frame raw DV stream.

Usage: unwrap_dvf.py INPUT.dvf OUTPUT.dv

The reverse of wrap_dvf.py: each stored DIF sequence (149 blocks of 80
bytes) gets back its header DIF block, so that a program that reads raw
DIF streams can decode the still. The header block is the one a 25 Mbit/s
SD recording carries: ID 1F, sequence number, DIF block 0; byte 3 holds the
DSF bit (1 for the 625-line system) and the reserved ones bits; bytes 4..7
the application IDs (APT 000 for 625-line 4:2:0, 001 for 525-line 4:1:1,
all transmitting flags set); the rest is 0xFF.

The line system comes from the header's tag ("SD5" or "SD6"); the file must
be complete (119232 or 143072 bytes). Uses the standard library only.
"""

import argparse
import sys

BLOCK = 80
STORED_SEQUENCE = 149 * BLOCK
HEADER_BYTES = 32

# Tag -> (DIF sequences, byte 3 of the header block, bytes 4..7).
SYSTEMS = {
    b"SD5": (10, 0x3F, bytes([0xF9, 0x79, 0x79, 0x79])),
    b"SD6": (12, 0xBF, bytes([0xF8, 0x78, 0x78, 0x78])),
}


class UnwrapError(Exception):
    pass


def header_block(sequence: int, byte3: int, ids: bytes) -> bytes:
    block = bytes([0x1F, (sequence << 4) | 0x07, 0x00, byte3]) + ids
    return block + b"\xff" * (BLOCK - len(block))


def unwrap(dvf: bytes, source: str = "input") -> bytes:
    if len(dvf) < HEADER_BYTES or dvf[:3] != b"DVF":
        raise UnwrapError(f"{source}: not a DvfFile")
    tag = dvf[8:11]
    if tag not in SYSTEMS:
        raise UnwrapError(f"{source}: unknown system tag {tag!r}")
    sequences, byte3, ids = SYSTEMS[tag]
    if len(dvf) != HEADER_BYTES + sequences * STORED_SEQUENCE:
        raise UnwrapError(f"{source}: {len(dvf)} bytes is not a complete {tag.decode()} still")
    out = bytearray()
    for seq in range(sequences):
        start = HEADER_BYTES + seq * STORED_SEQUENCE
        out += header_block(seq, byte3, ids)
        out += dvf[start : start + STORED_SEQUENCE]
    return bytes(out)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Turn a DvfFile back into a raw DV frame.")
    parser.add_argument("input", help="DV still file (.dvf)")
    parser.add_argument("output", help="raw DV stream to write (.dv)")
    args = parser.parse_args(argv)
    try:
        with open(args.input, "rb") as f:
            data = unwrap(f.read(), args.input)
    except (OSError, UnwrapError) as e:
        print(f"unwrap_dvf: {e}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
