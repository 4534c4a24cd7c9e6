// Which DIF blocks of a frame are where they belong. Every DIF block of a
// sequence has a fixed place (block 0 header, 1-2 subcode, 3-5 VAUX, then
// nine groups of one audio block and 15 video blocks), and its 3-byte ID
// names its section, its sequence and its number within the section. A block
// whose ID does not name its place was lost (a drop-out, bytes dropped or
// inserted, a frame cut short): for a video block, so is the macroblock it
// carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/block_map.h"
#include "format/containers.h"
#include "format/dif_damage.h"

namespace zeb {

enum class ConcealedFrom : uint8_t {
    Nothing,        // no macroblock concealed
    PreviousFrame,  // the frame just before, undamaged
    NextFrame,      // the frame just after, undamaged
    LastUndamaged,  // the last undamaged frame seen before
    Around,         // the picture around them in the frame
};

// What a frame's DIF blocks say about it. A frame is damaged when any of
// its blocks was lost, any video block carries a non-zero STA, or (found
// only by decoding, see the concealing decode) any block's bits are
// inconsistent.
struct FrameDamage {
    int32_t blocksChecked;    // DIF blocks looked at
    int32_t blocksLost;       // of those, the ones whose ID does not name their place
    int32_t videoBlocksLost;  // = macroblocks lost: each video DIF block carries one
    int32_t errorBlocks;      // video blocks in place whose STA is not 0
    // errorBlocks by class: indexed by BlockState (Fine and Lost stay 0).
    int32_t staCounts[kBlockStateCount];
    // Damaged video blocks (lost or flagged) in even and odd DIF sequences.
    int32_t damagedEven;
    int32_t damagedOdd;
    DamagePattern pattern;
    // Left 0 by the check; the concealing decode counts the DCT blocks whose
    // bits are inconsistent and the macroblocks it concealed.
    int32_t inconsistentBlocks;
    int32_t concealedMacroblocks;
    // Where the concealed macroblocks came from.
    ConcealedFrom concealedFrom;
    // By macroblock in decoding order (sequence, segment, DIF block): 1 lost.
    uint8_t macroblockLost[kMaxMapMacroblocks];
    // By macroblock in the same order: its DIF block's BlockState.
    uint8_t macroblockState[kMaxMapMacroblocks];
    // By macroblock: 1 where the concealing decode found inconsistent bits,
    // 2 where it concealed the macroblock (from another frame or its
    // neighbours), 3 both; 0 from the check.
    uint8_t macroblockDecode[kMaxMapMacroblocks];

    int32_t damagedVideoBlocks() const { return videoBlocksLost + errorBlocks; }
    bool damaged() const { return blocksLost > 0 || errorBlocks > 0 || inconsistentBlocks > 0; }
};

constexpr uint8_t kMacroblockInconsistent = 1;
constexpr uint8_t kMacroblockConcealed = 2;

// Checks the blocks of the first `sequences` sequences of a frame store
// (each sequence without its header block, as a DvfFile holds it).
void checkFrameStore(const FrameStore& store, int32_t sequences, FrameDamage* damage);

// The same for a raw frame of `size` bytes (sequences of 150 blocks, the
// header block first); a frame cut short loses the blocks it lacks.
void checkRawFrame(const uint8_t* bytes, size_t size, int32_t sequences, FrameDamage* damage);

}  // namespace zeb
