// Quantisation tables of DV's AC coefficients: the step of a coefficient is a
// power of two chosen by its macroblock's quantisation number (QNO), its
// block's class and its area within the block.
#pragma once

#include <array>
#include <cstdint>

namespace zeb {

// Added to the QNO, by class, to pick a row of kAreaShift (capped at 15).
inline constexpr int32_t kClassQnoOffset[4] = {6, 3, 0, 1};

// Left-shift counts by row (QNO + class offset) and area 0..3.
inline constexpr int32_t kAreaShift[16][4] = {
    {3, 3, 4, 4},  // row 0
    {3, 3, 4, 4},  // row 1
    {2, 3, 3, 4},  // row 2
    {2, 3, 3, 4},  // row 3
    {2, 2, 3, 3},  // row 4
    {2, 2, 3, 3},  // row 5
    {1, 2, 2, 3},  // row 6
    {1, 2, 2, 3},  // row 7
    {1, 1, 2, 2},  // row 8
    {1, 1, 2, 2},  // row 9
    {0, 1, 1, 2},  // row 10
    {0, 1, 1, 2},  // row 11
    {0, 0, 1, 1},  // row 12
    {0, 0, 1, 1},  // row 13
    {0, 0, 0, 1},  // row 14
    {0, 0, 0, 0},  // row 15
};

// Factor applied to the AC coefficients after dequantisation, by class.
inline constexpr int32_t kClassWeight[4] = {1, 1, 1, 2};

// The area of each scan index: 1-5 area 0, 6-20 area 1, 21-42 area 2,
// 43-63 area 3. Index 0, the DC coefficient, belongs to none (marked -1).
inline constexpr std::array<int8_t, 64> kScanIndexArea = [] {
    std::array<int8_t, 64> areas{};
    areas[0] = -1;
    for (int32_t i = 1; i < 64; ++i) {
        areas[i] = static_cast<int8_t>(i <= 5 ? 0 : i <= 20 ? 1 : i <= 42 ? 2 : 3);
    }
    return areas;
}();

}  // namespace zeb
