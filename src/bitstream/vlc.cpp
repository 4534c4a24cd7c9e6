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

#include <cstring>

#include "bitstream/pair_list.h"
#include "bitstream/vlc_passes.h"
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

// The codeword at the head of a 16-bit window, by table: its length and, for
// the 16-bit form, its amplitude from the window's low 9 bits; the sign is
// the codeword's last bit.
inline VlcSymbol symbolAt(uint32_t window) {
    window &= 0xFFFF;
    uint32_t entry = kVlcShortTable[window >> (kMaxCodeLength - kShortIndexBits)];
    if ((entry & 31) == 0) {
        entry = kVlcPackedTable[window >> (kMaxCodeLength - kWindowIndexBits)];
    }
    VlcSymbol symbol;
    symbol.length = static_cast<int16_t>(entry & 31);
    symbol.run = static_cast<int16_t>((entry >> 5) & 63);
    symbol.eob = static_cast<int16_t>((entry >> 11) & 1);
    symbol.amp = static_cast<int16_t>(entry >> 16);
    if (symbol.length == kAmpFormLength) {
        const int32_t amp = static_cast<int32_t>((window >> 1) & 0xFF);
        const int32_t negative = -static_cast<int32_t>(window & 1);  // all ones if negative
        symbol.amp = static_cast<int16_t>((amp ^ negative) - negative);
    }
    return symbol;
}

// Eight bytes as one big-endian word.
inline uint64_t loadBigEndian64(const uint8_t* bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return __builtin_bswap64(value);
}

// The bits of an area of 4 to 7 units, first bit highest, zeros after the
// area's end; read without touching a byte beyond the area.
inline unsigned __int128 areaBits(const uint8_t* area, int32_t areaWords) {
    const int32_t bytes = 2 * areaWords;
    const uint64_t high = loadBigEndian64(area);
    // Bytes 8 .. bytes - 1, read as the last 8 bytes of the area and moved up.
    const uint64_t low = bytes > 8 ? loadBigEndian64(area + bytes - 8) << (8 * (16 - bytes)) : 0;
    return (static_cast<unsigned __int128>(high) << 64) | low;
}

// The pairs of a block while a pass gives it codewords one after another,
// with the count held aside until finish().
class PairList {
  public:
    explicit PairList(BlockBitState& block) : block_(block), count_(block.pairCount) {}

    // Takes one codeword; false once the block is finished.
    bool add(const VlcSymbol& symbol, int32_t macroblock, uint8_t* pass3Allowed) {
        return storePair(symbol, macroblock, block_, count_, pass3Allowed);
    }

    void finish() { block_.pairCount = static_cast<int8_t>(count_); }

  private:
    BlockBitState& block_;
    int32_t count_;
};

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

// The spare bits that a pass hands out, end to end: the unread bits of each
// donor in the order the pass visits donors. A receiver takes codewords from
// wherever the previous one stopped, as the passes do donor by donor (a donor
// is used until it runs dry, and dry donors are skipped), so one linear read
// of this string does the work of walking the donors.
class SpareStream {
  public:
    // Appends the unread bits of the donors listed, those with bits left.
    void build(BlockBitState* const* donors, int32_t count) {
        count_ = 0;
        bits_ = 0;
        uint64_t pending = 0;  // bits not yet stored, first bit highest
        int32_t pendingBits = 0;
        uint8_t* out = bytes_;
        const auto put = [&](uint64_t value, int32_t n) {  // value: n bits at the top
            pending |= value >> pendingBits;
            if (pendingBits + n >= 64) {
                storeBigEndian(out, pending);
                out += 8;
                pending = pendingBits == 0 ? 0 : value << (64 - pendingBits);
                pendingBits += n - 64;
            } else {
                pendingBits += n;
            }
        };
        for (int32_t i = 0; i < count; ++i) {
            BlockBitState& donor = *donors[i];
            if (donor.hasBits == 0) {
                continue;
            }
            const int32_t pos = donor.bitPos;
            const int32_t n = kUnitBits * donor.areaWords - pos;
            const unsigned __int128 bits = areaBits(donor.area, donor.areaWords) << pos;
            donor_[count_] = &donor;
            start_[count_] = bits_;
            length_[count_] = n;
            ++count_;
            bits_ += n;
            const auto high = static_cast<uint64_t>(bits >> 64);
            put(n >= 64 ? high : high & ~(~0ull >> n), n >= 64 ? 64 : n);
            if (n > 64) {
                const auto low = static_cast<uint64_t>(bits);
                put(low & ~(~0ull >> (n - 64)), n - 64);
            }
        }
        storeBigEndian(out, pending);
        storeBigEndian(out + 8, 0);  // zeros after the end, for bitsAt
        storeBigEndian(out + 16, 0);
    }

    int32_t bits() const { return bits_; }

    // At least 57 bits from `pos` on, first bit highest; zeros past the end.
    uint64_t bitsAt(uint32_t pos) const { return loadBigEndian64(bytes_ + pos / 8) << (pos % 8); }

    // Gives the donors the positions that reading the string up to `pos`
    // leaves them: bits taken advance bitPos, a donor taken to its end is dry.
    void settle(int32_t pos) const {
        for (int32_t i = 0; i < count_; ++i) {
            const int32_t taken = pos - start_[i];
            if (taken <= 0) {
                break;
            }
            BlockBitState& donor = *donor_[i];
            if (taken >= length_[i]) {
                donor.bitPos = static_cast<int8_t>(donor.bitPos + length_[i]);
                donor.hasBits = 0;
            } else {
                donor.bitPos = static_cast<int8_t>(donor.bitPos + taken);
            }
        }
    }

  private:
    static void storeBigEndian(uint8_t* out, uint64_t value) {
        for (int i = 7; i >= 0; --i) {
            out[i] = static_cast<uint8_t>(value);
            value >>= 8;
        }
    }

    // 30 areas of at most 112 bits, and room for bitsAt past the end.
    uint8_t bytes_[kBlocksPerSegment * 14 + 24];
    BlockBitState* donor_[kBlocksPerSegment];
    int32_t start_[kBlocksPerSegment];
    int32_t length_[kBlocksPerSegment];
    int32_t count_ = 0;
    int32_t bits_ = 0;
};

// Gives a receiver codewords from the string at `pos` until it is finished
// (true) or the string ends (false; the bits left join its held ones).
bool feed(BlockBitState& receiver, int32_t macroblock, const SpareStream& stream, int32_t& pos,
          uint8_t* pass3Allowed) {
    if (receiver.unfinished == 0) {
        return true;
    }
    uint32_t at = static_cast<uint32_t>(pos);
    const uint32_t end = static_cast<uint32_t>(stream.bits());
    PairList pairs(receiver);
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
        const VlcSymbol symbol = symbolAt(window);
        const uint32_t needed = static_cast<uint32_t>(symbol.length) - held;  // > 0: streamable()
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
        if (!pairs.add(symbol, macroblock, pass3Allowed)) {
            finished = true;
            break;
        }
    }
    pairs.finish();
    receiver.partialBits = static_cast<uint16_t>(partial);
    receiver.partialCount = static_cast<uint16_t>(held);
    pos = static_cast<int32_t>(at);
    return finished;
}

// True when the segment's records are as pass 1 leaves them, which the
// string reading relies on: donors with a sound position in an area of 4 to
// 7 units, receivers without bits of their own and holding fewer than 16
// bits that begin no codeword. Anything else goes donor by donor.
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

// Pass 1 for one block of macroblock k. True when the block is left as the
// string passes rely on (see streamable()): read here through its area
// register, or taking no part in the passes at all.
inline bool readOwnArea(BlockBitState& block, int32_t k, int32_t areaWords, uint8_t* pass3Allowed) {
    if (block.unfinished == 0 || block.hasBits == 0) {
        return block.unfinished == 0 && block.hasBits == 0;
    }
    const int32_t total = kUnitBits * areaWords;
    int32_t pos = block.bitPos;
    if (block.area == nullptr || pos < 0 || pos >= total || areaWords < 4 || areaWords > 7) {
        // Areas the geometries of DV do not have: one codeword at a time.
        while (block.hasBits != 0) {
            VlcSymbol symbol{};
            if (readOwnSymbol(block, areaWords, symbol) == SymbolRead::Cut) {
                return false;
            }
            storeSymbol(symbol, k, block, pass3Allowed);
            if (block.unfinished == 0) {
                return false;
            }
        }
        return false;
    }
    // The passes after this one read the area by the record's own size.
    const bool sound = block.areaWords == areaWords;
    // Most blocks of a picture end at once: the end of block right after the
    // 12-bit header, in the low 4 bits of the first unit. Such a block keeps
    // its whole area after bit 15 as spare bits.
    constexpr int32_t kHeaderBits = 12;
    constexpr uint32_t kEobCode = 0x6;
    if (pos == kHeaderBits && (block.area[1] & 0xF) == kEobCode && block.pairCount >= 0 &&
        block.pairCount < kMaxPairs) {
        block.bitPos = kHeaderBits + 4;
        block.unfinished = 0;
        block.partialBits = 0;
        block.partialCount = 0;
        return sound;
    }
    // The unread bits at the top of one register, moved up as codewords go;
    // every codeword advances the position by at least 3 bits, or runs past
    // the area's end.
    unsigned __int128 bits = areaBits(block.area, areaWords) << pos;
    PairList pairs(block);
    uint32_t partial = 0;
    int32_t held = 0;
    for (;;) {
        const auto window = static_cast<uint32_t>(bits >> 112);
        const VlcSymbol symbol = symbolAt(window);
        if (pos + symbol.length > total) {
            // Cut: the bits from pos to the area's end wait in partialBits.
            held = total - pos;
            partial = window >> (kUnitBits - held);
            pos = total;
            break;
        }
        pos += symbol.length;
        bits <<= symbol.length;
        if (!pairs.add(symbol, k, pass3Allowed) || pos == total) {
            break;
        }
    }
    pairs.finish();
    block.bitPos = static_cast<int8_t>(pos);
    block.hasBits = pos < total ? 1 : 0;
    block.partialBits = static_cast<uint16_t>(partial);
    block.partialCount = static_cast<uint16_t>(held);
    return sound;
}

// Passes 2 and 3 on records that streamable() accepts; pass 2 leaves them
// acceptable for pass 3.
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

void decodeOwnArea(BlockBitState* states, int32_t k, int32_t b, int32_t areaWords,
                   uint8_t* pass3Allowed) {
    (void)readOwnArea(stateOf(states, k, b), k, areaWords, pass3Allowed);
}

void spillWithinMacroblock(BlockBitState* states, uint8_t* pass3Allowed) {
    if (streamable(states)) {
        streamWithinMacroblock(states, pass3Allowed);
    } else {
        spillWithinMacroblockByDonor(states, pass3Allowed);
    }
}

void spillWithinSegment(BlockBitState* states, uint8_t* pass3Allowed) {
    if (streamable(states)) {
        streamWithinSegment(states, pass3Allowed);
    } else {
        spillWithinSegmentByDonor(states, pass3Allowed);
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
            if (block.area != nullptr && loadUnit(block.area, 0) == kMinDcEobWord) {
                pass3Allowed[k] = 0;
            }
        }
    }
    // Records that pass 1 read through their area registers, and records
    // that take no part, need no second look before the string passes.
    bool sound = true;
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            BlockBitState& block = stateOf(states, k, b);
            if (b < blocks) {
                sound = readOwnArea(block, k, blockAreaWords[b], pass3Allowed) && sound;
            } else {
                sound = sound && block.unfinished == 0 && block.hasBits == 0;
            }
        }
    }
    if (sound || streamable(states)) {
        streamWithinMacroblock(states, pass3Allowed);
        streamWithinSegment(states, pass3Allowed);
    } else {
        spillWithinMacroblockByDonor(states, pass3Allowed);
        spillWithinSegmentByDonor(states, pass3Allowed);
    }
}

void expandPairs(const BlockBitState* states, int32_t blocksPerMacroblock,
                 MacroblockCoefficients* segment) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const BlockBitState& state = states[k * kBlocksPerMacroblock + b];
            int32_t* coef = segment[k].blocks[b].coef;
            const int32_t pairs = storedPairs(state);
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

}  // namespace zeb
