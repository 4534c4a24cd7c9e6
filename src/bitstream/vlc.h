// Variable-length decoding of the AC coefficients of one video segment in
// three passes: each block's own area, spare bits of the same macroblock,
// spare bits of the whole segment.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

// 1 when the `length` bits of `code` (right-aligned) form a codeword.
int32_t decodeCodeword(uint16_t code, int32_t length, VlcSymbol* symbol);
// The shortest codeword at the head of a 16-bit window (first bit highest).
int32_t decodeWindow(uint16_t window, VlcSymbol* symbol);

void decodeAcCoefficients(BlockBitState* states, const int32_t* blockAreaWords,
                          int32_t blocksPerMacroblock);
void expandPairs(const BlockBitState* states, int32_t blocksPerMacroblock,
                 MacroblockCoefficients* segment);

}  // namespace zeb
