/*
 * Compares each DIF block's ID with the section, sequence and number its position calls for, and
 * tallies the mismatches in a record cleared first.
 */
#include "format/frame_check.h"

#include <cstring>

#include "format/dif_layout.h"

namespace zeb {
void checkFrameStore(const FrameStore& store, int32_t sequences, FrameDamage* damage) {
    if (damage == nullptr) {
        return;
    }
    std::memset(damage, 0, sizeof(FrameDamage));
    // A FrameStore has only kMaxSequences buffers, so larger counts are cut to 12; a negative
    // count checks nothing and leaves the record all zero.
    const int32_t count = sequences < 0 ? 0 : sequences > kMaxSequences ? kMaxSequences : sequences;
    for (int32_t q = 0; q < count; ++q) {
        const uint8_t* sequence = store.sequences[q];
        for (int32_t index = 1; index < kDifBlocksPerSequence; ++index) {
            const DifBlockKind place = difBlockAt(index);
            // The store omits header block 0, so block 1 starts at byte 0 and block 2 at 80.
            // Without a buffer the ID stays null, and the whole sequence counts as lost.
            const uint8_t* id =
                sequence != nullptr ? sequence + (index - 1) * kDifBlockBytes : nullptr;
            const bool inPlace = id != nullptr && difIdNames(id, place, q);
            ++damage->blocksChecked;
            if (inPlace) {
                // STA, the top 4 bits of byte 3 of a video block: 0 when the
                // device recorded the block without error.
                if (place.section == SectionVideo && (id[3] >> 4) != 0) {
                    ++damage->errorBlocks;
                }
                continue;
            }
            ++damage->blocksLost;
            if (place.section == SectionVideo) {
                ++damage->videoBlocksLost;
                damage->macroblockLost[q * kMacroblocksPerSequence + place.number] = 1;
            }
        }
    }
}

}  // namespace zeb
