// A hand-built video segment: five 80-byte video DIF blocks whose block
// areas are filled bit by bit with codewords written as strings of '0' and
// '1', and the decoder's work records for them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/block_headers.h"
#include "bitstream/block_state.h"
#include "bitstream/vlc.h"
#include "reference/staged_bitstream.h"

namespace zeb::test {

inline constexpr int32_t kAreaWords[6] = {7, 7, 7, 7, 5, 5};

// Codewords of the DV AC code, as bit strings.
inline std::string bitsOf(uint32_t value, int count) {
    std::string bits;
    for (int i = count - 1; i >= 0; --i) {
        bits += ((value >> i) & 1) != 0 ? '1' : '0';
    }
    return bits;
}
inline std::string eob() {
    return "0110";
}
// (0, +-1), 3 bits.
inline std::string one(bool negative = false) {
    return negative ? "001" : "000";
}
// (0, 2), 4 bits.
inline std::string two() {
    return "0100";
}
// (0, a) in the 16-bit form.
inline std::string amp16(int amp, bool negative = false) {
    return "1111111" + bitsOf(static_cast<uint32_t>(amp), 8) + (negative ? "1" : "0");
}
// (r, 0) in the 13-bit form.
inline std::string run13(int run) {
    return "1111110" + bitsOf(static_cast<uint32_t>(run), 6);
}
inline std::string repeat(const std::string& bits, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += bits;
    }
    return out;
}

// A stretch of bits [first, end) of one block's area.
struct Region {
    int k;
    int b;
    int first;
    int end;
};

class SegmentBuilder {
  public:
    SegmentBuilder() : bytes_(5 * 80, 0) {}

    static int areaBits(int b) { return 16 * kAreaWords[b]; }
    static int areaByte(int b) { return b < 4 ? 4 + 14 * b : 60 + 10 * (b - 4); }

    uint8_t* difBlock(int k) { return bytes_.data() + 80 * k; }
    std::array<const uint8_t*, 5> difBlocks() {
        return {difBlock(0), difBlock(1), difBlock(2), difBlock(3), difBlock(4)};
    }

    void setBit(int k, int b, int bit, bool value) {
        ASSERT_GE(bit, 0);
        ASSERT_LT(bit, areaBits(b));
        uint8_t& byte = difBlock(k)[areaByte(b) + bit / 8];
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    }

    // The first 16-bit unit of a block area: header and the first 4 AC bits.
    void setFirstUnit(int k, int b, uint16_t unit) {
        const std::string bits = bitsOf(unit, 16);
        for (int i = 0; i < 16; ++i) {
            setBit(k, b, i, bits[i] == '1');
        }
    }

    // Writes `bits` across the regions in turn; they must hold them exactly
    // or with room to spare (the rest is left as it is).
    void writeChain(const std::vector<Region>& regions, const std::string& bits) {
        size_t next = 0;
        for (const Region& r : regions) {
            for (int bit = r.first; bit < r.end && next < bits.size(); ++bit) {
                setBit(r.k, r.b, bit, bits[next++] == '1');
            }
        }
        ASSERT_EQ(next, bits.size()) << "the regions cannot hold the bits";
    }

    // A block with header `unit` bits 15..4 and `code` from bit 12 of its own
    // area; the code must fit.
    void writeBlock(int k, int b, const std::string& code, uint16_t header = 0x0000) {
        setFirstUnit(k, b, header);
        writeChain({{k, b, 12, areaBits(b)}}, code);
    }

    // A block whose code ends with its end of block at bit 12: all of its
    // area after bit 15 is spare bits (left as zeros unless written).
    void emptyBlock(int k, int b) { writeBlock(k, b, eob()); }

    // A block whose code fills its area exactly, ending with an end of block:
    // no spare bits and nothing to receive.
    void fullBlock(int k, int b) { writeBlock(k, b, repeat(amp16(3), b < 4 ? 6 : 4) + eob()); }

    void fullSegment() {
        for (int k = 0; k < 5; ++k) {
            for (int b = 0; b < 6; ++b) {
                fullBlock(k, b);
            }
        }
    }

  private:
    std::vector<uint8_t> bytes_;
};

// The work records of one segment and the steps that fill them.
struct SegmentRecords {
    BlockBitState states[30];
    MacroblockCoefficients coefficients[5];

    BlockBitState& state(int k, int b) { return states[6 * k + b]; }

    void setUp(SegmentBuilder& segment) {
        const auto blocks = segment.difBlocks();
        initBlockStates(6, kAreaWords, states);
        locateBlockAreas(blocks.data(), kAreaWords, 6, states);
        readBlockHeaders(states, 6, blocks.data(), coefficients);
    }

    void decode(SegmentBuilder& segment) {
        setUp(segment);
        decodeAcCoefficients(states, kAreaWords, 6);
        expandPairs(states, 6, coefficients);
    }

    std::vector<std::pair<int, int>> pairs(int k, int b) {
        std::vector<std::pair<int, int>> out;
        const BlockBitState& s = state(k, b);
        for (int i = 0; i < s.pairCount; ++i) {
            out.emplace_back(s.runs[i], s.amps[i]);
        }
        return out;
    }
};

}  // namespace zeb::test
