#include "bitstream/pair_list.h"

namespace zeb {

int32_t storePairAtLimit(const VlcSymbol& symbol, int32_t macroblock, BlockBitState& block,
                         int32_t count, uint8_t* pass3Allowed) {
    if (count < 0) {
        count = 0;
    }
    if (count < kMaxPairs) {
        if (symbol.eob != 0) {
            block.unfinished = 0;
            return count;
        }
        block.runs[count] = symbol.run;
        block.amps[count] = symbol.amp;
        ++count;
        if (count < kMaxPairs) {
            return count;  // only after a count below 0
        }
    }
    // The 64th pair, or a list already full: the pair is dropped and the
    // block ends.
    block.runs[kMaxPairs - 1] = 0;
    block.amps[kMaxPairs - 1] = 0;
    block.unfinished = 0;
    for (int32_t k = macroblock < 0 ? 0 : macroblock; k < kMacroblocksPerSegment; ++k) {
        pass3Allowed[k] = 0;
    }
    return count;
}

}  // namespace zeb
