#include "reconstruct/idct.h"

#include "reconstruct/idct_avx2.h"
#include "reconstruct/scan_tables.h"

namespace zeb {
namespace {

bool haveAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace

ConvStatus inverseZigzag(const int32_t* scan, int32_t mode, int32_t* raster) {
    if (scan == nullptr || raster == nullptr || (mode != 0 && mode != 1)) {
        return StatusInvalid;
    }
    const uint8_t* position = mode == 0 ? kScanPosition88 : kScanPosition248;
    for (int i = 0; i < 64; ++i) {
        raster[i] = scan[position[i]];
    }
    return StatusOk;
}

bool inverseDctIsVectorised() {
    return haveAvx2();
}

void inverseDct(const int32_t* raster, int32_t mode, int8_t* pixels) {
    if (raster == nullptr || pixels == nullptr) {
        return;
    }
    if (haveAvx2()) {
        inverseDctRasterAvx2(raster, mode, pixels);
    } else {
        inverseDctReference(raster, mode, pixels);
    }
}

void inverseDctColumns(const int32_t* columns, int32_t mode, int8_t* pixels) {
    if (columns == nullptr || pixels == nullptr) {
        return;
    }
    if (haveAvx2()) {
        inverseDctColumnsAvx2(columns, mode, pixels);
        return;
    }
    int32_t raster[64];
    for (int v = 0; v < 8; ++v) {
        for (int h = 0; h < 8; ++h) {
            raster[8 * v + h] = columns[8 * h + v];
        }
    }
    inverseDctReference(raster, mode, pixels);
}

}  // namespace zeb
