#include "reference/staged_bitstream.h"

namespace zeb {

void expandPairs(const BlockBitState* states, int32_t blocksPerMacroblock,
                 MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const BlockBitState& state = states[k * kBlocksPerMacroblock + b];
            int32_t* coef = segment[k].blocks[b].coef;
            const int32_t pairs = storedPairs(state);
            int32_t pos = 1;
            for (int32_t i = 0; i < pairs; ++i) {
                const int32_t run = state.runs[i];
                // A pair that would carry past coefficient 63 ends the block.
                if (run < 0 || pos + run > 63) {
                    break;
                }
                for (int32_t j = 0; j < run; ++j) {
                    coef[pos++] = 0;
                }
                coef[pos++] = state.amps[i];
            }
            while (pos < 64) {
                coef[pos++] = 0;
            }
        }
    }
}

}  // namespace zeb
