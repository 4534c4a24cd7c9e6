// The straightforward three-pass AC decoder, which the tests hold the
// shipped one (decodeAcCoefficients) against: every codeword of a block's own
// area is read from a 16-bit window of at most two units, every spilled
// codeword is completed one bit at a time with an exact match attempt
// (decodeCodeword) after each bit. Both must leave the same pairs and the
// same bit states.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

// The codeword at the head of a 16-bit window (first bit highest), looked up
// in kVlcPackedTable by the window's top 13 bits without the short table
// the decoder tries first; 0 only without a symbol.
int32_t decodeWindow(uint16_t window, VlcSymbol* symbol);

// The three passes of decodeAcCoefficients, straightforwardly.
void decodeAcCoefficientsReference(BlockBitState* states, const int32_t* blockAreaWords,
                                   int32_t blocksPerMacroblock);

}  // namespace zeb
