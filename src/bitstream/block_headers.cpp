#include "bitstream/block_headers.h"

namespace zeb {
namespace {

// Each block's area starts with its 12-bit header; AC codewords follow.
constexpr int8_t kHeaderBits = 12;
// The compressed macroblock starts at byte 4 of its DIF block, after the
// 3-byte ID and the STA/QNO byte.
constexpr int32_t kDataOffset = 4;
constexpr int32_t kQnoByte = 3;

BlockBitState& stateOf(BlockBitState* states, int32_t k, int32_t b) {
    return states[k * kBlocksPerMacroblock + b];
}

}  // namespace

void initBlockStates(int32_t blocksPerMacroblock, const int32_t* blockAreaWords,
                     BlockBitState* states) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& state = stateOf(states, k, b);
            const bool used = b < blocks;
            // A record beyond the macroblock's blocks takes no part in any
            // pass: no bits to give, nothing to receive.
            state.area = nullptr;
            state.areaWords = used ? static_cast<int8_t>(blockAreaWords[b] & 0xFF) : 0;
            state.bitPos = used ? kHeaderBits : 0;
            state.hasBits = used ? 1 : 0;
            state.pairCount = 0;
            state.unfinished = used ? 1 : 0;
            state.partialBits = 0;
            state.partialCount = 0;
        }
    }
}

void locateBlockAreas(const uint8_t* const* difBlocks, const int32_t* blockAreaWords,
                      int32_t blocksPerMacroblock, BlockBitState* states) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        if (difBlocks[k] == nullptr) {
            // No DIF block: its blocks have no bits and need none.
            for (int32_t b = 0; b < blocks; ++b) {
                stateOf(states, k, b).hasBits = 0;
                stateOf(states, k, b).unfinished = 0;
            }
            continue;
        }
        const uint8_t* data = difBlocks[k] + kDataOffset;
        int32_t units = 0;
        for (int32_t b = 0; b < blocks; ++b) {
            stateOf(states, k, b).area = data + 2 * units;
            units += blockAreaWords[b];
        }
    }
}

void readBlockHeaders(const BlockBitState* states, int32_t blocksPerMacroblock,
                      const uint8_t* const* difBlocks, MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        MacroblockCoefficients& macroblock = segment[k];
        // The high half of the byte is STA, the error status, not used here.
        macroblock.qno = difBlocks[k] != nullptr ? difBlocks[k][kQnoByte] & 15 : 0;
        for (int32_t b = 0; b < blocks; ++b) {
            const uint8_t* area = states[k * kBlocksPerMacroblock + b].area;
            // DC (9 bits, two's complement), DCT mode (1 bit), class (2 bits).
            const int16_t header = area != nullptr ? static_cast<int16_t>(loadUnit(area, 0)) : 0;
            CoefficientBlock& block = macroblock.blocks[b];
            block.classNo = (header >> 4) & 3;
            block.dctMode = (header >> 6) & 1;
            block.coef[0] = header >> 7;
        }
    }
}

void prepareSegment(const uint8_t* const* difBlocks, const int32_t* blockAreaWords,
                    int32_t blocksPerMacroblock, BlockBitState* states,
                    MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        const uint8_t* dif = difBlocks[k];
        MacroblockCoefficients& macroblock = segment[k];
        macroblock.qno = dif != nullptr ? dif[kQnoByte] & 15 : 0;
        int32_t units = 0;
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& state = stateOf(states, k, b);
            const bool used = b < blocks;
            // A block of a missing DIF block has no bits and needs none; a
            // record beyond the macroblock's blocks takes no part at all.
            const bool live = used && dif != nullptr;
            state.area = live ? dif + kDataOffset + 2 * units : nullptr;
            state.areaWords = used ? static_cast<int8_t>(blockAreaWords[b] & 0xFF) : 0;
            state.bitPos = used ? kHeaderBits : 0;
            state.hasBits = live ? 1 : 0;
            state.pairCount = 0;
            state.unfinished = live ? 1 : 0;
            state.partialBits = 0;
            state.partialCount = 0;
            if (!used) {
                continue;
            }
            units += blockAreaWords[b];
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
