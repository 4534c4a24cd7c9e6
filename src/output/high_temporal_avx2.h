// The AVX2 kernel of the averaging with the frames around: weighRow. Only
// to be called where the processor has AVX2.
#pragma once

#include <cstdint>

#include "base/cpu.h"

namespace zeb {

#if defined(ZEB_AVX2)
// weighRow's sums, to the bit, for blocks of 16, 8 or 4 samples (luma,
// 625-line and 525-line chroma); others go the scalar way.
int64_t weighRowAvx2(const float* up, const float* mid, const float* down, const float* moved,
                     const float* weights, int32_t across, int32_t blockWidth, int32_t width,
                     float scale, float* sum, float* total);
// moveRun, sumThreeAcross and divideRow, to the bit.
void moveRunAvx2(const float* upper, const float* lower, const float* own, int32_t count, float wx,
                 float wy, float* moved, float* difference);
void sumThreeAcrossAvx2(float* row, int32_t width);
void divideRowAvx2(const float* sum, const float* total, int32_t count, float* out);
#endif

}  // namespace zeb
