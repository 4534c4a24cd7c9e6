#include "bitstream/dequantise.h"

#include "bitstream/quant_tables.h"

namespace zeb {
namespace {

// Signed multiplication by 2^shift or by a small factor, wrapping as 32-bit
// two's complement instead of overflowing (damaged input may carry anything).
int32_t shiftLeft(int32_t value, int32_t shift) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) << shift);
}

int32_t multiply(int32_t value, int32_t factor) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) * static_cast<uint32_t>(factor));
}

}  // namespace

void dequantiseBlock(int32_t qno, int32_t classNo, const int32_t* input, int32_t* output) {
    output[0] = input[0];
    int32_t row = qno + classQnoOffset[classNo & 3];
    row = row > 15 ? 15 : row < 0 ? 0 : row;
    const int32_t* shifts = areaShift[row];
    for (int32_t i = 1; i < 64; ++i) {
        output[i] = shiftLeft(input[i], shifts[scanIndexArea[i]]);
    }
}

void dequantiseSegment(int32_t blocksPerMacroblock, MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            CoefficientBlock& block = segment[k].blocks[b];
            dequantiseBlock(segment[k].qno, block.classNo, block.coef, block.coef);
        }
    }
}

void applyClassWeights(int32_t blocksPerMacroblock, MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            CoefficientBlock& block = segment[k].blocks[b];
            const int32_t factor = classWeight[block.classNo & 3];
            for (int32_t i = 1; i < 64; ++i) {
                block.coef[i] = multiply(block.coef[i], factor);
            }
        }
    }
}

}  // namespace zeb
