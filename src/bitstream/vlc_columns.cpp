// The AC passes with dequantisation folded in (see vlc.h for how DV lays the
// code out, vlc.cpp for the passes that keep pair lists). A block's
// coefficients are placed as its codewords are read: its place row (by DCT
// mode, class and QNO) is entered at the scan position of its last
// coefficient, each codeword steps on by its run plus one and sets the
// coefficient there. No pair list is stored, and no second loop over the
// pairs, with its mispredicted end, follows.
#include "bitstream/vlc_columns.h"

#include "bitstream/block_headers.h"
#include "bitstream/column_places.h"
#include "bitstream/spare_stream.h"
#include "bitstream/vlc_table.h"
#include "bitstream/vlc_window.h"

namespace zeb {
namespace {

constexpr uint32_t kEobBit = 1u << 11;
// The end-of-block codeword right after the 12-bit header, in the low 4 bits
// of the area's first unit.
constexpr uint32_t kEobCode = 0x6;
// The last AC coefficient's scan position.
constexpr int32_t kLastScanPosition = 63;

// Where a block's coefficients stand: its place row, the scan position of
// its last coefficient (0 before the first) and its columns.
struct ColumnTarget {
    const uint16_t* row;
    int32_t reached;
    int32_t* columns;
};

// A block of pass 1 in a lane: its unread bits at the top of two words, how
// many of them are left in its area, and its place row entered at its last
// coefficient. Nothing in the lane looks at the row's end: an area's
// codewords cannot step beyond the table's run-out (kPlacesRunOut), every
// entry there sends its value into the block's own columns, and a block
// carried past its 63rd coefficient is found once the passes are over.
struct ColumnLane {
    uint64_t high;
    uint64_t low;
    int32_t rest;
    const uint16_t* place;
    int32_t* columns;
};

struct ColumnLaneStart {
    BlockBitState* block;
    ColumnTarget* target;
    int32_t total;
    ColumnLane lane;
};

// The record and the target as the lane leaves them.
inline void endColumnLane(const ColumnLaneStart& start, const ColumnLane& lane, uint32_t partial,
                          int32_t held) {
    BlockBitState& block = *start.block;
    block.bitPos = static_cast<int8_t>(start.total - lane.rest);
    block.hasBits = lane.rest > 0 ? 1 : 0;
    block.partialBits = static_cast<uint16_t>(partial);
    block.partialCount = static_cast<uint16_t>(held);
    start.target->reached = static_cast<int32_t>(lane.place - start.target->row);
}

// One codeword of a lane; false once the block's reading is over.
__attribute__((always_inline)) inline bool stepColumnLane(ColumnLane& lane,
                                                          const ColumnLaneStart& start) {
    const auto window = static_cast<uint32_t>(lane.high >> 48);
    const uint32_t entry = vlcEntryAt(window);
    const int32_t n = static_cast<int32_t>(entry & 31);
    if (n > lane.rest) {
        // Cut: the area's last bits wait in partialBits.
        const int32_t held = lane.rest;
        lane.rest = 0;
        endColumnLane(start, lane, window >> (kUnitBits - held), held);
        return false;
    }
    lane.rest -= n;
    lane.high = (lane.high << n) | (lane.low >> (64 - n));
    lane.low <<= n;
    if ((entry & kEobBit) != 0) {
        start.block->unfinished = 0;
        endColumnLane(start, lane, 0, 0);
        return false;
    }
    lane.place += vlcEntryRun(entry) + 1;
    const uint32_t place = *lane.place;
    lane.columns[place & 0xFF] = placedValue(place, vlcEntryAmp(entry, window));
    // A codeword that ends right at the area's end is not looked for: the
    // next step finds no bits left (rest 0), which ends the reading as a
    // cut with nothing held.
    return true;
}

inline void runColumnLane(ColumnLane lane, const ColumnLaneStart& start) {
    while (stepColumnLane(lane, start)) {
    }
}

// Pass 1: each block's codewords within its own area, two blocks side by
// side as readOwnAreas reads them. Every block visited gets its DCT mode, its
// DC and its target; a block that reads codewords has its columns cleared
// first. False for a record not fresh from prepareSegment.
bool readAreasIntoColumns(BlockBitState* states, const MacroblockCoefficients* headers,
                          const int32_t* blockAreaWords, int32_t blocks, ColumnBlock* out,
                          ColumnTarget* targets) {
    ColumnLaneStart waiting[kBlocksPerSegment];
    int32_t count = 0;
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t i = k * kBlocksPerMacroblock + b;
            BlockBitState& block = states[i];
            const CoefficientBlock& header = headers[k].blocks[b];
            ColumnBlock& column = out[i];
            ColumnTarget& target = targets[i];
            target = {placeRow(header.dctMode, headers[k].qno, header.classNo), 0, column.columns};
            column.dctMode = header.dctMode;
            if (block.unfinished == 0 || block.hasBits == 0) {
                column.columns[0] = header.coef[0];  // a block of a missing DIF block
                continue;
            }
            if (block.area == nullptr || block.bitPos != kBlockHeaderBits || block.pairCount != 0 ||
                block.partialCount != 0) {
                return false;
            }
            // Most blocks of a picture end at once: the end of block right
            // after the header. Such a block keeps its whole area after bit
            // 15 as spare bits.
            if ((block.area[1] & 0xF) == kEobCode) {
                column.columns[0] = header.coef[0];
                block.bitPos = kBlockHeaderBits + 4;
                block.unfinished = 0;
                continue;
            }
            clearColumns(column.columns);
            column.columns[0] = header.coef[0];  // neither dequantised nor weighted
            const int32_t total = kUnitBits * blockAreaWords[b];
            const unsigned __int128 bits = areaBits(block.area, blockAreaWords[b])
                                           << kBlockHeaderBits;
            waiting[count++] = {&block,
                                &target,
                                total,
                                {static_cast<uint64_t>(bits >> 64), static_cast<uint64_t>(bits),
                                 total - kBlockHeaderBits, target.row, column.columns}};
        }
    }
    if (count == 0) {
        return true;
    }
    if (count == 1) {
        runColumnLane(waiting[0].lane, waiting[0]);
        return true;
    }
    // Each lane taken up by the next waiting block when its block ends, so
    // that two independent codeword chains are in flight.
    const ColumnLaneStart* start0 = &waiting[0];
    const ColumnLaneStart* start1 = &waiting[1];
    ColumnLane lane0 = start0->lane;
    ColumnLane lane1 = start1->lane;
    const ColumnLaneStart* next = waiting + 2;
    const ColumnLaneStart* const last = waiting + count;
    for (;;) {
        if (!stepColumnLane(lane0, *start0)) {
            if (next == last) {
                runColumnLane(lane1, *start1);
                break;
            }
            start0 = next++;
            lane0 = start0->lane;
        }
        if (!stepColumnLane(lane1, *start1)) {
            if (next == last) {
                runColumnLane(lane0, *start0);
                break;
            }
            start1 = next++;
            lane1 = start1->lane;
        }
    }
    return true;
}

// Gives a receiver codewords from the string at `pos` until it is finished
// (true) or the string ends (false; the bits left join its held ones), as
// vlc.cpp's feed does, its coefficients going to its target. A coefficient
// past the 63rd sets `overrun` and ends the reading.
bool feedColumns(BlockBitState& receiver, ColumnTarget& target, const SpareStream& stream,
                 int32_t& pos, bool& overrun) {
    uint32_t at = static_cast<uint32_t>(pos);
    const uint32_t end = static_cast<uint32_t>(stream.bits());
    int32_t reached = target.reached;
    bool finished = false;
    uint32_t held = receiver.partialCount;
    uint32_t partial = receiver.partialBits;
    uint64_t cache = stream.bitsAt(at);
    uint32_t cached = 64 - at % 8;
    for (;;) {
        const auto next = static_cast<uint32_t>(cache >> 48);
        const uint32_t window =
            held == 0 ? next
                      : (((partial & ((1u << held) - 1u)) << (kUnitBits - held)) | (next >> held)) &
                            0xFFFF;
        const uint32_t entry = vlcEntryAt(window);
        const uint32_t needed = (entry & 31) - held;  // > 0: the held bits begin no codeword
        if (needed > end - at) {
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
        if ((entry & kEobBit) != 0) {
            receiver.unfinished = 0;
            finished = true;
            break;
        }
        reached += vlcEntryRun(entry) + 1;
        if (reached > kLastScanPosition) {
            overrun = true;
            finished = true;
            break;
        }
        const uint32_t place = target.row[reached];
        target.columns[place & 0xFF] = placedValue(place, vlcEntryAmp(entry, window));
    }
    target.reached = reached;
    receiver.partialBits = static_cast<uint16_t>(partial);
    receiver.partialCount = static_cast<uint16_t>(held);
    pos = static_cast<int32_t>(at);
    return finished;
}

// Pass 2, as streamWithinMacroblock. False on an overrun.
bool macroblockSpareIntoColumns(BlockBitState* states, ColumnTarget* targets) {
    SpareStream stream;
    bool overrun = false;
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        BlockBitState* macroblock = states + k * kBlocksPerMacroblock;
        BlockBitState* donors[kBlocksPerMacroblock];
        bool anyReceiver = false;
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            donors[b] = macroblock + b;
            anyReceiver = anyReceiver || macroblock[b].unfinished != 0;
        }
        if (!anyReceiver) {
            continue;
        }
        stream.build(donors, kBlocksPerMacroblock);
        int32_t pos = 0;
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            // Once the macroblock's spare bits are used up, its later
            // unfinished blocks wait for the segment's in pass 3.
            if (macroblock[b].unfinished != 0 &&
                !feedColumns(macroblock[b], targets[k * kBlocksPerMacroblock + b], stream, pos,
                             overrun)) {
                break;
            }
            if (overrun) {
                return false;
            }
        }
        stream.settle(pos);
    }
    return true;
}

// Pass 3, as streamWithinSegment. False on an overrun.
bool segmentSpareIntoColumns(BlockBitState* states, ColumnTarget* targets,
                             const uint8_t* pass3Allowed) {
    bool anyReceiver = false;
    BlockBitState* donors[kBlocksPerSegment];
    for (int32_t i = 0; i < kBlocksPerSegment; ++i) {
        donors[i] = states + i;
        anyReceiver = anyReceiver || states[i].unfinished != 0;
    }
    if (!anyReceiver) {
        return true;
    }
    SpareStream stream;
    stream.build(donors, kBlocksPerSegment);
    int32_t pos = 0;
    bool overrun = false;
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        if (pass3Allowed[k] == 0) {
            continue;
        }
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            const int32_t i = k * kBlocksPerMacroblock + b;
            if (states[i].unfinished != 0) {
                (void)feedColumns(states[i], targets[i], stream, pos, overrun);
                if (overrun) {
                    return false;
                }
            }
        }
    }
    stream.settle(pos);
    return true;
}

}  // namespace

bool decodeAcIntoColumns(BlockBitState* states, const MacroblockCoefficients* headers,
                         const int32_t* blockAreaWords, int32_t blocksPerMacroblock,
                         ColumnBlock* blocks) {
    const int32_t count = visitedBlocks(blocksPerMacroblock);
    for (int32_t b = 0; b < count; ++b) {
        if (blockAreaWords[b] < 4 || blockAreaWords[b] > 7) {
            return false;
        }
    }
    // A macroblock holding a block header of DC -256 followed at once by the
    // end of block takes nothing in pass 3 (see decodeAcCoefficients). No
    // block here comes near a full pair list, the other thing that shuts
    // macroblocks out: that takes 64 pairs, hence a coefficient past the
    // 63rd, which ends this decode.
    uint8_t pass3Allowed[kMacroblocksPerSegment] = {1, 1, 1, 1, 1};
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < count; ++b) {
            const BlockBitState& block = states[k * kBlocksPerMacroblock + b];
            if (block.area != nullptr && loadUnit(block.area, 0) == kMinDcEobWord) {
                pass3Allowed[k] = 0;
            }
        }
    }
    // Set by pass 1 for every block visited, the only ones the passes feed
    // and the end reads.
    ColumnTarget targets[kBlocksPerSegment];
    if (!readAreasIntoColumns(states, headers, blockAreaWords, count, blocks, targets) ||
        !macroblockSpareIntoColumns(states, targets) ||
        !segmentSpareIntoColumns(states, targets, pass3Allowed)) {
        return false;
    }
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < count; ++b) {
            const int32_t i = k * kBlocksPerMacroblock + b;
            if (targets[i].reached > kLastScanPosition) {
                return false;  // carried there in pass 1
            }
            blocks[i].dcOnly = targets[i].reached == 0 ? 1 : 0;
        }
    }
    return true;
}

}  // namespace zeb
