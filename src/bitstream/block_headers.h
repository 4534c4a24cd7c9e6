// Macroblock and block headers of a video segment, and the segment's work
// records set up from them.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

// The compressed macroblock starts at byte 4 of its video DIF block, after
// the 3-byte ID and the STA/QNO byte (STA, the error status, in the high
// half, which the decoder does not use).
constexpr int32_t kQnoByte = 3;
constexpr int32_t kMacroblockDataOffset = 4;
// Each block's area starts with its 12-bit header: DC (9 bits, two's
// complement), DCT mode (1 bit), class (2 bits). AC codewords follow.
constexpr int8_t kBlockHeaderBits = 12;

// The records and headers of one segment from its five DIF blocks, null
// for a missing one: each record gets its block's area (laid out by
// blockAreaWords, one block after the other), its first AC bit and a
// cleared pair list; a block of a missing DIF block, and a record past
// blocksPerMacroblock, have no bits and need none. `segment` gets each
// macroblock's QNO and each block's DC, mode and class.
void prepareSegment(const uint8_t* const* difBlocks, const int32_t* blockAreaWords,
                    int32_t blocksPerMacroblock, BlockBitState* states,
                    MacroblockCoefficients* segment);

}  // namespace zeb
