// How the AC decoder stores a decoded codeword in a block's pair list. Every
// pass, fast or codeword by codeword, and the tests' reference decoder store
// through storePair, so that they cannot disagree on a full list.
//
// A block holds 63 AC coefficients, so a sound code ends with its end of
// block after at most 63 pairs. A code that reaches a 64th pair without one
// is broken: the 64th pair is stored as (0, 0), the block ends, and from its
// macroblock on the segment's shared spare bits are handed out no more
// (pass3Allowed), their alignment being in doubt.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

// The cases storePair leaves to a call: the 64th pair, a list already full,
// and a count below 0, which the passes never make and which is taken as 0
// (an empty list, as storedPairs reads it). Returns the new count.
int32_t storePairAtLimit(const VlcSymbol& symbol, int32_t macroblock, BlockBitState& block,
                         int32_t count, uint8_t* pass3Allowed);

// Stores one codeword read for `block` of macroblock `macroblock`: an end of
// block finishes the block, any other codeword appends its pair. `count` is
// the block's pair count as the caller holds it (the passes keep it aside
// while they feed a block and write it to block.pairCount when they leave
// it). Returns true while the block is unfinished.
inline bool storePair(const VlcSymbol& symbol, int32_t macroblock, BlockBitState& block,
                      int32_t& count, uint8_t* pass3Allowed) {
    if (count >= 0 && count < kMaxPairs - 1) {
        if (symbol.eob != 0) {
            block.unfinished = 0;
            return false;
        }
        block.runs[count] = symbol.run;
        block.amps[count] = symbol.amp;
        ++count;
        return true;
    }
    count = storePairAtLimit(symbol, macroblock, block, count, pass3Allowed);
    return block.unfinished != 0;
}

// storePair with the count kept in the block's record.
inline void storeSymbol(const VlcSymbol& symbol, int32_t macroblock, BlockBitState& block,
                        uint8_t* pass3Allowed) {
    int32_t count = block.pairCount;
    (void)storePair(symbol, macroblock, block, count, pass3Allowed);
    block.pairCount = static_cast<int8_t>(count);
}

}  // namespace zeb
