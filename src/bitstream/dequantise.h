// Dequantisation and class weighting of a segment's AC coefficients.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"
#include "format/column_block.h"

namespace zeb {

// Each block's pairs as dequantised, weighted coefficients in the column
// order of inverseDctColumns, beside its DC and DCT mode from `segment`
// (filled by prepareSegment). A pair of run r skips r coefficients in scan
// order and sets the next one to its amplitude shifted left by the step of
// that coefficient's area (kAreaShift by the macroblock's QNO and the
// block's class) and multiplied by the class weight, both modulo 2^32; a
// pair that would carry past coefficient 63 ends the block. A block without
// pairs is marked dcOnly and only its DC is written. `blocks` receives 5 x 6
// records, macroblock after macroblock; those past blocksPerMacroblock are
// left alone.
void dequantiseIntoColumns(const BlockBitState* states, int32_t blocksPerMacroblock,
                           const MacroblockCoefficients* segment, ColumnBlock* blocks);

}  // namespace zeb
