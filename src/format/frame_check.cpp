/*
 * Walks the 149 places after the header block in each sequence and tallies in a FrameDamage which
 * blocks are lost or flagged. Both entry points clear the record, turn each place into a pointer,
 * null where the frame has no block, and hand it to one shared routine, so both layouts are judged
 * alike. Damaged video blocks are also marked in a local map, which is classified into a pattern
 * once the last sequence is done.
 */
#include "format/frame_check.h"

#include <cstring>

#include "format/dif_layout.h"

namespace zeb {
namespace {

// Checks place `index` (1..149) of sequence `q`, whose block is at `id`
// (null when the frame has none there).
void checkBlock(const uint8_t* id, int32_t q, int32_t index, FrameDamage& damage,
                uint8_t* damagedVideo) {
    const DifBlockKind place = difBlockAt(index);
    ++damage.blocksChecked;
    // Subcode, VAUX and audio places are judged by their ID alone and leave the macroblock maps
    // untouched.
    if (place.section != SectionVideo) {
        if (id == nullptr || !difIdNames(id, place, q)) {
            ++damage.blocksLost;
        }
        return;
    }
    // With 135 macroblocks per sequence, number 4 of sequence 2 lands at 2 * 135 + 4 = 274.
    const int32_t macroblock = q * kMacroblocksPerSequence + place.number;
    const BlockState state = videoBlockState(id, q, place.number);
    damage.macroblockState[macroblock] = static_cast<uint8_t>(state);
    if (state == BlockState::Lost) {
        ++damage.blocksLost;
        ++damage.videoBlocksLost;
        damage.macroblockLost[macroblock] = 1;
    } else if (state != BlockState::Fine) {
        ++damage.errorBlocks;
        ++damage.staCounts[static_cast<int32_t>(state)];
    }
    if (blockDamaged(state)) {
        ++(q % 2 == 0 ? damage.damagedEven : damage.damagedOdd);
        damagedVideo[macroblock] = 1;
    }
}

// A negative count checks nothing; one above kMaxSequences is cut to it, which bounds q in both
// loops.
int32_t sequencesChecked(int32_t sequences) {
    return sequences < 0 ? 0 : sequences > kMaxSequences ? kMaxSequences : sequences;
}

}  // namespace

void checkFrameStore(const FrameStore& store, int32_t sequences, FrameDamage* damage) {
    if (damage == nullptr) {
        return;
    }
    std::memset(damage, 0, sizeof(FrameDamage));
    uint8_t damagedVideo[kMaxMapMacroblocks] = {};
    const int32_t count = sequencesChecked(sequences);
    for (int32_t q = 0; q < count; ++q) {
        const uint8_t* sequence = store.sequences[q];
        for (int32_t index = 1; index < kDifBlocksPerSequence; ++index) {
            // Without a header block, place 1 starts at byte 0 and place 149 at 148 * 80 = 11840.
            const uint8_t* id =
                sequence != nullptr ? sequence + (index - 1) * kDifBlockBytes : nullptr;
            checkBlock(id, q, index, *damage, damagedVideo);
        }
    }
    damage->pattern = classifyDamage(damagedVideo, count);
}

void checkRawFrame(const uint8_t* bytes, size_t size, int32_t sequences, FrameDamage* damage) {
    if (damage == nullptr) {
        return;
    }
    std::memset(damage, 0, sizeof(FrameDamage));
    uint8_t damagedVideo[kMaxMapMacroblocks] = {};
    const int32_t count = sequencesChecked(sequences);
    for (int32_t q = 0; q < count; ++q) {
        for (int32_t index = 1; index < kDifBlocksPerSequence; ++index) {
            const size_t offset =
                q * kRawSequenceBytes + static_cast<size_t>(index) * kDifBlockBytes;
            // A block must fit whole: place 3 of sequence 1 starts at 12000 + 240 = 12240 and
            // needs a size of at least 12320.
            const uint8_t* id =
                bytes != nullptr && offset + kDifBlockBytes <= size ? bytes + offset : nullptr;
            checkBlock(id, q, index, *damage, damagedVideo);
        }
    }
    damage->pattern = classifyDamage(damagedVideo, count);
}

}  // namespace zeb
