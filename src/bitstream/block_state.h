// Per-segment work records of the bitstream decoder.
#pragma once

#include <cstdint>

#include "format/dif_layout.h"

namespace zeb {

constexpr int32_t kMaxPairs = 64;

// First 16-bit unit of a block area that is a header with DC -256, mode 8-8,
// class 0, followed at once by the end-of-block codeword.
constexpr uint16_t kMinDcEobWord = 0x8006;

// The bit reader's state for one DCT block: its own fixed area and the bits
// of a codeword that ran past the end of that area.
struct BlockBitState {
    const uint8_t* area;    // first byte of the block's area; 16-bit big-endian units
    int8_t areaWords;       // size of the area in 16-bit units (7 or 5)
    int8_t bitPos;          // next unread bit of the area, 12 .. 16 x areaWords
    uint8_t hasBits;        // 1 while bits of the area remain unread
    int8_t pairCount;       // run/amplitude pairs stored, 0..64
    uint8_t unfinished;     // 1 until end of block or a full pair list
    uint16_t partialBits;   // bits of a codeword begun but not completed, right-aligned
    uint16_t partialCount;  // number of bits in partialBits
    int16_t runs[kMaxPairs];
    int16_t amps[kMaxPairs];
};

struct CoefficientBlock {
    int32_t classNo;   // 0..3
    int32_t dctMode;   // 0 = 8-8, 1 = 2-4-8
    int32_t coef[64];  // scan order; coef[0] is the DC coefficient
};

struct MacroblockCoefficients {
    int32_t qno;  // quantisation number 0..15
    CoefficientBlock blocks[kBlocksPerMacroblock];
};

// One decoded codeword.
struct VlcSymbol {
    int16_t run;     // zero coefficients before the coefficient, 0..63
    int16_t amp;     // signed amplitude, -255..255
    int16_t length;  // bits, sign included, 3..16
    int16_t eob;     // 1 for the end-of-block codeword
};

// The blocks of a macroblock that the bitstream stages visit: the given
// count, kept within the six records a macroblock has room for.
inline int32_t visitedBlocks(int32_t blocksPerMacroblock) {
    if (blocksPerMacroblock < 0) {
        return 0;
    }
    return blocksPerMacroblock > kBlocksPerMacroblock ? kBlocksPerMacroblock : blocksPerMacroblock;
}

// The number of pairs a block holds, kept within its pair list whatever the
// record says.
inline int32_t storedPairs(const BlockBitState& state) {
    return state.pairCount < 0 ? 0 : state.pairCount > kMaxPairs ? kMaxPairs : state.pairCount;
}

// Reads 16-bit big-endian unit `u` of an area.
inline uint16_t loadUnit(const uint8_t* area, int32_t u) {
    return static_cast<uint16_t>((area[2 * u] << 8) | area[2 * u + 1]);
}

}  // namespace zeb
