/*
 * Prepares one segment for coefficient decoding. For each macroblock it takes the quantiser
 * number, then walks the blocks with a running offset, pointing each bit state at its area and
 * unpacking the block header. Missing DIF blocks yield zero headers and states without bits, so
 * later stages need no null source pointer.
 */
#include "bitstream/block_headers.h"

namespace zeb {
namespace {

BlockBitState& stateOf(BlockBitState* states, int32_t k, int32_t b) {
    return states[k * kBlocksPerMacroblock + b];
}

}  // namespace

void prepareSegment(const uint8_t* const* difBlocks, const int32_t* blockAreaWords,
                    int32_t blocksPerMacroblock, BlockBitState* states,
                    MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        const uint8_t* dif = difBlocks[k];
        MacroblockCoefficients& macroblock = segment[k];
        macroblock.qno = dif != nullptr ? dif[kQnoByte] & 15 : 0;
        int32_t units = 0;
#pragma GCC unroll 6
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& state = stateOf(states, k, b);
            const bool used = b < blocks;
            // A block of a missing DIF block has no bits and needs none; a
            // record beyond the macroblock's blocks takes no part at all.
            const bool live = used && dif != nullptr;
            // Units are two bytes: after two areas of 7 units, the third block starts 28 bytes
            // past kMacroblockDataOffset.
            state.area = live ? dif + kMacroblockDataOffset + 2 * units : nullptr;
            state.areaWords = used ? static_cast<int8_t>(blockAreaWords[b] & 0xFF) : 0;
            state.bitPos = used ? kBlockHeaderBits : 0;
            state.hasBits = live ? 1 : 0;
            state.pairCount = 0;
            state.unfinished = live ? 1 : 0;
            state.partialBits = 0;
            state.partialCount = 0;
            if (!used) {
                continue;
            }
            units += blockAreaWords[b];
            // The signed 16-bit cast makes the shift by 7 keep the DC's sign: 0xFFD0 gives class
            // 1, mode 1 and DC -1. Only coef[0] is written; the other coefficients keep their
            // previous contents.
            const int16_t header =
                state.area != nullptr ? static_cast<int16_t>(loadUnit(state.area, 0)) : 0;
            CoefficientBlock& block = macroblock.blocks[b];
            block.classNo = (header >> 4) & 3;
            block.dctMode = (header >> 6) & 1;
            block.coef[0] = header >> 7;
        }
    }
}

}  // namespace zeb
