// What a deck says about a DIF block, and the one meaning of a damaged
// block and of a damaged frame that every reader of the library uses.
//
// A deck that cannot read a video DIF block says so in the block's STA
// field, the top four bits of byte 3: 0x0 read as recorded; 0x2 or 0xA, the
// deck put the block of the same place from the previous frame there; 0x4 or
// 0xC, from the next frame; 0x6 or 0xE, it concealed the block some other
// way; 0xF, it could not conceal it (the data is whatever the deck had).
// Other values are reserved and taken as "concealed some other way": the
// block did not come off the tape as recorded. A block whose ID does not
// name its place was lost on the way (a drop-out of the transfer, bytes
// dropped or inserted, a frame cut short).
#pragma once

#include <cstdint>

#include "format/dif_layout.h"

namespace zeb {

enum class BlockState : uint8_t {
    Fine = 0,
    FromPrevious = 1,    // STA 0x2 / 0xA
    FromNext = 2,        // STA 0x4 / 0xC
    ConcealedOther = 3,  // STA 0x6 / 0xE and the reserved values
    Unconcealed = 4,     // STA 0xF
    Lost = 5,            // not in its place
};
constexpr int32_t kBlockStateCount = 6;

// The state the STA value `sta` (0..15) of a video DIF block in place gives.
constexpr BlockState blockStateOfSta(uint32_t sta) {
    switch (sta & 0xF) {
        case 0x0:
            return BlockState::Fine;
        case 0x2:
        case 0xA:
            return BlockState::FromPrevious;
        case 0x4:
        case 0xC:
            return BlockState::FromNext;
        case 0xF:
            return BlockState::Unconcealed;
        default:
            return BlockState::ConcealedOther;
    }
}

// The state of the video DIF block at `block` (80 bytes, or null when the
// frame has none there), which belongs at video place `number` (0..134) of
// sequence `sequence`. A block whose ID names another place is Lost.
constexpr BlockState videoBlockState(const uint8_t* block, int32_t sequence, int32_t number) {
    if (block == nullptr || !difIdNames(block, {SectionVideo, number}, sequence)) {
        return BlockState::Lost;
    }
    return blockStateOfSta(static_cast<uint32_t>(block[3]) >> 4);
}

// True for a block whose data is not what was recorded at its place.
constexpr bool blockDamaged(BlockState state) {
    return state != BlockState::Fine;
}

// True for a block whose data is no picture at all (nothing to decode from
// it): lost, or left by the deck as it came off the tape.
constexpr bool blockUnusable(BlockState state) {
    return state == BlockState::Lost || state == BlockState::Unconcealed;
}

// How the damaged video blocks of a frame lie.
enum class DamagePattern : uint8_t {
    None = 0,
    // A clogged head: the same positions flagged in every sequence of one
    // parity, and nothing in the other.
    HeadClogOneParity,
    // A clogged head: the same positions in every sequence, or in every pair
    // of sequences (one set in the even sequences, another in the odd).
    HeadClogSamePositions,
    // A stretch of consecutive blocks: a drop-out of the tape or transfer.
    DropOut,
    // Every video block of the frame: a blank stretch of tape, or no picture.
    WholeFrame,
    // Anything else.
    Scattered,
};

// Classifies the damaged blocks of `sequences` sequences; `damaged` holds
// one byte per video block in decoding order (sequence, then video place
// 0..134), non-zero when damaged. Small departures from a repeating pattern
// (a few blocks of a clogged frame read after all) still count as the
// pattern.
DamagePattern classifyDamage(const uint8_t* damaged, int32_t sequences);

// A short name of a pattern for reports ("head clog (one parity)" ...); the
// empty string for None.
const char* damagePatternName(DamagePattern pattern);

}  // namespace zeb
