// The bitstream stages of the staged decoder, one step at a time over a
// segment's records: the shipped decoder does their work in fused steps
// (prepareSegment, dequantiseIntoColumns) and must leave what these leave.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

// The records of one segment before pass 1, and their blocks' areas in the
// five DIF blocks (null for a missing one): prepareSegment's work in three
// steps.
void initBlockStates(int32_t blocksPerMacroblock, const int32_t* blockAreaWords,
                     BlockBitState* states);
void locateBlockAreas(const uint8_t* const* difBlocks, const int32_t* blockAreaWords,
                      int32_t blocksPerMacroblock, BlockBitState* states);
void readBlockHeaders(const BlockBitState* states, int32_t blocksPerMacroblock,
                      const uint8_t* const* difBlocks, MacroblockCoefficients* segment);

// Each block's pairs as its 63 AC coefficients in scan order, coef[1..63];
// the DC, coef[0], is left as the header gave it. A pair that would carry
// past coefficient 63 ends the block.
void expandPairs(const BlockBitState* states, int32_t blocksPerMacroblock,
                 MacroblockCoefficients* segment);

// Dequantisation of one block in scan order (coefficient 0, the DC, copied),
// then of a segment's blocks in place; class weighting of a segment in place.
// Products wrap modulo 2^32.
void dequantiseBlock(int32_t qno, int32_t classNo, const int32_t* input, int32_t* output);
void dequantiseSegment(int32_t blocksPerMacroblock, MacroblockCoefficients* segment);
void applyClassWeights(int32_t blocksPerMacroblock, MacroblockCoefficients* segment);

}  // namespace zeb
