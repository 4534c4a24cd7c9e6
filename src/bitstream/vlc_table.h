// The AC codeword table of 25 Mbit/s DV video and the tables that give the
// codeword at the head of a 16-bit window, which the decoder reads codewords
// from.
//
// Each codeword codes a (run, amplitude) pair: `run` zero coefficients, then
// one coefficient of value `amp`. A codeword with a non-zero amplitude ends
// in a sign bit (1 = negative) that is counted in its length. Besides the
// listed codewords the code has two long forms:
//   1111110 rrrrrr          13 bits: (r, 0) for r = 0..63, no sign bit
//   1111111 aaaaaaaa s      16 bits: (0, a) for a = 0..255 with sign s
#pragma once

#include <array>
#include <cstdint>

namespace zeb {

// A listed codeword. `bits` is the codeword without its sign bit,
// right-aligned; `length` counts the sign bit when `amp` is not 0.
struct VlcCode {
    uint16_t bits;
    uint8_t length;  // 3..13
    uint8_t run;     // 0..14
    uint8_t amp;     // 0 for the end of block and the run-only codes
    uint8_t eob;     // 1 for the end of block, 0110
};

constexpr int32_t kMinCodeLength = 3;
constexpr int32_t kMaxListedLength = 13;
constexpr int32_t kMaxCodeLength = 16;

// The 7-bit prefixes of the two long forms and their lengths.
constexpr uint16_t kRunFormPrefix = 0x7E;  // 1111110
constexpr uint16_t kAmpFormPrefix = 0x7F;  // 1111111
constexpr int32_t kRunFormLength = 13;
constexpr int32_t kAmpFormLength = 16;

// The listed codewords of one length (3..13), in code order; null with a
// count of 0 for any other length.
const VlcCode* listedCodesOfLength(int32_t length, int32_t* count);

constexpr int32_t kWindowIndexBits = kMaxListedLength;

// The codeword a window starts with, by the window's top 13 bits: one word
// per entry, bits 0-4 the length, 5-10 the run, 11 the end of block and
// 16-31 the amplitude as a signed 16-bit value, its sign applied. Every
// codeword but the 16-bit form (length 16) is complete within the 13 bits;
// that form has amplitude 0 here, its amplitude and sign being the window's
// low 9 bits.
extern const std::array<uint32_t, 1 << kWindowIndexBits> kVlcPackedTable;

// The first look-up of the decoding loops, by the window's top 11 bits: 8 KB
// that stay in the nearest cache and give, in one load, every codeword but
// the 13-bit run form and the listed ones of 12 and 13 bits (0 there:
// kVlcPackedTable has them, run form included, all rare on pictures). An
// entry is laid out as kVlcPackedTable's; the 16-bit form, known by its
// 7-bit prefix, has length 16 and its amplitude and sign in the window's low
// 9 bits.
constexpr int32_t kFastIndexBits = 11;
extern const std::array<uint32_t, 1 << kFastIndexBits> kVlcFastTable;

}  // namespace zeb
