// Scan orders of DV's DCT blocks: for each raster place 8v + h (v the
// vertical, h the horizontal frequency) the position of its coefficient in
// the block's scan order.
#pragma once

#include <array>
#include <cstdint>

namespace zeb {

// 8-8 blocks: the classic zigzag over the whole 8x8 array.
inline constexpr uint8_t kScanPosition88[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,  //
};

// 2-4-8 blocks: rows 0..3 hold the sum field, rows 4..7 the difference
// field. The scan alternates between the fields, so the difference field's
// coefficient always follows its sum-field partner (row v + 4 = row v + 1).
inline constexpr uint8_t kScanPosition248[64] = {
    0,  2,  6,  18, 20, 34, 36, 50,  //
    4,  8,  16, 22, 32, 38, 48, 52,  //
    10, 14, 24, 30, 40, 46, 54, 60,  //
    12, 26, 28, 42, 44, 56, 58, 62,  //
    1,  3,  7,  19, 21, 35, 37, 51,  //
    5,  9,  17, 23, 33, 39, 49, 53,  //
    11, 15, 25, 31, 41, 47, 55, 61,  //
    13, 27, 29, 43, 45, 57, 59, 63,  //
};

// For each scan position, the place of its coefficient in the column order of
// inverseDctColumns (8h + v), by mode: where the block decoder puts it.
inline constexpr std::array<std::array<uint8_t, 64>, 2> kColumnOfScan = [] {
    std::array<std::array<uint8_t, 64>, 2> columns{};
    for (int raster = 0; raster < 64; ++raster) {
        const int column = 8 * (raster % 8) + raster / 8;
        columns[0][kScanPosition88[raster]] = static_cast<uint8_t>(column);
        columns[1][kScanPosition248[raster]] = static_cast<uint8_t>(column);
    }
    return columns;
}();

}  // namespace zeb
