// Dequantisation and class weighting of a segment's AC coefficients.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

void dequantiseBlock(int32_t qno, int32_t classNo, const int32_t* input, int32_t* output);
void dequantiseSegment(int32_t blocksPerMacroblock, MacroblockCoefficients* segment);
void applyClassWeights(int32_t blocksPerMacroblock, MacroblockCoefficients* segment);

}  // namespace zeb
