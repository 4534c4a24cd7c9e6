#include "bitstream/dequantise.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bitstream/quant_tables.h"
#include "format/scan_tables.h"

namespace zeb {
namespace {

// Where each scan position's coefficient goes and by how much it is shifted,
// by DCT mode, row of kAreaShift and class weight (1 or 2, a further shift
// of 0 or 1, which gives the same word modulo 2^32 as the product): the
// column-order place (8h + v) in the low byte, the shift in the high byte.
// One load per coefficient instead of the place, the area and its shift.
constexpr int32_t kPlaceRows = 2 * 16 * 2;
constexpr std::array<std::array<uint16_t, 64>, kPlaceRows> kPlaceOfScan = [] {
    std::array<std::array<uint16_t, 64>, kPlaceRows> places{};
    for (int32_t mode = 0; mode < 2; ++mode) {
        for (int32_t row = 0; row < 16; ++row) {
            for (int32_t weight = 0; weight < 2; ++weight) {
                for (int32_t i = 1; i < 64; ++i) {
                    const auto shift =
                        static_cast<uint32_t>(kAreaShift[row][kScanIndexArea[i]] + weight);
                    places[(mode * 16 + row) * 2 + weight][i] =
                        static_cast<uint16_t>(kColumnOfScan[mode][i] | (shift << 8));
                }
            }
        }
    }
    return places;
}();
static_assert(kClassWeight[0] == 1 && kClassWeight[1] == 1 && kClassWeight[2] == 1 &&
                  kClassWeight[3] == 2,
              "the class weights must be 1 or 2: a shift of 0 or 1 in kPlaceOfScan");

// All 64 coefficients to zero, 16 bytes at a time. Written out store by
// store: as a loop the compiler makes it a string instruction, whose start-up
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

}  // namespace

void dequantiseIntoColumns(const BlockBitState* states, int32_t blocksPerMacroblock,
                           const MacroblockCoefficients* segment, ColumnBlock* blocks) {
    const int32_t count = visitedBlocks(blocksPerMacroblock);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < count; ++b) {
            const BlockBitState& state = states[k * kBlocksPerMacroblock + b];
            const CoefficientBlock& header = segment[k].blocks[b];
            ColumnBlock& block = blocks[k * kBlocksPerMacroblock + b];
            block.dctMode = header.dctMode;
            // The DC is neither dequantised nor weighted.
            block.columns[0] = header.coef[0];
            block.dcOnly = state.pairCount <= 0 ? 1 : 0;
            if (block.dcOnly != 0) {
                continue;  // the other coefficients are not looked at
            }
            clearColumns(block.columns);
            block.columns[0] = header.coef[0];
            // A mode other than 0 and 1, which only a record not set from a
            // block header holds, is refused at the placement: its
            // coefficients are never looked at.
            int32_t row = segment[k].qno + kClassQnoOffset[header.classNo & 3];
            row = row > 15 ? 15 : row < 0 ? 0 : row;
            const int32_t weight = kClassWeight[header.classNo & 3] - 1;
            const uint16_t* places =
                kPlaceOfScan[((header.dctMode == 0 ? 0 : 1) * 16 + row) * 2 + weight].data();
            const int32_t pairs = storedPairs(state);
            // Zeros are already in place: each pair skips its run and sets one
            // coefficient; a pair that would carry past coefficient 63 ends
            // the block, as does a run below 0 (taken as a huge one).
            uint64_t pos = 0;
            for (int32_t i = 0; i < pairs; ++i) {
                pos += static_cast<uint32_t>(static_cast<int32_t>(state.runs[i])) + 1u;
                if (pos > 63) {
                    break;
                }
                const uint32_t place = places[pos];
                const auto amp = static_cast<uint32_t>(static_cast<int32_t>(state.amps[i]));
                block.columns[place & 0xFF] = static_cast<int32_t>(amp << (place >> 8));
            }
        }
    }
}

}  // namespace zeb
