// The fixed-point factors of the inverse DCT's butterflies, shared by the
// scalar transform and its AVX2 twin. Products with them wrap modulo 2^32;
// the transform shifts them down by the factor's fraction bits (or takes
// bits 16..31 for the 2^16 ones).
#pragma once

#include <cstdint>

namespace zeb {

inline constexpr int32_t kCosPi4 = 46341;         // 2^16 cos(pi/4)
inline constexpr int32_t kSqrt2Cos3Pi8 = 17734;   // 2^15 sqrt(2) cos(3pi/8)
inline constexpr int32_t kSqrt2CosPi8 = 42813;    // 2^15 sqrt(2) cos(pi/8)
inline constexpr int32_t kCosPi8 = 60547;         // 2^16 cos(pi/8)
inline constexpr int32_t kEightSevenths = 74898;  // 2^16 x 8/7, DV's weight of frequency 4

}  // namespace zeb
