// The shipped AC decoder's passes one at a time, for tests that look at the
// records between them: decodeAcCoefficients runs the same steps in order.
//
// States are the segment's 5 x 6 BlockBitState records, macroblock after
// macroblock; `pass3Allowed` holds one flag per macroblock of the segment.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

// Pass 1 for block b of macroblock k: its codewords within its own area.
void decodeOwnArea(BlockBitState* states, int32_t k, int32_t b, int32_t areaWords,
                   uint8_t* pass3Allowed);

// Pass 2: unfinished blocks take the spare bits of their own macroblock,
// as one string where the records allow it, else donor by donor.
void spillWithinMacroblock(BlockBitState* states, uint8_t* pass3Allowed);

// Pass 3: unfinished blocks of the macroblocks still allowed take the spare
// bits left anywhere in the segment, likewise.
void spillWithinSegment(BlockBitState* states, uint8_t* pass3Allowed);

}  // namespace zeb
