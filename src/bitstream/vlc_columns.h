// The three AC passes of a segment with dequantisation folded in: each
// codeword's coefficient goes into its block's columns as the codeword is
// read, instead of into the block's pair list for dequantiseIntoColumns to
// go through afterwards.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"
#include "format/column_block.h"

namespace zeb {

// Decodes the AC coefficients of a segment whose records and headers
// prepareSegment has just set up, and leaves `blocks` (5 x 6 records,
// macroblock after macroblock; those past blocksPerMacroblock left alone) as
// decodeAcCoefficients followed by dequantiseIntoColumns leaves them. The
// records' bit positions and held bits are left as those passes leave them,
// their pair lists are not kept.
//
// Returns false, `blocks` and the records then left unfinished, for what it
// does not take: an area of other than 4 to 7 units, and a block whose pairs
// carry past its 63rd coefficient (only broken code does that), where
// dequantisation ignores the pairs from that one on although the AC passes
// still read them. The caller then decodes the segment from fresh records
// in the two steps.
[[nodiscard]] bool decodeAcIntoColumns(BlockBitState* states, const MacroblockCoefficients* headers,
                                       const int32_t* blockAreaWords, int32_t blocksPerMacroblock,
                                       ColumnBlock* blocks);

}  // namespace zeb
