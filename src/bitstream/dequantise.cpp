#include "bitstream/dequantise.h"

#include "bitstream/column_places.h"

namespace zeb {

void dequantiseIntoColumns(const BlockBitState* states, int32_t blocksPerMacroblock,
                           const MacroblockCoefficients* segment, ColumnBlock* blocks) {
    const int32_t count = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < count; ++b) {
            const BlockBitState& state = states[k * kBlocksPerMacroblock + b];
            const CoefficientBlock& header = segment[k].blocks[b];
            ColumnBlock& block = blocks[k * kBlocksPerMacroblock + b];
            block.dctMode = header.dctMode;
            // The DC is neither dequantised nor weighted.
            block.columns[0] = header.coef[0];
            block.dcOnly = state.pairCount <= 0 ? 1 : 0;
            if (block.dcOnly != 0) {
                continue;  // the other coefficients are not looked at
            }
            clearColumns(block.columns);
            block.columns[0] = header.coef[0];
            // A mode other than 0 and 1, which only a record not set from a
            // block header holds, is refused at the placement: its
            // coefficients are never looked at.
            const uint16_t* places = placeRow(header.dctMode, segment[k].qno, header.classNo);
            const int32_t pairs = storedPairs(state);
            // Zeros are already in place: each pair skips its run and sets one
            // coefficient; a pair that would carry past coefficient 63 ends
            // the block, as does a run below 0 (taken as a huge one).
            uint64_t pos = 0;
            for (int32_t i = 0; i < pairs; ++i) {
                pos += static_cast<uint32_t>(static_cast<int32_t>(state.runs[i])) + 1u;
                if (pos > 63) {
                    break;
                }
                const uint32_t place = places[pos];
                block.columns[place & 0xFF] = placedValue(place, state.amps[i]);
            }
        }
    }
}

}  // namespace zeb
