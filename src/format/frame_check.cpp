#include "format/frame_check.h"

#include <cstring>

namespace zeb {
namespace {

enum Section : uint8_t { kHeader = 0, kSubcode = 1, kVaux = 2, kAudio = 3, kVideo = 4 };

struct Place {
    uint8_t section;
    uint8_t number;  // within the section of its sequence
};

// The place of DIF block `index` (1..149) of a sequence.
Place placeOf(int32_t index) {
    if (index <= 2) {
        return {kSubcode, static_cast<uint8_t>(index - 1)};
    }
    if (index <= 5) {
        return {kVaux, static_cast<uint8_t>(index - 3)};
    }
    const int32_t j = index - 6;
    if (j % 16 == 0) {
        return {kAudio, static_cast<uint8_t>(j / 16)};
    }
    return {kVideo, static_cast<uint8_t>(j / 16 * 15 + j % 16 - 1)};
}

}  // namespace

void checkFrameStore(const FrameStore& store, int32_t sequences, FrameDamage* damage) {
    if (damage == nullptr) {
        return;
    }
    std::memset(damage, 0, sizeof(FrameDamage));
    const int32_t count = sequences < 0 ? 0 : sequences > kMaxSequences ? kMaxSequences : sequences;
    for (int32_t q = 0; q < count; ++q) {
        const uint8_t* sequence = store.sequences[q];
        for (int32_t index = 1; index < kDifBlocksPerSequence; ++index) {
            const Place place = placeOf(index);
            const uint8_t* id =
                sequence != nullptr ? sequence + (index - 1) * kDifBlockBytes : nullptr;
            // ID: section type in the top 3 bits of byte 0, the sequence
            // number in the top 4 bits of byte 1, the block number in byte 2.
            const bool inPlace = id != nullptr && (id[0] >> 5) == place.section &&
                                 (id[1] >> 4) == q && id[2] == place.number;
            ++damage->blocksChecked;
            if (inPlace) {
                // STA, the top 4 bits of byte 3 of a video block: 0 when the
                // device recorded the block without error.
                if (place.section == kVideo && (id[3] >> 4) != 0) {
                    ++damage->errorBlocks;
                }
                continue;
            }
            ++damage->blocksLost;
            if (place.section == kVideo) {
                ++damage->videoBlocksLost;
                damage->macroblockLost[q * kMacroblocksPerSequence + place.number] = 1;
            }
        }
    }
}

}  // namespace zeb
