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

// The dequantising shift of each scan position by row of kAreaShift: one
// lookup per coefficient instead of the area and then its shift.
constexpr std::array<std::array<uint8_t, 64>, 16> kShiftOfScan = [] {
    std::array<std::array<uint8_t, 64>, 16> shifts{};
    for (int32_t row = 0; row < 16; ++row) {
        for (int32_t i = 1; i < 64; ++i) {
            shifts[row][i] = static_cast<uint8_t>(kAreaShift[row][kScanIndexArea[i]]);
        }
    }
    return shifts;
}();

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
            const uint8_t* columnOf = kColumnOfScan[header.dctMode == 0 ? 0 : 1].data();
            int32_t row = segment[k].qno + kClassQnoOffset[header.classNo & 3];
            row = row > 15 ? 15 : row < 0 ? 0 : row;
            const uint8_t* shifts = kShiftOfScan[row].data();
            const uint32_t weight = static_cast<uint32_t>(kClassWeight[header.classNo & 3]);
            const int32_t pairs = storedPairs(state);
            // Zeros are already in place: each pair skips its run and sets one
            // coefficient; a pair that would carry past coefficient 63 ends
            // the block.
            int32_t pos = 1;
            for (int32_t i = 0; i < pairs; ++i) {
                const int32_t run = state.runs[i];
                if (run < 0 || pos + run > 63) {
                    break;
                }
                pos += run;
                const uint32_t amp = static_cast<uint32_t>(static_cast<int32_t>(state.amps[i]));
                block.columns[columnOf[pos]] = static_cast<int32_t>((amp << shifts[pos]) * weight);
                ++pos;
            }
        }
    }
}

}  // namespace zeb
