// Where dequantisation puts each AC coefficient of a block and by how much it
// scales it: one table shared by the decoder that dequantises a block's pairs
// after the AC passes (dequantise.h) and the one that dequantises each
// coefficient as the passes decode it (vlc_columns.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bitstream/quant_tables.h"
#include "format/scan_tables.h"

namespace zeb {

// A row for each DCT mode, row of kAreaShift and class weight (1 or 2, a
// further shift of 0 or 1, which gives the same word modulo 2^32 as the
// product); in a row, for each scan position 1..63, the column-order place
// (8h + v) in the low byte and the shift in the high byte. One load per
// coefficient instead of the place, the area and its shift.
constexpr int32_t kPlaceRows = 2 * 16 * 2;
constexpr int32_t kPlacesPerRow = 64;

// An area of at most 112 bits holds at most 37 codewords of 3 bits or more,
// each passing at most 64 scan positions: the entries after the last row
// that a reader stepping through a row without looking at the end of it can
// reach. They hold place 0, shift 0.
constexpr int32_t kPlacesRunOut = (7 * 16 / 3) * 64;

inline constexpr std::array<uint16_t, kPlaceRows* kPlacesPerRow + kPlacesRunOut> kPlaceOfScan = [] {
    std::array<uint16_t, kPlaceRows * kPlacesPerRow + kPlacesRunOut> places{};
    for (int32_t mode = 0; mode < 2; ++mode) {
        for (int32_t row = 0; row < 16; ++row) {
            for (int32_t weight = 0; weight < 2; ++weight) {
                uint16_t* out = places.data() + ((mode * 16 + row) * 2 + weight) * kPlacesPerRow;
                for (int32_t i = 1; i < 64; ++i) {
                    const auto shift =
                        static_cast<uint32_t>(kAreaShift[row][kScanIndexArea[i]] + weight);
                    out[i] = static_cast<uint16_t>(kColumnOfScan[mode][i] | (shift << 8));
                }
            }
        }
    }
    return places;
}();
static_assert(kClassWeight[0] == 1 && kClassWeight[1] == 1 && kClassWeight[2] == 1 &&
                  kClassWeight[3] == 2,
              "the class weights must be 1 or 2: a shift of 0 or 1 in kPlaceOfScan");

// The row of a block of this DCT mode (any value but 0 taken as 1) and class
// in a macroblock of this QNO; the row of kAreaShift is kept within 0..15.
inline const uint16_t* placeRow(int32_t dctMode, int32_t qno, int32_t classNo) {
    int32_t row = qno + kClassQnoOffset[classNo & 3];
    row = row > 15 ? 15 : row < 0 ? 0 : row;
    const int32_t weight = kClassWeight[classNo & 3] - 1;
    return kPlaceOfScan.data() + (((dctMode == 0 ? 0 : 1) * 16 + row) * 2 + weight) * kPlacesPerRow;
}

// The coefficient a pair sets, from its place entry and amplitude: the
// amplitude shifted left modulo 2^32.
inline int32_t placedValue(uint32_t place, int32_t amp) {
    return static_cast<int32_t>(static_cast<uint32_t>(amp) << (place >> 8));
}

// All 64 coefficients of a block (aligned as ColumnBlock aligns them) to zero, 16 bytes at a time.
// Written out store by store: as a loop the compiler makes it a string instruction, whose start-up
// costs more than the 16 stores.
inline void clearColumns(int32_t* columns) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto* at = reinterpret_cast<__m128i*>(columns);
    _mm_store_si128(at + 0, zero);
    _mm_store_si128(at + 1, zero);
    _mm_store_si128(at + 2, zero);
    _mm_store_si128(at + 3, zero);
    _mm_store_si128(at + 4, zero);
    _mm_store_si128(at + 5, zero);
    _mm_store_si128(at + 6, zero);
    _mm_store_si128(at + 7, zero);
    _mm_store_si128(at + 8, zero);
    _mm_store_si128(at + 9, zero);
    _mm_store_si128(at + 10, zero);
    _mm_store_si128(at + 11, zero);
    _mm_store_si128(at + 12, zero);
    _mm_store_si128(at + 13, zero);
    _mm_store_si128(at + 14, zero);
    _mm_store_si128(at + 15, zero);
#else
    std::memset(columns, 0, 64 * sizeof(int32_t));
#endif
}

}  // namespace zeb
