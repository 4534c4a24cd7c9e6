/*
 * Picks the AVX2 or the scalar fixed-point inverse DCT on each call, giving either one the
 * coefficient order it expects. The inverse zigzag is a separate step whose raster output suits
 * inverseDct, not inverseDctColumns.
 */
#include "reconstruct/idct.h"

#include "format/scan_tables.h"
#include "reconstruct/idct_avx2.h"

namespace zeb {
namespace {

bool useAvx2(VectorLevel level) {
    return usableVectorLevel(level) == VectorLevel::Avx2;
}

}  // namespace

ConvStatus inverseZigzag(const int32_t* scan, int32_t mode, int32_t* raster) {
    if (scan == nullptr || raster == nullptr || (mode != 0 && mode != 1)) {
        return StatusInvalid;
    }
    const uint8_t* position = mode == 0 ? kScanPosition88 : kScanPosition248;
    for (int i = 0; i < 64; ++i) {
        // The table is indexed by raster cell and yields the scan index, so the two arrays must
        // not overlap: a cell written early may still be needed as a source.
        raster[i] = scan[position[i]];
    }
    return StatusOk;
}

void inverseDct(const int32_t* raster, int32_t mode, int8_t* pixels, VectorLevel level) {
    if (raster == nullptr || pixels == nullptr) {
        return;
    }
    if (useAvx2(level)) {
        inverseDctRasterAvx2(raster, mode, pixels);
    } else {
        inverseDctScalar(raster, mode, pixels);
    }
}

void inverseDctColumns(const int32_t* columns, int32_t mode, int8_t* pixels, VectorLevel level) {
    if (columns == nullptr || pixels == nullptr) {
        return;
    }
    if (useAvx2(level)) {
        inverseDctColumnsAvx2(columns, mode, pixels);
        return;
    }
    // The scalar transform takes raster order only, so the block is transposed first: columns[8],
    // which is v = 0, h = 1, goes to raster[1].
    int32_t raster[64];
    for (int v = 0; v < 8; ++v) {
        for (int h = 0; h < 8; ++h) {
            raster[8 * v + h] = columns[8 * h + v];
        }
    }
    inverseDctScalar(raster, mode, pixels);
}

}  // namespace zeb
