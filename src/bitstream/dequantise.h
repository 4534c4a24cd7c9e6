// Dequantisation and class weighting of a segment's AC coefficients.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"
#include "format/coefficient_block.h"

namespace zeb {

void dequantiseBlock(int32_t qno, int32_t classNo, const int32_t* input, int32_t* output);
void dequantiseSegment(int32_t blocksPerMacroblock, MacroblockCoefficients* segment);
void applyClassWeights(int32_t blocksPerMacroblock, MacroblockCoefficients* segment);

// expandPairs, dequantiseSegment, applyClassWeights and inverseZigzag in one
// step: each block's pairs become dequantised, weighted coefficients in the
// column order of inverseDctColumns, beside its DC and DCT mode from
// `segment` (filled by readBlockHeaders); a block without pairs is marked
// dcOnly and only its DC is written. `blocks` receives 5 x 6 records,
// macroblock after macroblock; those past blocksPerMacroblock are left alone.
void dequantiseIntoColumns(const BlockBitState* states, int32_t blocksPerMacroblock,
                           const MacroblockCoefficients* segment, ColumnBlock* blocks);

}  // namespace zeb
