// The DV AC code as decodeCodeword and decodeWindow see it: its shape (counts
// per length, prefix-free, complete), the pairs it codes, and the agreement
// of the window lookup and of bit-by-bit completion with exact matching.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <utility>

#include "bitstream/vlc_fallback.h"
#include "reference/vlc_reference.h"

namespace zeb {
namespace {

bool sameSymbol(const VlcSymbol& a, const VlcSymbol& b) {
    return a.run == b.run && a.amp == b.amp && a.length == b.length && a.eob == b.eob;
}

TEST(VlcCode, HasTheCodewordCountOfEachLength) {
    // Both signs counted; 13 bits include the run form, 16 bits the
    // amplitude form.
    const std::map<int, int> expected = {{3, 2},   {4, 3},   {5, 6},   {6, 8},
                                         {7, 8},   {8, 16},  {9, 32},  {10, 32},
                                         {11, 16}, {12, 16}, {13, 96}, {16, 512}};
    for (int length = 0; length <= 17; ++length) {
        int count = 0;
        const uint32_t codes = length <= 16 ? 1u << length : 0;
        for (uint32_t code = 0; code < codes; ++code) {
            VlcSymbol symbol;
            count += decodeCodeword(static_cast<uint16_t>(code), length, &symbol);
        }
        const auto it = expected.find(length);
        EXPECT_EQ(count, it == expected.end() ? 0 : it->second) << "length " << length;
    }
}

TEST(VlcCode, EverySixteenBitStringBeginsWithExactlyOneCodeword) {
    for (uint32_t window = 0; window <= 0xFFFF; ++window) {
        int matches = 0;
        for (int length = 1; length <= 16; ++length) {
            VlcSymbol symbol;
            matches +=
                decodeCodeword(static_cast<uint16_t>(window >> (16 - length)), length, &symbol);
        }
        ASSERT_EQ(matches, 1) << std::hex << "window 0x" << window;
    }
}

TEST(VlcCode, NoMatchLeavesAZeroSymbolAndNoPlaceMatchesNothing) {
    VlcSymbol symbol{7, 7, 7, 7};
    EXPECT_EQ(decodeCodeword(0b1, 1, &symbol), 0);  // no codeword is 1 bit long
    EXPECT_TRUE(sameSymbol(symbol, VlcSymbol{}));
    symbol = VlcSymbol{7, 7, 7, 7};
    EXPECT_EQ(decodeCodeword(0b0110, 17, &symbol), 0);
    EXPECT_TRUE(sameSymbol(symbol, VlcSymbol{}));
    EXPECT_EQ(decodeCodeword(0b0110, 4, nullptr), 0);
    EXPECT_EQ(decodeWindow(0x6000, nullptr), 0);
}

struct CodewordCase {
    uint16_t code;
    int length;
    VlcSymbol symbol;
};

// The codewords whose meaning the DV code fixes outright.
TEST(VlcCode, DecodesTheFixedForms) {
    const CodewordCase cases[] = {
        {0b0110, 4, {0, 0, 4, 1}},                // end of block
        {0b000, 3, {0, 1, 3, 0}},                 // shortest pair, positive
        {0b001, 3, {0, -1, 3, 0}},                // and negative
        {0b11111001110, 11, {0, 0, 11, 0}},       // run-only codes of 11 bits
        {0b11111001111, 11, {1, 0, 11, 0}},       //
        {0b111110101100, 12, {2, 0, 12, 0}},      // and of 12 bits
        {0b111110101111, 12, {5, 0, 12, 0}},      //
        {0b1111110000000, 13, {0, 0, 13, 0}},     // 13-bit form, run 0
        {0b1111110111111, 13, {63, 0, 13, 0}},    // run 63
        {0b1111111000000000, 16, {0, 0, 16, 0}},  // 16-bit form, amplitude 0
        {0b1111111000000001, 16, {0, 0, 16, 0}},  // whose sign is ignored
        {0b1111111111111111, 16, {0, -255, 16, 0}},
        {0b1111111000101110, 16, {0, 23, 16, 0}},
    };
    for (const CodewordCase& c : cases) {
        VlcSymbol symbol;
        ASSERT_EQ(decodeCodeword(c.code, c.length, &symbol), 1) << c.code;
        EXPECT_TRUE(sameSymbol(symbol, c.symbol))
            << c.code << ": (" << symbol.run << ", " << symbol.amp << ") length " << symbol.length;
    }
}

TEST(VlcCode, LongFormsCoverEveryRunAndAmplitude) {
    for (int run = 0; run < 64; ++run) {
        VlcSymbol symbol;
        ASSERT_EQ(decodeCodeword(static_cast<uint16_t>(0x1F80 | run), 13, &symbol), 1);
        EXPECT_TRUE(sameSymbol(symbol, VlcSymbol{static_cast<int16_t>(run), 0, 13, 0}));
    }
    for (int amp = 0; amp < 256; ++amp) {
        for (int sign = 0; sign < 2; ++sign) {
            VlcSymbol symbol;
            const auto code = static_cast<uint16_t>(0xFE00 | amp << 1 | sign);
            ASSERT_EQ(decodeCodeword(code, 16, &symbol), 1);
            const auto value = static_cast<int16_t>(sign != 0 ? -amp : amp);
            EXPECT_TRUE(sameSymbol(symbol, VlcSymbol{0, value, 16, 0})) << code;
        }
    }
}

// Apart from the two long forms, every pair with an amplitude is coded once
// with each sign, the sign bit last; for each run the coded amplitudes run
// from 1 without a gap.
TEST(VlcCode, ShortCodewordsCodeEachPairOnceWithEachSign) {
    std::map<std::pair<int, int>, int> seen;
    for (int length = 3; length <= 13; ++length) {
        for (uint32_t code = 0; code < (1u << length); ++code) {
            VlcSymbol symbol;
            if (decodeCodeword(static_cast<uint16_t>(code), length, &symbol) == 0 ||
                symbol.amp == 0) {
                continue;
            }
            ++seen[{symbol.run, symbol.amp}];
            EXPECT_EQ(symbol.amp < 0, (code & 1) != 0) << "code " << code;
            VlcSymbol flipped;
            ASSERT_EQ(decodeCodeword(static_cast<uint16_t>(code ^ 1), length, &flipped), 1);
            EXPECT_EQ(flipped.run, symbol.run);
            EXPECT_EQ(flipped.amp, -symbol.amp);
        }
    }
    std::map<int, std::set<int>> amplitudesOfRun;
    for (const auto& [pair, count] : seen) {
        EXPECT_EQ(count, 1) << "(" << pair.first << ", " << pair.second << ")";
        amplitudesOfRun[pair.first].insert(pair.second < 0 ? -pair.second : pair.second);
    }
    EXPECT_EQ(seen.size(), 2u * 82u);
    for (const auto& [run, amplitudes] : amplitudesOfRun) {
        EXPECT_EQ(*amplitudes.begin(), 1) << "run " << run;
        EXPECT_EQ(*amplitudes.rbegin(), static_cast<int>(amplitudes.size())) << "run " << run;
    }
    EXPECT_EQ(amplitudesOfRun.size(), 15u);  // runs 0..14
    EXPECT_EQ(amplitudesOfRun[0].size(), 22u);
}

TEST(VlcCode, WindowGivesTheShortestCodewordAtItsHead) {
    for (uint32_t window = 0; window <= 0xFFFF; ++window) {
        VlcSymbol expected{};
        for (int length = 3; length <= 16; ++length) {
            if (decodeCodeword(static_cast<uint16_t>(window >> (16 - length)), length, &expected) ==
                1) {
                break;
            }
        }
        VlcSymbol symbol;
        ASSERT_EQ(decodeWindow(static_cast<uint16_t>(window), &symbol), 1);
        ASSERT_TRUE(sameSymbol(symbol, expected))
            << std::hex << "window 0x" << window << std::dec << ": (" << symbol.run << ", "
            << symbol.amp << ") length " << symbol.length << " instead of (" << expected.run << ", "
            << expected.amp << ") length " << expected.length;
    }
}

// A codeword begun at the end of one block's area and completed bit by bit
// from a donor's spare bits decodes as the window of the same bits does.
TEST(VlcCode, SpilledCodewordCompletesAsTheWindowDecodes) {
    std::mt19937 random(2024);
    uint8_t area[10];
    for (uint32_t window = 0; window <= 0xFFFF; ++window) {
        VlcSymbol whole;
        ASSERT_EQ(decodeWindow(static_cast<uint16_t>(window), &whole), 1);
        // The first `kept` bits were cut off in the receiver's own area.
        const int kept = static_cast<int>(window % static_cast<uint32_t>(whole.length));
        const int start = 12 + static_cast<int>(window % 53);  // anywhere in the donor
        for (uint8_t& byte : area) {
            byte = static_cast<uint8_t>(random());
        }
        for (int i = kept; i < whole.length; ++i) {
            const int bit = start + i - kept;
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
            area[bit / 8] =
                ((window >> (15 - i)) & 1) != 0 ? area[bit / 8] | mask : area[bit / 8] & ~mask;
        }
        BlockBitState donor{};
        donor.area = area;
        donor.areaWords = 5;
        donor.bitPos = static_cast<int8_t>(start);
        donor.hasBits = 1;
        uint16_t partialBits = static_cast<uint16_t>(kept == 0 ? 0 : window >> (16 - kept));
        uint16_t partialCount = static_cast<uint16_t>(kept);
        VlcSymbol symbol;
        const int32_t result = readSpillSymbol(donor, 5, partialBits, partialCount, symbol);
        const int end = start + whole.length - kept;
        ASSERT_EQ(result, 1) << std::hex << "window 0x" << window;
        ASSERT_TRUE(sameSymbol(symbol, whole)) << std::hex << "window 0x" << window;
        ASSERT_EQ(donor.bitPos, end);
        ASSERT_EQ(donor.hasBits, end < 80 ? 1 : 0);
        ASSERT_EQ(partialCount, 0);
        ASSERT_EQ(partialBits, 0);
    }
}

}  // namespace
}  // namespace zeb
