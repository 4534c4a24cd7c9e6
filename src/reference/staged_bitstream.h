// The bitstream stages of the staged decoder, one step at a time over a
// segment's records: the shipped decoder does their work in fewer, fused
// steps (prepareSegment, dequantiseIntoColumns) and must agree with them.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

// Each block's pairs as its 63 AC coefficients in scan order, coef[1..63];
// the DC, coef[0], is left as the header gave it. A pair that would carry
// past coefficient 63 ends the block.
void expandPairs(const BlockBitState* states, int32_t blocksPerMacroblock,
                 MacroblockCoefficients* segment);

}  // namespace zeb
