// The AVX2 kernel of the averaging with the frames around: weighRow for a
// luma row (blocks of 16 samples). Only to be called where the processor
// has AVX2.
#pragma once

#include <cstdint>

#include "base/cpu.h"

namespace zeb {

#if defined(ZEB_AVX2)
// weighRow's sums, to the bit, for blocks of 16 samples.
int64_t weighLumaRowAvx2(const float* up, const float* mid, const float* down, const float* moved,
                         const float* weights, int32_t across, int32_t width, float scale,
                         float* sum, float* total);
#endif

}  // namespace zeb
