// The AC decoder's passes codeword by codeword and donor by donor (see
// vlc_fallback.h for when they run).
#include "bitstream/vlc_fallback.h"

#include "bitstream/pair_list.h"
#include "bitstream/vlc_table.h"
#include "bitstream/vlc_window.h"

namespace zeb {
namespace {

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
        VlcSymbol symbol;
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

SymbolRead readOwnSymbol(BlockBitState& block, int32_t areaWords, VlcSymbol& symbol) {
    symbol = VlcSymbol{};
    const int32_t total = kUnitBits * areaWords;
    const int32_t pos = block.bitPos;
    if (block.area == nullptr || pos < 0 || pos >= total) {
        block.hasBits = 0;
        return SymbolRead::Cut;
    }
    const uint32_t window = windowAt(block.area, areaWords, pos);
    const VlcSymbol decoded = symbolAt(window);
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

void readOwnAreaBySymbol(BlockBitState& block, int32_t macroblock, int32_t areaWords,
                         uint8_t* pass3Allowed) {
    while (block.hasBits != 0) {
        VlcSymbol symbol{};
        if (readOwnSymbol(block, areaWords, symbol) == SymbolRead::Cut) {
            return;
        }
        storeSymbol(symbol, macroblock, block, pass3Allowed);
        if (block.unfinished == 0) {
            return;
        }
    }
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
        return readSpillSymbolBitwise(donor, donorAreaWords, partialBits, partialCount, symbol);
    }
    // The held bits followed by the donor's next ones: the codeword at its
    // head is the one that taking donor bits one at a time would complete,
    // as no codeword is a prefix of another.
    const uint32_t donorBits = windowAt(donor.area, donorAreaWords, pos);
    const uint32_t heldBits = partialBits & ((1u << held) - 1u);
    const uint32_t window = ((heldBits << (kUnitBits - held)) | (donorBits >> held)) & 0xFFFF;
    const VlcSymbol decoded = symbolAt(window);
    const int32_t needed = decoded.length - held;
    if (needed <= 0) {
        return readSpillSymbolBitwise(donor, donorAreaWords, partialBits, partialCount, symbol);
    }
    const int32_t available = total - pos;
    if (needed <= available) {
        donor.bitPos = static_cast<int8_t>(pos + needed);
        if (needed == available) {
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

int32_t readSpillSymbolBitwise(BlockBitState& donor, int32_t donorAreaWords, uint16_t& partialBits,
                               uint16_t& partialCount, VlcSymbol& symbol) {
    symbol = VlcSymbol{};
    const int32_t total = kUnitBits * donorAreaWords;
    bool matched = false;
    while (donor.hasBits != 0 && donor.area != nullptr) {
        const int32_t pos = donor.bitPos;
        if (pos < 0 || pos >= total) {
            break;
        }
        const uint16_t unit = loadUnit(donor.area, pos / kUnitBits);
        for (int32_t bit = pos % kUnitBits; bit < kUnitBits && !matched; ++bit) {
            partialBits = static_cast<uint16_t>((partialBits << 1) | ((unit >> (15 - bit)) & 1));
            ++partialCount;
            ++donor.bitPos;
            if (decodeCodeword(partialBits, partialCount, &symbol) == 1) {
                partialBits = 0;
                partialCount = 0;
                matched = true;
            }
        }
        if (donor.bitPos >= total) {
            break;
        }
        if (matched) {
            return 1;
        }
    }
    donor.hasBits = 0;
    return matched ? 1 : 0;
}

void spillWithinMacroblockByDonor(BlockBitState* states, uint8_t* pass3Allowed) {
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        BlockBitState* macroblock = states + k * kBlocksPerMacroblock;
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& receiver = macroblock[b];
            if (receiver.unfinished == 0) {
                continue;
            }
            int32_t last = 0;
            for (int32_t d = 0; d < kBlocksPerMacroblock && receiver.unfinished != 0; ++d) {
                BlockBitState& donor = macroblock[d];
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

void spillWithinSegmentByDonor(BlockBitState* states, uint8_t* pass3Allowed) {
    // Donors only ever run dry, so those before the first one with bits left
    // need not be looked at again.
    int32_t firstDonor = 0;
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        if (pass3Allowed[k] == 0) {
            continue;
        }
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& receiver = stateOf(states, k, b);
            while (firstDonor < kBlocksPerSegment && states[firstDonor].hasBits == 0) {
                ++firstDonor;
            }
            for (int32_t donorIndex = firstDonor;
                 donorIndex < kBlocksPerSegment && receiver.unfinished != 0; ++donorIndex) {
                BlockBitState& donor = states[donorIndex];
                if (&donor == &receiver || donor.hasBits == 0) {
                    continue;
                }
                (void)drainDonor(receiver, donor, k, pass3Allowed);
            }
        }
    }
}

}  // namespace zeb
