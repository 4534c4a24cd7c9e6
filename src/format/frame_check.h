// Which DIF blocks of a frame are where they belong. Every DIF block of a
// sequence has a fixed place (block 0 header, 1-2 subcode, 3-5 VAUX, then
// nine groups of one audio block and 15 video blocks), and its 3-byte ID
// names its section, its sequence and its number within the section. A block
// whose ID does not name its place was lost (a drop-out, bytes dropped or
// inserted, a frame cut short): for a video block, so is the macroblock it
// carries.
#pragma once

#include <cstdint>

#include "format/block_map.h"
#include "format/containers.h"

namespace zeb {

struct FrameDamage {
    int32_t blocksChecked;    // DIF blocks looked at
    int32_t blocksLost;       // of those, the ones whose ID does not name their place
    int32_t videoBlocksLost;  // = macroblocks lost: each video DIF block carries one
    int32_t errorBlocks;      // video blocks in place whose STA reports an error
    // By macroblock in decoding order (sequence, segment, DIF block): 1 lost.
    uint8_t macroblockLost[kMaxMapMacroblocks];
};

// Checks the blocks of the first `sequences` sequences of a frame store
// (each sequence without its header block, as a DvfFile holds it).
void checkFrameStore(const FrameStore& store, int32_t sequences, FrameDamage* damage);

}  // namespace zeb
