// The spare bits that the string passes of the AC decoder hand out, as one
// string of bits, and the reading of block areas they share with pass 1.
#pragma once

#include <cstdint>
#include <cstring>

#include "bitstream/block_state.h"
#include "bitstream/vlc_window.h"

namespace zeb {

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
        const uint64_t bytes = __builtin_bswap64(value);
        std::memcpy(out, &bytes, sizeof(bytes));
    }

    // 30 areas of at most 112 bits, and room for bitsAt past the end.
    uint8_t bytes_[kBlocksPerSegment * 14 + 24];
    BlockBitState* donor_[kBlocksPerSegment];
    int32_t start_[kBlocksPerSegment];
    int32_t length_[kBlocksPerSegment];
    int32_t count_ = 0;
    int32_t bits_ = 0;
};

}  // namespace zeb
