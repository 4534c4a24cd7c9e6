// Macroblock and block headers of a video segment.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

void initBlockStates(int32_t blocksPerMacroblock, const int32_t* blockAreaWords,
                     BlockBitState* states);
void locateBlockAreas(const uint8_t* const* difBlocks, const int32_t* blockAreaWords,
                      int32_t blocksPerMacroblock, BlockBitState* states);
void readBlockHeaders(const BlockBitState* states, int32_t blocksPerMacroblock,
                      const uint8_t* const* difBlocks, MacroblockCoefficients* segment);

// initBlockStates, locateBlockAreas and readBlockHeaders in one pass over
// the segment's records, leaving exactly what the three leave.
void prepareSegment(const uint8_t* const* difBlocks, const int32_t* blockAreaWords,
                    int32_t blocksPerMacroblock, BlockBitState* states,
                    MacroblockCoefficients* segment);

}  // namespace zeb
