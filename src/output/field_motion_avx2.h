// The AVX2 kernel of the block match. Only to be called where the processor
// has AVX2, for a whole block whose moved picture lies inside the
// neighbour's field.
#pragma once

#include "output/field_motion.h"

namespace zeb {

#if defined(ZEB_AVX2)
float blockDifferenceAvx2(const Field& current, const Field& neighbour, int32_t x, int32_t y,
                          MotionVector v, float* bias);
#endif

}  // namespace zeb
