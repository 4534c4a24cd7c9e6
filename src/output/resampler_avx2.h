// The AVX2 kernel of the vector band path: two output pixels per step, one
// in each 128-bit half. Only to be called where the processor has AVX2.
#pragma once

#include <cstdint>

#include "output/resampler.h"

namespace zeb {

// Output pixels first, first + 2, ... while a pixel after the pair remains
// (the pair's 8-byte row stores spill into it); returns the first pixel not
// made. `work` holds the band by column as resamplePlanesBand lays it out.
int32_t resampleColumnPairsAvx2(const uint8_t* work, int32_t sourceWidth, const ColumnTaps& taps,
                                int32_t first, uint8_t* output, int32_t outputStride);

}  // namespace zeb
