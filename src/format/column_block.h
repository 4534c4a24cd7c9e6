// ColumnBlock: a DCT block as the bitstream decoder hands it to the inverse
// transform. The type lies below both stages, which do not include each other.
#pragma once

#include <cstdint>

namespace zeb {

// Dequantised, weighted coefficients in column order (columns[8h + v] =
// C[v][h], each horizontal frequency one vector of the eight rows), the
// block's DCT mode (0 = 8-8, 1 = 2-4-8; any other value is refused by the
// placement) and whether it is a DC alone.
struct ColumnBlock {
    alignas(32) int32_t columns[64];
    int32_t dctMode;
    // 1 when the block has no AC coefficient at all: then only columns[0],
    // the DC, is set, and the block transforms into one value.
    int32_t dcOnly;
};

}  // namespace zeb
