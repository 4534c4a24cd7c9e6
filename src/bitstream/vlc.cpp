// Variable-length decoding of the AC coefficients of one video segment.
//
// DV gives every DCT block a fixed area in its macroblock's DIF block: 112
// bits for a luminance block, 80 for a colour-difference block, the first 12
// of them the block header. A block whose codewords, up to its end of block,
// are shorter than its area leaves the rest unused: those are its spare bits.
// A block whose codewords are longer stops at the end of its area, even in the
// middle of a codeword, and the encoder writes the rest into spare bits of
// other blocks: first those of the same macroblock, then, when the macroblock
// has none left, those of any macroblock of the video segment. The decoder
// reads the code back in the same three passes:
//   1. every block decodes its own area;
//   2. the unfinished blocks of each macroblock take its spare bits, block by
//      block, each donor in bit order until it runs dry;
//   3. the unfinished blocks of the segment take the spare bits left in all
//      five macroblocks, which they consume as one stream in macroblock order.
// Pass 3 shares one stream among the whole segment, so a macroblock whose
// data cannot be trusted would lead every later receiver astray; such
// macroblocks take nothing in pass 3 (see pass3Allowed below), although their
// own spare bits still serve the others.

#include "bitstream/vlc.h"

#include "bitstream/vlc_passes.h"
#include "bitstream/vlc_reference.h"
#include "bitstream/vlc_table.h"

namespace zeb {
namespace {

constexpr int32_t kUnitBits = 16;

BlockBitState& stateOf(BlockBitState* states, int32_t k, int32_t b) {
    return states[k * kBlocksPerMacroblock + b];
}

// The 16 bits of an area of `areaWords` units from bit `pos` on, first bit
// highest; past the area's end zeros come in.
uint32_t windowAt(const uint8_t* area, int32_t areaWords, int32_t pos) {
    const int32_t unit = pos / kUnitBits;
    const int32_t offset = pos % kUnitBits;
    uint32_t window = static_cast<uint32_t>(loadUnit(area, unit)) << offset;
    if (offset > 0 && unit + 1 < areaWords) {
        window |= loadUnit(area, unit + 1) >> (kUnitBits - offset);
    }
    return window & 0xFFFF;
}

VlcSymbol makeSymbol(int32_t run, int32_t amp, bool negative, int32_t length, int32_t eob) {
    VlcSymbol symbol{};
    symbol.run = static_cast<int16_t>(run);
    symbol.amp = static_cast<int16_t>(negative && amp != 0 ? -amp : amp);
    symbol.length = static_cast<int16_t>(length);
    symbol.eob = static_cast<int16_t>(eob);
    return symbol;
}

// Takes the receiver's codewords from one donor until the receiver is
// finished or the donor is dry. Returns the result of the last spill read.
int32_t drainDonor(BlockBitState& receiver, BlockBitState& donor, int32_t macroblock,
                   uint8_t* pass3Allowed) {
    int32_t last = 0;
    while (receiver.unfinished != 0) {
        VlcSymbol symbol{};
        last = readSpillSymbol(donor, donor.areaWords, receiver.partialBits, receiver.partialCount,
                               symbol);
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

}  // namespace

int32_t decodeCodeword(uint16_t code, int32_t length, VlcSymbol* symbol) {
    if (symbol == nullptr) {
        return 0;
    }
    *symbol = VlcSymbol{};
    if (length < kMinCodeLength || length > kMaxCodeLength) {
        return 0;
    }
    const uint32_t bits = code & ((1u << length) - 1u);
    if (length == kAmpFormLength) {
        if ((bits >> 9) != kAmpFormPrefix) {
            return 0;
        }
        *symbol =
            makeSymbol(0, static_cast<int32_t>((bits >> 1) & 0xFF), (bits & 1) != 0, length, 0);
        return 1;
    }
    if (length == kRunFormLength && (bits >> 6) == kRunFormPrefix) {
        *symbol = makeSymbol(static_cast<int32_t>(bits & 63), 0, false, length, 0);
        return 1;
    }
    int32_t count = 0;
    const VlcCode* codes = listedCodesOfLength(length, &count);
    for (int32_t i = 0; i < count; ++i) {
        const VlcCode& entry = codes[i];
        const bool hasSign = entry.amp != 0;
        if ((hasSign ? bits >> 1 : bits) == entry.bits) {
            *symbol =
                makeSymbol(entry.run, entry.amp, hasSign && (bits & 1) != 0, length, entry.eob);
            return 1;
        }
    }
    return 0;
}

int32_t decodeWindow(uint16_t window, VlcSymbol* symbol) {
    if (symbol == nullptr) {
        return 0;
    }
    const VlcWindowEntry entry = vlcWindowEntry(window);
    if (entry.length == kAmpFormLength) {
        *symbol = makeSymbol(0, (window >> 1) & 0xFF, (window & 1) != 0, entry.length, 0);
        return 1;
    }
    const bool negative = ((window >> (kMaxCodeLength - entry.length)) & 1) != 0;
    *symbol = makeSymbol(entry.run, entry.amp, negative, entry.length, entry.eob);
    return 1;
}

SymbolRead readOwnSymbol(BlockBitState& block, int32_t areaWords, VlcSymbol& symbol) {
    symbol = VlcSymbol{};
    const int32_t total = kUnitBits * areaWords;
    const int32_t pos = block.bitPos;
    if (block.area == nullptr || pos < 0 || pos >= total) {
        block.hasBits = 0;
        return SymbolRead::Cut;
    }
    const uint32_t window = windowAt(block.area, areaWords, pos);

    VlcSymbol decoded{};
    (void)decodeWindow(static_cast<uint16_t>(window), &decoded);  // the code is complete
    const int32_t end = pos + decoded.length;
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
    // The codeword goes on in spare bits elsewhere: keep the bits it has here,
    // the last total - pos bits of the area, for passes 2 and 3 to complete.
    const int32_t kept = total - pos;
    block.partialCount = static_cast<uint16_t>(kept);
    block.partialBits = static_cast<uint16_t>(window >> (kUnitBits - kept));
    block.bitPos = static_cast<int8_t>(total);
    block.hasBits = 0;
    return SymbolRead::Cut;
}

int32_t readSpillSymbol(BlockBitState& donor, int32_t donorAreaWords, uint16_t& partialBits,
                        uint16_t& partialCount, VlcSymbol& symbol) {
    const int32_t total = kUnitBits * donorAreaWords;
    const int32_t pos = donor.bitPos;
    const int32_t held = partialCount;
    // The decoder itself only ever holds fewer than 16 bits, none of which
    // begin a codeword; any other state goes the bit-by-bit way.
    if (donor.hasBits == 0 || donor.area == nullptr || pos < 0 || pos >= total ||
        held >= kMaxCodeLength) {
        return readSpillSymbolReference(donor, donorAreaWords, partialBits, partialCount, symbol);
    }
    // The held bits followed by the donor's next ones: the codeword at its
    // head is the one that taking donor bits one at a time would complete,
    // as no codeword is a prefix of another.
    const uint32_t donorBits = windowAt(donor.area, donorAreaWords, pos);
    const uint32_t heldBits = partialBits & ((1u << held) - 1u);
    const uint32_t window = ((heldBits << (kUnitBits - held)) | (donorBits >> held)) & 0xFFFF;
    VlcSymbol decoded{};
    (void)decodeWindow(static_cast<uint16_t>(window), &decoded);
    const int32_t needed = decoded.length - held;
    if (needed <= 0) {
        return readSpillSymbolReference(donor, donorAreaWords, partialBits, partialCount, symbol);
    }
    const int32_t available = total - pos;
    if (needed <= available) {
        donor.bitPos = static_cast<int8_t>(pos + needed);
        if (pos + needed == total) {
            donor.hasBits = 0;
        }
        partialBits = 0;
        partialCount = 0;
        symbol = decoded;
        return 1;
    }
    // The donor runs dry first (fewer than 16 bits left): all of its bits
    // join the held ones and the next donor goes on with the codeword.
    partialBits = static_cast<uint16_t>((static_cast<uint32_t>(partialBits) << available) |
                                        (donorBits >> (kUnitBits - available)));
    partialCount = static_cast<uint16_t>(held + available);
    donor.bitPos = static_cast<int8_t>(total);
    donor.hasBits = 0;
    symbol = VlcSymbol{};
    return 0;
}

void storeSymbol(const VlcSymbol& symbol, int32_t macroblock, BlockBitState& block,
                 uint8_t* pass3Allowed) {
    // A block can hold 63 AC coefficients, so a code that reaches a 64th pair
    // without an end of block is broken: its last pair is dropped, the block
    // ends, and from this macroblock on the segment's shared spare bits are
    // no longer handed out, their alignment being in doubt.
    auto endFullBlock = [&] {
        block.runs[kMaxPairs - 1] = 0;
        block.amps[kMaxPairs - 1] = 0;
        block.unfinished = 0;
        for (int32_t k = macroblock < 0 ? 0 : macroblock; k < kMacroblocksPerSegment; ++k) {
            pass3Allowed[k] = 0;
        }
    };
    if (block.pairCount >= kMaxPairs) {
        endFullBlock();
        return;
    }
    if (symbol.eob != 0) {
        block.unfinished = 0;
        return;
    }
    block.runs[block.pairCount] = symbol.run;
    block.amps[block.pairCount] = symbol.amp;
    ++block.pairCount;
    if (block.pairCount == kMaxPairs) {
        endFullBlock();
    }
}

void decodeOwnArea(BlockBitState* states, int32_t k, int32_t b, int32_t areaWords,
                   uint8_t* pass3Allowed) {
    BlockBitState& block = stateOf(states, k, b);
    if (block.unfinished == 0) {
        return;
    }
    // Every codeword advances bitPos by at least 3 bits, or ends the area.
    while (block.hasBits != 0) {
        VlcSymbol symbol{};
        if (readOwnSymbol(block, areaWords, symbol) == SymbolRead::Cut) {
            return;
        }
        storeSymbol(symbol, k, block, pass3Allowed);
        if (block.unfinished == 0) {
            return;
        }
    }
}

void spillWithinMacroblock(BlockBitState* states, uint8_t* pass3Allowed) {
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
                last = drainDonor(receiver, donor, k, pass3Allowed);
            }
            // Every donor of the macroblock has run dry: its later unfinished
            // blocks wait for the segment's spare bits in pass 3.
            if (receiver.unfinished != 0 && last == 0) {
                break;
            }
        }
    }
}

void spillWithinSegment(BlockBitState* states, uint8_t* pass3Allowed) {
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        if (pass3Allowed[k] == 0) {
            continue;
        }
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& receiver = stateOf(states, k, b);
            for (int32_t donorIndex = 0; donorIndex < kBlocksPerSegment && receiver.unfinished != 0;
                 ++donorIndex) {
                BlockBitState& donor = states[donorIndex];
                if (&donor == &receiver || donor.hasBits == 0) {
                    continue;
                }
                (void)drainDonor(receiver, donor, k, pass3Allowed);
            }
        }
    }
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
            if (block.area != nullptr && loadUnit(block.area, 0) == MIN_DC_EOB_WORD) {
                pass3Allowed[k] = 0;
            }
        }
    }
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            decodeOwnArea(states, k, b, blockAreaWords[b], pass3Allowed);
        }
    }
    spillWithinMacroblock(states, pass3Allowed);
    spillWithinSegment(states, pass3Allowed);
}

void expandPairs(const BlockBitState* states, int32_t blocksPerMacroblock,
                 MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const BlockBitState& state = states[k * kBlocksPerMacroblock + b];
            int32_t* coef = segment[k].blocks[b].coef;
            const int32_t pairs = state.pairCount < 0           ? 0
                                  : state.pairCount > kMaxPairs ? kMaxPairs
                                                                : state.pairCount;
            int32_t pos = 1;
            for (int32_t i = 0; i < pairs; ++i) {
                const int32_t run = state.runs[i];
                // A pair that would carry past coefficient 63 ends the block.
                if (run < 0 || pos + run > 63) {
                    break;
                }
                for (int32_t j = 0; j < run; ++j) {
                    coef[pos++] = 0;
                }
                coef[pos++] = state.amps[i];
            }
            while (pos < 64) {
                coef[pos++] = 0;
            }
        }
    }
}

}  // namespace zeb
