/*
 * Takes a segment's block records from their initial state to weighted coefficients, one step per
 * function. initBlockStates has to run before locateBlockAreas, because it nulls the area pointers
 * that the latter sets, and readBlockHeaders reads through those pointers. expandPairs turns the
 * runs and amplitudes stored in the records into coef[1..63], which dequantiseSegment and
 * applyClassWeights then rework in place. The DC that readBlockHeaders puts in coef[0] passes
 * through the later steps unchanged.
 */
#include "reference/staged_bitstream.h"

#include "bitstream/block_headers.h"
#include "bitstream/quant_tables.h"

namespace zeb {
namespace {

BlockBitState& stateOf(BlockBitState* states, int32_t k, int32_t b) {
    return states[k * kBlocksPerMacroblock + b];
}

// Signed multiplication by 2^shift or by a small factor, wrapping as 32-bit
// two's complement instead of overflowing (damaged input may carry anything).
int32_t shiftLeft(int32_t value, int32_t shift) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) << shift);
}

int32_t multiply(int32_t value, int32_t factor) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) * static_cast<uint32_t>(factor));
}

}  // namespace

void initBlockStates(int32_t blocksPerMacroblock, const int32_t* blockAreaWords,
                     BlockBitState* states) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        // Covers the unused records too, because the spill passes walk all kBlocksPerMacroblock of
        // them and pass over a record only by its hasBits and unfinished flags.
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& state = stateOf(states, k, b);
            const bool used = b < blocks;
            // A record beyond the macroblock's blocks takes no part in any
            // pass: no bits to give, nothing to receive.
            state.area = nullptr;
            state.areaWords = used ? static_cast<int8_t>(blockAreaWords[b] & 0xFF) : 0;
            // Reading starts behind the DC, mode and class bits, which readBlockHeaders takes from
            // the area separately.
            state.bitPos = used ? kBlockHeaderBits : 0;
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
                // The area stays null from initBlockStates, so readBlockHeaders gives these blocks
                // a header of zero; with both flags clear they neither give nor receive bits.
                stateOf(states, k, b).hasBits = 0;
                stateOf(states, k, b).unfinished = 0;
            }
            continue;
        }
        const uint8_t* data = difBlocks[k] + kMacroblockDataOffset;
        int32_t units = 0;
        for (int32_t b = 0; b < blocks; ++b) {
            // Areas lie back to back and a unit is two bytes: if blocks 0 and 1 have 7 units each,
            // block 2 starts 28 bytes into the data.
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
            // The header is held as int16_t so that the shift by 7 keeps the sign of the DC. For
            // example, 0xFFD0 gives class 1, mode 1 and DC -1. The low 4 bits already belong to
            // the AC codewords and are dropped here.
            block.classNo = (header >> 4) & 3;
            block.dctMode = (header >> 6) & 1;
            block.coef[0] = header >> 7;
        }
    }
}

void dequantiseBlock(int32_t qno, int32_t classNo, const int32_t* input, int32_t* output) {
    output[0] = input[0];
    int32_t row = qno + kClassQnoOffset[classNo & 3];
    // Keeps the table row within 0..15 whatever qno and the class offset add up to; a sum of 18
    // uses row 15.
    row = row > 15 ? 15 : row < 0 ? 0 : row;
    const int32_t* shifts = kAreaShift[row];
    for (int32_t i = 1; i < 64; ++i) {
        // The area is looked up by scan position, so this has to happen before inverseZigzag
        // reorders the block.
        output[i] = shiftLeft(input[i], shifts[kScanIndexArea[i]]);
    }
}

void dequantiseSegment(int32_t blocksPerMacroblock, MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            CoefficientBlock& block = segment[k].blocks[b];
            // Input and output may be one array because each output depends only on the input at
            // the same index.
            dequantiseBlock(segment[k].qno, block.classNo, block.coef, block.coef);
        }
    }
}

void applyClassWeights(int32_t blocksPerMacroblock, MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            CoefficientBlock& block = segment[k].blocks[b];
            const int32_t factor = kClassWeight[block.classNo & 3];
            for (int32_t i = 1; i < 64; ++i) {
                block.coef[i] = multiply(block.coef[i], factor);
            }
        }
    }
}

void expandPairs(const BlockBitState* states, int32_t blocksPerMacroblock,
                 MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const BlockBitState& state = states[k * kBlocksPerMacroblock + b];
            int32_t* coef = segment[k].blocks[b].coef;
            const int32_t pairs = storedPairs(state);
            // pos is the next coefficient to fill, and run counts the zeros before the amplitude:
            // at pos 1, run 2 with amplitude 5 clears coef[1] and coef[2] and sets coef[3] to 5.
            // At pos 60 a run of 3 still fits, landing on 63, but a run of 4 does not.
            int32_t pos = 1;
            for (int32_t i = 0; i < pairs; ++i) {
                const int32_t run = state.runs[i];
                // A pair that would carry past coefficient 63 ends the block.
                if (run < 0 || pos + run > 63) {
                    break;
                }
                for (int32_t j = 0; j < run; ++j) {
                    coef[pos++] = 0;
                }
                coef[pos++] = state.amps[i];
            }
            // The tail must be cleared because the decoder reuses the same coefficient records for
            // one segment after another.
            while (pos < 64) {
                coef[pos++] = 0;
            }
        }
    }
}

}  // namespace zeb
