// The steps of the three-pass AC decoding of a video segment, exposed so that
// each can be exercised on a hand-built segment. decodeAcCoefficients (vlc.h)
// runs them in order.
//
// States are the segment's 5 x 6 BlockBitState records, macroblock after
// macroblock; `pass3Allowed` holds one flag per macroblock of the segment.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

enum class SymbolRead {
    Complete,  // a codeword inside the block's area
    Cut,       // the codeword runs past the area's end; its first bits are kept
};

// Reads the next codeword of a block's own area of `areaWords` units. A cut
// codeword leaves the area's last bits in partialBits/partialCount.
SymbolRead readOwnSymbol(BlockBitState& block, int32_t areaWords, VlcSymbol& symbol);

// Completes the codeword begun in partialBits/partialCount with the donor's
// spare bits, taking as many as the codeword needs: the result of taking
// them one at a time with a match attempt after each, done by one window
// lookup. 1 when a codeword was completed; 0 when the donor ran dry first,
// the bits taken staying in partialBits.
int32_t readSpillSymbol(BlockBitState& donor, int32_t donorAreaWords, uint16_t& partialBits,
                        uint16_t& partialCount, VlcSymbol& symbol);

// Pass 1 for block b of macroblock k: its codewords within its own area.
void decodeOwnArea(BlockBitState* states, int32_t k, int32_t b, int32_t areaWords,
                   uint8_t* pass3Allowed);

// Pass 2: unfinished blocks take the spare bits of their own macroblock.
void spillWithinMacroblock(BlockBitState* states, uint8_t* pass3Allowed);

// Pass 3: unfinished blocks of the macroblocks still allowed take the spare
// bits left anywhere in the segment.
void spillWithinSegment(BlockBitState* states, uint8_t* pass3Allowed);

}  // namespace zeb
