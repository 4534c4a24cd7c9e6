/*
 * Decodes a segment's AC codewords in three passes over shared block records. Each block first
 * reads its own area, and a codeword cut off at the end leaves its leading bits in partialBits and
 * partialCount. The spill passes then continue with bits from other blocks, first of the same
 * macroblock, then of the whole segment. In the records, unfinished marks a block that still wants
 * codewords and hasBits one that can give bits. A macroblock whose pass3Allowed flag is zero
 * receives nothing in the third pass, but its blocks may still give.
 */
#include "reference/vlc_reference.h"

#include "bitstream/pair_list.h"
#include "bitstream/vlc_fallback.h"
#include "bitstream/vlc_table.h"

namespace zeb {
namespace {

constexpr int32_t kUnitBits = 16;

BlockBitState& stateOf(BlockBitState* states, int32_t k, int32_t b) {
    return states[k * kBlocksPerMacroblock + b];
}

// The next codeword of a block's own area, from a window of the unit that
// holds bitPos and the top bits of the unit after it (zeros past the area).
SymbolRead readOwnSymbolReference(BlockBitState& block, int32_t areaWords, VlcSymbol& symbol) {
    symbol = VlcSymbol{};
    const int32_t total = kUnitBits * areaWords;
    const int32_t pos = block.bitPos;
    if (block.area == nullptr || pos < 0 || pos >= total) {
        block.hasBits = 0;
        return SymbolRead::Cut;
    }
    const int32_t unit = pos / kUnitBits;
    const int32_t offset = pos % kUnitBits;
    // At pos 20 the unit is 1 and the offset 4, so the window takes the last 12 bits of unit 1 and
    // the top 4 bits of unit 2. The mask below removes the bits already read, which the shift
    // pushed above bit 15.
    uint32_t window = static_cast<uint32_t>(loadUnit(block.area, unit)) << offset;
    if (offset > 0 && unit + 1 < areaWords) {
        window |= loadUnit(block.area, unit + 1) >> (kUnitBits - offset);
    }
    window &= 0xFFFF;

    VlcSymbol decoded{};
    (void)decodeWindow(static_cast<uint16_t>(window), &decoded);
    const int32_t end = pos + decoded.length;
    // Zeros beyond the area may have taken part in the match, so the codeword counts only if its
    // length ends inside the area.
    if (end <= total) {
        block.bitPos = static_cast<int8_t>(end);
        if (end == total) {
            block.hasBits = 0;
        }
        block.partialBits = 0;
        block.partialCount = 0;
        symbol = decoded;
        return SymbolRead::Complete;
    }
    // The cut codeword's bits are kept right-aligned for the spill passes: with total 112 and pos
    // 107, the top 5 bits of the window are shifted down by 11.
    const int32_t kept = total - pos;
    block.partialCount = static_cast<uint16_t>(kept);
    block.partialBits = static_cast<uint16_t>(window >> (kUnitBits - kept));
    block.bitPos = static_cast<int8_t>(total);
    block.hasBits = 0;
    return SymbolRead::Cut;
}

// Returns the result of the last spill read, where 1 means a completed codeword, or 0 if the
// receiver needed nothing. Draining stops when the receiver is finished, a read gives anything but
// 1, or the donor has run out.
int32_t drainDonorReference(BlockBitState& receiver, BlockBitState& donor, int32_t macroblock,
                            uint8_t* pass3Allowed) {
    int32_t last = 0;
    while (receiver.unfinished != 0) {
        VlcSymbol symbol{};
        last = readSpillSymbolBitwise(donor, donor.areaWords, receiver.partialBits,
                                      receiver.partialCount, symbol);
        if (last != 1) {
            break;
        }
        storeSymbol(symbol, macroblock, receiver, pass3Allowed);
        if (donor.hasBits == 0) {
            break;
        }
    }
    return last;
}

void decodeOwnAreaReference(BlockBitState* states, int32_t k, int32_t b, int32_t areaWords,
                            uint8_t* pass3Allowed) {
    BlockBitState& block = stateOf(states, k, b);
    if (block.unfinished == 0) {
        return;
    }
    while (block.hasBits != 0) {
        VlcSymbol symbol{};
        if (readOwnSymbolReference(block, areaWords, symbol) == SymbolRead::Cut) {
            return;
        }
        storeSymbol(symbol, k, block, pass3Allowed);
        // A block that ends early leaves hasBits set and bitPos behind its last codeword, which
        // makes the rest of its area available to the spill passes.
        if (block.unfinished == 0) {
            return;
        }
    }
}

void spillWithinMacroblockReference(BlockBitState* states, uint8_t* pass3Allowed) {
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& receiver = stateOf(states, k, b);
            if (receiver.unfinished == 0) {
                continue;
            }
            int32_t last = 0;
            for (int32_t d = 0; d < kBlocksPerMacroblock && receiver.unfinished != 0; ++d) {
                BlockBitState& donor = stateOf(states, k, d);
                if (d == b || donor.hasBits == 0) {
                    continue;
                }
                last = drainDonorReference(receiver, donor, k, pass3Allowed);
            }
            // last is still 0 when no other block of the macroblock had bits to give, so the
            // blocks after this one are not tried.
            if (receiver.unfinished != 0 && last == 0) {
                break;
            }
        }
    }
}

void spillWithinSegmentReference(BlockBitState* states, uint8_t* pass3Allowed) {
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        if (pass3Allowed[k] == 0) {
            continue;
        }
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& receiver = stateOf(states, k, b);
            for (int32_t donorIndex = 0; donorIndex < kBlocksPerSegment && receiver.unfinished != 0;
                 ++donorIndex) {
                BlockBitState& donor = states[donorIndex];
                // Donors are numbered across the whole segment here, so the receiver is recognised
                // by its address rather than by b.
                if (&donor == &receiver || donor.hasBits == 0) {
                    continue;
                }
                (void)drainDonorReference(receiver, donor, k, pass3Allowed);
            }
        }
    }
}

}  // namespace

int32_t decodeWindow(uint16_t window, VlcSymbol* symbol) {
    if (symbol == nullptr) {
        return 0;
    }
    const uint32_t entry = kVlcPackedTable[window >> (kMaxCodeLength - kWindowIndexBits)];
    VlcSymbol decoded{};
    // An entry packs the length in bits 0..4, the run in bits 5..10, the end-of-block flag in bit
    // 11 and the amplitude in the upper half: 0x00020043 means length 3, run 2, no end of block,
    // amplitude 2.
    decoded.length = static_cast<int16_t>(entry & 31);
    decoded.run = static_cast<int16_t>((entry >> 5) & 63);
    decoded.eob = static_cast<int16_t>((entry >> 11) & 1);
    decoded.amp = static_cast<int16_t>(entry >> 16);
    // The table index lacks the window's low bits, so for this length the amplitude is taken from
    // the window itself: 8 bits of magnitude, then the sign in bit 0. Low nine bits of 0xC9 give
    // -100.
    if (decoded.length == kAmpFormLength) {
        const int32_t amp = (window >> 1) & 0xFF;
        decoded.amp = static_cast<int16_t>((window & 1) != 0 ? -amp : amp);
    }
    *symbol = decoded;
    return 1;
}

void decodeAcCoefficientsReference(BlockBitState* states, const int32_t* blockAreaWords,
                                   int32_t blocksPerMacroblock) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    uint8_t pass3Allowed[kMacroblocksPerSegment] = {1, 1, 1, 1, 1};
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const BlockBitState& block = stateOf(states, k, b);
            // A single block starting with this word bars its whole macroblock from receiving in
            // the third pass. Areas of absent DIF blocks are null and must not be loaded.
            if (block.area != nullptr && loadUnit(block.area, 0) == kMinDcEobWord) {
                pass3Allowed[k] = 0;
            }
        }
    }
    // The first pass has to finish for all blocks before any spilling, since a donor's spare bits
    // are known only once its own codewords are read.
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            decodeOwnAreaReference(states, k, b, blockAreaWords[b], pass3Allowed);
        }
    }
    spillWithinMacroblockReference(states, pass3Allowed);
    spillWithinSegmentReference(states, pass3Allowed);
}

}  // namespace zeb
