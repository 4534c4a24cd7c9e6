#include "bitstream/vlc_table.h"

#include <array>

namespace zeb {
namespace {

// What the first 13 bits of a window start with. `length` 16 stands for the
// 16-bit amplitude form, whose amplitude and sign are in the window's low
// 9 bits; otherwise the codeword is complete within the 13 bits and, when
// `amp` is not 0, its sign is the window bit at position 16 - length.
struct VlcWindowEntry {
    uint8_t length;
    uint8_t run;
    uint8_t amp;
    uint8_t eob;
};

// Every listed codeword, grouped by length (sign bit included), each group in
// code order. Columns: codeword without sign, length, run, amplitude, EOB.
constexpr VlcCode kListedCodes[] = {
    // 3 bits
    {0b00, 3, 0, 1, 0},
    // 4 bits
    {0b010, 4, 0, 2, 0},
    {0b0110, 4, 0, 0, 1},  // end of block
    // 5 bits
    {0b0111, 5, 1, 1, 0},
    {0b1000, 5, 0, 3, 0},
    {0b1001, 5, 0, 4, 0},
    // 6 bits
    {0b10100, 6, 2, 1, 0},
    {0b10101, 6, 1, 2, 0},
    {0b10110, 6, 0, 5, 0},
    {0b10111, 6, 0, 6, 0},
    // 7 bits
    {0b110000, 7, 3, 1, 0},
    {0b110001, 7, 4, 1, 0},
    {0b110010, 7, 0, 7, 0},
    {0b110011, 7, 0, 8, 0},
    // 8 bits
    {0b1101000, 8, 5, 1, 0},
    {0b1101001, 8, 6, 1, 0},
    {0b1101010, 8, 2, 2, 0},
    {0b1101011, 8, 1, 3, 0},
    {0b1101100, 8, 1, 4, 0},
    {0b1101101, 8, 0, 9, 0},
    {0b1101110, 8, 0, 10, 0},
    {0b1101111, 8, 0, 11, 0},
    // 9 bits
    {0b11100000, 9, 7, 1, 0},
    {0b11100001, 9, 8, 1, 0},
    {0b11100010, 9, 9, 1, 0},
    {0b11100011, 9, 10, 1, 0},
    {0b11100100, 9, 3, 2, 0},
    {0b11100101, 9, 4, 2, 0},
    {0b11100110, 9, 2, 3, 0},
    {0b11100111, 9, 1, 5, 0},
    {0b11101000, 9, 1, 6, 0},
    {0b11101001, 9, 1, 7, 0},
    {0b11101010, 9, 0, 12, 0},
    {0b11101011, 9, 0, 13, 0},
    {0b11101100, 9, 0, 14, 0},
    {0b11101101, 9, 0, 15, 0},
    {0b11101110, 9, 0, 16, 0},
    {0b11101111, 9, 0, 17, 0},
    // 10 bits
    {0b111100000, 10, 11, 1, 0},
    {0b111100001, 10, 12, 1, 0},
    {0b111100010, 10, 13, 1, 0},
    {0b111100011, 10, 14, 1, 0},
    {0b111100100, 10, 5, 2, 0},
    {0b111100101, 10, 6, 2, 0},
    {0b111100110, 10, 3, 3, 0},
    {0b111100111, 10, 4, 3, 0},
    {0b111101000, 10, 2, 4, 0},
    {0b111101001, 10, 2, 5, 0},
    {0b111101010, 10, 1, 8, 0},
    {0b111101011, 10, 0, 18, 0},
    {0b111101100, 10, 0, 19, 0},
    {0b111101101, 10, 0, 20, 0},
    {0b111101110, 10, 0, 21, 0},
    {0b111101111, 10, 0, 22, 0},
    // 11 bits: seven signed pairs and the run-only codes of runs 0 and 1
    {0b1111100000, 11, 5, 3, 0},
    {0b1111100001, 11, 3, 4, 0},
    {0b1111100010, 11, 3, 5, 0},
    {0b1111100011, 11, 2, 6, 0},
    {0b1111100100, 11, 1, 9, 0},
    {0b1111100101, 11, 1, 10, 0},
    {0b1111100110, 11, 1, 11, 0},
    {0b11111001110, 11, 0, 0, 0},
    {0b11111001111, 11, 1, 0, 0},
    // 12 bits: six signed pairs and the run-only codes of runs 2 to 5
    {0b11111010000, 12, 6, 3, 0},
    {0b11111010001, 12, 4, 4, 0},
    {0b11111010010, 12, 3, 6, 0},
    {0b11111010011, 12, 1, 12, 0},
    {0b11111010100, 12, 1, 13, 0},
    {0b11111010101, 12, 1, 14, 0},
    {0b111110101100, 12, 2, 0, 0},
    {0b111110101101, 12, 3, 0, 0},
    {0b111110101110, 12, 4, 0, 0},
    {0b111110101111, 12, 5, 0, 0},
    // 13 bits: sixteen signed pairs (the 13-bit run form follows in the code)
    {0b111110110000, 13, 7, 2, 0},
    {0b111110110001, 13, 8, 2, 0},
    {0b111110110010, 13, 9, 2, 0},
    {0b111110110011, 13, 10, 2, 0},
    {0b111110110100, 13, 7, 3, 0},
    {0b111110110101, 13, 8, 3, 0},
    {0b111110110110, 13, 4, 5, 0},
    {0b111110110111, 13, 3, 7, 0},
    {0b111110111000, 13, 2, 7, 0},
    {0b111110111001, 13, 2, 8, 0},
    {0b111110111010, 13, 2, 9, 0},
    {0b111110111011, 13, 2, 10, 0},
    {0b111110111100, 13, 2, 11, 0},
    {0b111110111101, 13, 1, 15, 0},
    {0b111110111110, 13, 1, 16, 0},
    {0b111110111111, 13, 1, 17, 0},
};

constexpr int32_t kListedCount = static_cast<int32_t>(std::size(kListedCodes));

// Where each length's group starts in kListedCodes; entry 14 is the end.
struct LengthGroups {
    std::array<int32_t, kMaxListedLength + 2> first{};
};

constexpr LengthGroups buildLengthGroups() {
    LengthGroups groups;
    int32_t i = 0;
    for (int32_t length = 0; length <= kMaxListedLength + 1; ++length) {
        while (i < kListedCount && kListedCodes[i].length < length) {
            ++i;
        }
        groups.first[length] = i;
    }
    return groups;
}

constexpr LengthGroups kGroups = buildLengthGroups();

constexpr bool groupedByLength() {
    for (int32_t i = 1; i < kListedCount; ++i) {
        if (kListedCodes[i].length < kListedCodes[i - 1].length) {
            return false;
        }
    }
    return true;
}
static_assert(groupedByLength(), "listed codewords must be grouped by length");

constexpr int32_t kWindowEntries = 1 << kWindowIndexBits;

// For every 13-bit prefix of a window, the codeword it begins with. A listed
// codeword of n bits before its sign fills the 2^(13 - n) prefixes it starts.
constexpr std::array<VlcWindowEntry, kWindowEntries> buildWindowTable() {
    std::array<VlcWindowEntry, kWindowEntries> table{};
    for (const VlcCode& code : kListedCodes) {
        const int32_t unsignedBits = code.amp != 0 ? code.length - 1 : code.length;
        const int32_t spread = kWindowIndexBits - unsignedBits;
        const int32_t start = code.bits << spread;
        for (int32_t i = 0; i < (1 << spread); ++i) {
            table[start + i] = {code.length, code.run, code.amp, code.eob};
        }
    }
    // 1111110 rrrrrr: the 13-bit run form.
    for (int32_t run = 0; run < 64; ++run) {
        table[(kRunFormPrefix << 6) | run] = {kRunFormLength, static_cast<uint8_t>(run), 0, 0};
    }
    // 1111111 ...: the 16-bit amplitude form, decoded from the whole window.
    for (int32_t rest = 0; rest < 64; ++rest) {
        table[(kAmpFormPrefix << 6) | rest] = {kAmpFormLength, 0, 0, 0};
    }
    return table;
}

constexpr std::array<VlcWindowEntry, kWindowEntries> kWindowTable = buildWindowTable();

// The code is complete: every 13-bit prefix begins with some codeword.
constexpr bool windowTableComplete() {
    for (const VlcWindowEntry& entry : kWindowTable) {
        if (entry.length == 0) {
            return false;
        }
    }
    return true;
}
static_assert(windowTableComplete(), "every window must begin with a codeword");

}  // namespace

const VlcCode* listedCodesOfLength(int32_t length, int32_t* count) {
    if (length < kMinCodeLength || length > kMaxListedLength) {
        *count = 0;
        return nullptr;
    }
    const int32_t first = kGroups.first[length];
    *count = kGroups.first[length + 1] - first;
    return kListedCodes + first;
}

namespace {

// kWindowTable with the sign applied: for a codeword of up to 13 bits the
// sign bit is among the 13 bits of the index.
constexpr std::array<uint32_t, kWindowEntries> buildPackedTable() {
    std::array<uint32_t, kWindowEntries> table{};
    for (int32_t i = 0; i < kWindowEntries; ++i) {
        const VlcWindowEntry& e = kWindowTable[i];
        int32_t amp = e.amp;
        if (e.length <= kWindowIndexBits && ((i >> (kWindowIndexBits - e.length)) & 1) != 0) {
            amp = -amp;
        }
        table[i] = static_cast<uint32_t>(e.length) | (static_cast<uint32_t>(e.run) << 5) |
                   (static_cast<uint32_t>(e.eob) << 11) |
                   (static_cast<uint32_t>(static_cast<uint16_t>(amp)) << 16);
    }
    return table;
}

// Kept as a constant expression so that the short table below can be built
// from it at compile time by every compiler.
constexpr std::array<uint32_t, kWindowEntries> kPackedTable = buildPackedTable();

}  // namespace

constinit const std::array<uint32_t, kWindowEntries> kVlcPackedTable = kPackedTable;

namespace {

// The packed entries of the codewords that fit in the first 11 bits, sign
// included, and of the 16-bit form by its prefix; 0 (length 0) for the
// 13-bit run form and the listed codewords of 12 and 13 bits.
constexpr std::array<uint32_t, 1 << kFastIndexBits> buildFastTable() {
    std::array<uint32_t, 1 << kFastIndexBits> table{};
    constexpr int32_t spread = kWindowIndexBits - kFastIndexBits;
    constexpr int32_t prefixShift = kFastIndexBits - 7;
    for (int32_t i = 0; i < (1 << kFastIndexBits); ++i) {
        const uint32_t entry = kPackedTable[i << spread];
        if ((i >> prefixShift) == kAmpFormPrefix) {
            table[i] = static_cast<uint32_t>(kAmpFormLength);
        } else {
            table[i] = static_cast<int32_t>(entry & 31) <= kFastIndexBits ? entry : 0;
        }
    }
    return table;
}

}  // namespace

constinit const std::array<uint32_t, 1 << kFastIndexBits> kVlcFastTable = buildFastTable();

}  // namespace zeb
