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

// readSpillSymbol (vlc_passes.h) one donor bit at a time, with an exact
// match attempt after each bit: the fast reader's path for bit states the
// decoder itself never leaves (16 or more held bits, a donor position
// outside its area).
int32_t readSpillSymbolBitwise(BlockBitState& donor, int32_t donorAreaWords, uint16_t& partialBits,
                               uint16_t& partialCount, VlcSymbol& symbol);

void decodeAcCoefficients(BlockBitState* states, const int32_t* blockAreaWords,
                          int32_t blocksPerMacroblock);
void expandPairs(const BlockBitState* states, int32_t blocksPerMacroblock,
                 MacroblockCoefficients* segment);

}  // namespace zeb
