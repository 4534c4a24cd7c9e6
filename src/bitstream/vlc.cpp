// The fast passes of the AC decoder (see vlc.h for how DV lays the code out):
// pass 1 reads each block's area from one register, passes 2 and 3 read the
// spare bits they hand out as one string. Records that these cannot read go
// through the passes of vlc_fallback.cpp instead.
#include "bitstream/vlc.h"

#include <cstddef>
#include <cstring>

#include "bitstream/block_headers.h"
#include "bitstream/pair_list.h"
#include "bitstream/spare_stream.h"
#include "bitstream/vlc_fallback.h"
#include "bitstream/vlc_passes.h"
#include "bitstream/vlc_table.h"
#include "bitstream/vlc_window.h"

namespace zeb {
namespace {

// Gives a receiver codewords from the string at `pos` until it is finished
// (true) or the string ends (false; the bits left join its held ones).
bool feed(BlockBitState& receiver, int32_t macroblock, const SpareStream& stream, int32_t& pos,
          uint8_t* pass3Allowed) {
    if (receiver.unfinished == 0) {
        return true;
    }
    uint32_t at = static_cast<uint32_t>(pos);
    const uint32_t end = static_cast<uint32_t>(stream.bits());
    int32_t count = receiver.pairCount;
    bool finished = false;
    // The first codeword may begin with bits held from the receiver's own
    // area or an earlier donor; the later ones start in the string.
    uint32_t held = receiver.partialCount;
    uint32_t partial = receiver.partialBits;
    // The string's bits from `at` on at the top of a register, `cached` of
    // them valid (at least 16 while it is read from).
    uint64_t cache = stream.bitsAt(at);
    uint32_t cached = 64 - at % 8;
    for (;;) {
        const auto next = static_cast<uint32_t>(cache >> 48);
        const uint32_t window =
            held == 0 ? next
                      : (((partial & ((1u << held) - 1u)) << (kUnitBits - held)) | (next >> held)) &
                            0xFFFF;
        const uint32_t entry = vlcEntryAt(window);
        const uint32_t needed = (entry & 31) - held;  // > 0: streamable()
        if (needed > end - at) {
            // The string ends inside the codeword: its bits join the held ones.
            const uint32_t available = end - at;
            if (available > 0) {
                partial = ((partial << available) | (next >> (kUnitBits - available))) & 0xFFFF;
                held += available;
                at = end;
            }
            break;
        }
        at += needed;
        cache <<= needed;
        cached -= needed;
        if (cached < kUnitBits) {
            cache = stream.bitsAt(at);
            cached = 64 - at % 8;
        }
        held = 0;
        partial = 0;
        // The codeword stays in the entry's fields on the common path, as in
        // pass 1.
        if (count >= 0 && count < kMaxPairs - 1) {
            if ((entry & (1u << 11)) != 0) {
                receiver.unfinished = 0;
                finished = true;
                break;
            }
            receiver.runs[count] = static_cast<int16_t>(vlcEntryRun(entry));
            receiver.amps[count] = static_cast<int16_t>(vlcEntryAmp(entry, window));
            ++count;
        } else if (!storePair(symbolAt(window), macroblock, receiver, count, pass3Allowed)) {
            finished = true;
            break;
        }
    }
    receiver.pairCount = static_cast<int8_t>(count);
    receiver.partialBits = static_cast<uint16_t>(partial);
    receiver.partialCount = static_cast<uint16_t>(held);
    pos = static_cast<int32_t>(at);
    return finished;
}

}  // namespace

bool streamable(const BlockBitState* states) {
    for (int32_t i = 0; i < kBlocksPerSegment; ++i) {
        const BlockBitState& s = states[i];
        if (s.hasBits != 0) {
            if (s.area == nullptr || s.areaWords < 4 || s.areaWords > 7 || s.bitPos < 0 ||
                s.bitPos >= kUnitBits * s.areaWords) {
                return false;
            }
        }
        if (s.unfinished != 0) {
            const int32_t held = s.partialCount;
            if (s.hasBits != 0 || held >= kMaxCodeLength) {
                return false;
            }
            if (held > 0) {
                const uint32_t heldBits = s.partialBits & ((1u << held) - 1u);
                if (symbolAt(heldBits << (kUnitBits - held)).length <= held) {
                    return false;
                }
            }
        }
    }
    return true;
}

namespace {

// One block's reading of its own area in pass 1: the unread bits at the top
// of two words (high first; zeros after the area's end), moved up as
// codewords go, and the block's position and pair count while it reads.
struct AreaReader {
    BlockBitState* block;
    uint64_t high;
    uint64_t low;
    int32_t pos;
    int32_t total;
    int32_t count;
    int32_t k;
};

// What pass 1 does for a block before its codeword loop. Returns true with
// `reader` set up when the block needs the loop; otherwise the block's
// reading is over (nothing to read, the end of block at once, or an area
// read codeword by codeword) and `sound` tells whether the string passes may
// take the record as it is.
inline bool beginArea(BlockBitState& block, int32_t k, int32_t areaWords, uint8_t* pass3Allowed,
                      bool& sound, AreaReader& reader) {
    if (block.unfinished == 0 || block.hasBits == 0) {
        sound = block.unfinished == 0 && block.hasBits == 0;
        return false;
    }
    const int32_t total = kUnitBits * areaWords;
    const int32_t pos = block.bitPos;
    if (block.area == nullptr || pos < 0 || pos >= total || areaWords < 4 || areaWords > 7) {
        // An area DV's geometries do not have, or a position outside the
        // area: one codeword at a time (vlc_fallback.h).
        readOwnAreaBySymbol(block, k, areaWords, pass3Allowed);
        sound = false;
        return false;
    }
    // The passes after this one read the area by the record's own size.
    sound = block.areaWords == areaWords;
    // Most blocks of a picture end at once: the end of block right after the
    // 12-bit header, in the low 4 bits of the first unit. Such a block keeps
    // its whole area after bit 15 as spare bits.
    constexpr uint32_t kEobCode = 0x6;
    if (pos == kBlockHeaderBits && (block.area[1] & 0xF) == kEobCode && block.pairCount >= 0 &&
        block.pairCount < kMaxPairs) {
        block.bitPos = kBlockHeaderBits + 4;
        block.unfinished = 0;
        block.partialBits = 0;
        block.partialCount = 0;
        return false;
    }
    const unsigned __int128 bits = areaBits(block.area, areaWords) << pos;
    reader = {&block,
              static_cast<uint64_t>(bits >> 64),
              static_cast<uint64_t>(bits),
              pos,
              total,
              block.pairCount,
              k};
    return true;
}

// The record as the codeword loop leaves it, with `held` bits of a cut
// codeword in `partial`.
inline void endArea(const AreaReader& r, uint32_t partial, int32_t held) {
    BlockBitState& block = *r.block;
    block.pairCount = static_cast<int8_t>(r.count);
    block.bitPos = static_cast<int8_t>(r.pos);
    block.hasBits = r.pos < r.total ? 1 : 0;
    block.partialBits = static_cast<uint16_t>(partial);
    block.partialCount = static_cast<uint16_t>(held);
}

// One codeword of the loop; false once the block's reading is over. Every
// codeword advances the position by 3 to 16 bits, or runs past the area's
// end. The codeword stays in the table entry's fields, which the common path
// stores as they are; a full pair list goes through storePairAtLimit as
// storePair would send it.
__attribute__((always_inline)) inline bool stepArea(AreaReader& r, uint8_t* pass3Allowed) {
    const auto window = static_cast<uint32_t>(r.high >> 48);
    const uint32_t entry = vlcEntryAt(window);
    const int32_t n = static_cast<int32_t>(entry & 31);
    if (r.pos + n > r.total) {
        // Cut: the bits from pos to the area's end wait in partialBits.
        const int32_t held = r.total - r.pos;
        r.pos = r.total;
        endArea(r, window >> (kUnitBits - held), held);
        return false;
    }
    r.pos += n;
    r.high = (r.high << n) | (r.low >> (64 - n));
    r.low <<= n;
    BlockBitState& block = *r.block;
    bool more;
    if (r.count >= 0 && r.count < kMaxPairs - 1) {
        if ((entry & (1u << 11)) != 0) {
            block.unfinished = 0;
            more = false;
        } else {
            block.runs[r.count] = static_cast<int16_t>(vlcEntryRun(entry));
            block.amps[r.count] = static_cast<int16_t>(vlcEntryAmp(entry, window));
            ++r.count;
            more = true;
        }
    } else {
        more = storePair(symbolAt(window), r.k, block, r.count, pass3Allowed);
    }
    if (!more || r.pos == r.total) {
        endArea(r, 0, 0);
        return false;
    }
    return true;
}

}  // namespace

bool readOwnArea(BlockBitState& block, int32_t k, int32_t areaWords, uint8_t* pass3Allowed) {
    bool sound = true;
    AreaReader reader;
    if (beginArea(block, k, areaWords, pass3Allowed, sound, reader)) {
        while (stepArea(reader, pass3Allowed)) {
        }
    }
    return sound;
}

namespace {

// A block of pass 1 in a lane of readOwnAreas: its unread bits at the top of
// two words, how many of them are left in its area and where its next pair
// goes. The lanes start with few pairs and read at most one area, so their
// pair lists cannot fill up: no full list to watch for, no macroblock flags
// to clear.
struct Lane {
    uint64_t high;
    uint64_t low;
    int32_t rest;  // unread bits of the area, > 0 while the lane reads
    uint8_t* out;  // the bytes of runs[count]; amps[count] lies kAmpsAfterRuns further on
};

// The distance in bytes from a record's runs[i] to its amps[i], so that a
// lane keeps one pointer for both.
constexpr std::ptrdiff_t kAmpsAfterRuns =
    static_cast<std::ptrdiff_t>(offsetof(BlockBitState, amps) - offsetof(BlockBitState, runs));

inline uint8_t* pairBytes(BlockBitState& block, int32_t count) {
    return reinterpret_cast<uint8_t*>(&block) + offsetof(BlockBitState, runs) +
           2 * static_cast<std::ptrdiff_t>(count);
}

// A waiting block and its lane as it begins.
struct LaneStart {
    BlockBitState* block;
    int32_t total;
    Lane lane;
};

// The most pairs a block can store in pass 1: an area of at most 7 units
// (beginArea sends no other to the loop) holds at most 112 bits of
// codewords of at least 3 bits each.
constexpr int32_t kMaxPairsInArea = 7 * kUnitBits / kMinCodeLength;

// True when a block of `count` pairs reading its area cannot store past the
// pair lists' last free place.
inline bool laneCannotFill(int32_t count) {
    return count >= 0 && count + kMaxPairsInArea < kMaxPairs - 1;
}

inline LaneStart startLane(const AreaReader& r) {
    BlockBitState& block = *r.block;
    return {&block, r.total, {r.high, r.low, r.total - r.pos, pairBytes(block, r.count)}};
}

// The record as its lane leaves it.
inline void endLane(const LaneStart& start, const Lane& lane, uint32_t partial, int32_t held) {
    BlockBitState& block = *start.block;
    block.pairCount = static_cast<int8_t>((lane.out - pairBytes(block, 0)) / 2);
    block.bitPos = static_cast<int8_t>(start.total - lane.rest);
    block.hasBits = lane.rest > 0 ? 1 : 0;
    block.partialBits = static_cast<uint16_t>(partial);
    block.partialCount = static_cast<uint16_t>(held);
}

// One codeword of a lane; false once the block's reading is over, its record
// written. What stepArea does for a pair list that cannot fill up.
__attribute__((always_inline)) inline bool stepLane(Lane& lane, const LaneStart& start) {
    const auto window = static_cast<uint32_t>(lane.high >> 48);
    const uint32_t entry = vlcEntryAt(window);
    const int32_t n = static_cast<int32_t>(entry & 31);
    if (n > lane.rest) {
        // Cut: the area's last bits wait in partialBits.
        const int32_t held = lane.rest;
        lane.rest = 0;
        endLane(start, lane, window >> (kUnitBits - held), held);
        return false;
    }
    lane.rest -= n;
    lane.high = (lane.high << n) | (lane.low >> (64 - n));
    lane.low <<= n;
    if ((entry & (1u << 11)) != 0) {
        start.block->unfinished = 0;
        endLane(start, lane, 0, 0);
        return false;
    }
    const auto run = static_cast<int16_t>(vlcEntryRun(entry));
    const auto amp = static_cast<int16_t>(vlcEntryAmp(entry, window));
    std::memcpy(lane.out, &run, sizeof(run));
    std::memcpy(lane.out + kAmpsAfterRuns, &amp, sizeof(amp));
    lane.out += sizeof(run);
    if (lane.rest == 0) {
        endLane(start, lane, 0, 0);
        return false;
    }
    return true;
}

inline void runLane(Lane lane, const LaneStart& start) {
    while (stepLane(lane, start)) {
    }
}

}  // namespace

bool readOwnAreas(BlockBitState* states, const int32_t* blockAreaWords, int32_t blocksPerMacroblock,
                  uint8_t* pass3Allowed) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    bool sound = true;
    // The blocks that need the codeword loop, in segment order. A block
    // whose pair list could fill up on the way (only a record not fresh
    // from prepareSegment) reads alone, as readOwnArea.
    LaneStart waiting[kBlocksPerSegment];
    int32_t count = 0;
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& block = stateOf(states, k, b);
            if (b < blocks) {
                bool blockSound = true;
                AreaReader reader;
                if (beginArea(block, k, blockAreaWords[b], pass3Allowed, blockSound, reader)) {
                    if (laneCannotFill(reader.count)) {
                        waiting[count++] = startLane(reader);
                    } else {
                        while (stepArea(reader, pass3Allowed)) {
                        }
                    }
                }
                sound = blockSound && sound;
            } else {
                sound = sound && block.unfinished == 0 && block.hasBits == 0;
            }
        }
    }
    // Two blocks at a time, each lane taken up by the next waiting block when
    // its block ends, so that two independent codeword chains are in flight.
    // A lane touches only its own record, so the order of the codewords among
    // blocks does not matter.
    if (count == 0) {
        return sound;
    }
    if (count == 1) {
        runLane(waiting[0].lane, waiting[0]);
        return sound;
    }
    const LaneStart* start0 = &waiting[0];
    const LaneStart* start1 = &waiting[1];
    Lane lane0 = start0->lane;
    Lane lane1 = start1->lane;
    const LaneStart* next = waiting + 2;
    const LaneStart* const last = waiting + count;
    for (;;) {
        if (!stepLane(lane0, *start0)) {
            if (next == last) {
                runLane(lane1, *start1);
                break;
            }
            start0 = next++;
            lane0 = start0->lane;
        }
        if (!stepLane(lane1, *start1)) {
            if (next == last) {
                runLane(lane0, *start0);
                break;
            }
            start1 = next++;
            lane1 = start1->lane;
        }
    }
    return sound;
}

void streamWithinMacroblock(BlockBitState* states, uint8_t* pass3Allowed) {
    SpareStream stream;
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        BlockBitState* macroblock = states + k * kBlocksPerMacroblock;
        BlockBitState* blocks[kBlocksPerMacroblock];
        bool anyReceiver = false;
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            blocks[b] = macroblock + b;
            anyReceiver = anyReceiver || macroblock[b].unfinished != 0;
        }
        if (!anyReceiver) {
            continue;
        }
        stream.build(blocks, kBlocksPerMacroblock);
        int32_t pos = 0;
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            // Once the macroblock's spare bits are used up, its later
            // unfinished blocks wait for the segment's in pass 3.
            if (macroblock[b].unfinished != 0 &&
                !feed(macroblock[b], k, stream, pos, pass3Allowed)) {
                break;
            }
        }
        stream.settle(pos);
    }
}

void streamWithinSegment(BlockBitState* states, uint8_t* pass3Allowed) {
    bool anyReceiver = false;
    BlockBitState* blocks[kBlocksPerSegment];
    for (int32_t i = 0; i < kBlocksPerSegment; ++i) {
        blocks[i] = states + i;
        anyReceiver = anyReceiver || states[i].unfinished != 0;
    }
    if (!anyReceiver) {
        return;
    }
    SpareStream stream;
    stream.build(blocks, kBlocksPerSegment);
    int32_t pos = 0;
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        // The flag as it stands when the macroblock is reached: a full pair
        // list met earlier in this pass shuts this macroblock out too.
        if (pass3Allowed[k] == 0) {
            continue;
        }
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& receiver = stateOf(states, k, b);
            if (receiver.unfinished != 0) {
                (void)feed(receiver, k, stream, pos, pass3Allowed);
            }
        }
    }
    stream.settle(pos);
}

void decodeAcCoefficients(BlockBitState* states, const int32_t* blockAreaWords,
                          int32_t blocksPerMacroblock) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    // A block header of DC -256 with the end of block straight after it is
    // not what a coder makes of picture data: it stands in for a macroblock
    // that was not coded normally, whose blocks have no continuation in the
    // segment's spare bits. Were its unfinished blocks to read there, they
    // would eat bits that belong to the macroblocks after it, so the
    // macroblock takes no part in pass 3 as a receiver.
    uint8_t pass3Allowed[kMacroblocksPerSegment] = {1, 1, 1, 1, 1};
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const BlockBitState& block = stateOf(states, k, b);
            if (block.area != nullptr && loadUnit(block.area, 0) == kMinDcEobWord) {
                pass3Allowed[k] = 0;
            }
        }
    }
    // Records that pass 1 read through their area registers, and records
    // that take no part, need no second look before the string passes.
    const bool sound = readOwnAreas(states, blockAreaWords, blocksPerMacroblock, pass3Allowed);
    if (sound || streamable(states)) {
        streamWithinMacroblock(states, pass3Allowed);
        streamWithinSegment(states, pass3Allowed);
    } else {
        spillWithinMacroblockByDonor(states, pass3Allowed);
        spillWithinSegmentByDonor(states, pass3Allowed);
    }
}

}  // namespace zeb
