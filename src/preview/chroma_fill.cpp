// Chroma fills of the preview work picture. Placement puts a macroblock's
// Cb and Cr into one pixel, the one of its top-left Y block; these spread
// them over every pixel the macroblock covers. Luma (byte 0) and the unused
// byte 3 of each pixel are never touched.
#include <cstdint>

#include "preview/preview.h"

namespace zeb {

namespace {

constexpr int32_t kCbByte = 1;
constexpr int32_t kCrByte = 2;

uint8_t* pixelAt(uint8_t* picture, int32_t row, int32_t column) {
    return picture + row * kPreviewRowBytes + column * kPreviewPixelBytes;
}

void copyChroma(const uint8_t* from, uint8_t* to) {
    to[kCbByte] = from[kCbByte];
    to[kCrByte] = from[kCrByte];
}

// The value j/4 of the way from a to b, each value rounded toward zero on
// its own (not accumulated step by step).
int8_t interpolate(int8_t a, int8_t b, int32_t j) {
    const int32_t value = (4 * a + j * (b - a)) / 4;
    return static_cast<int8_t>(value);
}

// Byte `c` of the three pixels after `left`, interpolated from it to the
// pixel four to its right.
void interpolateGroup(uint8_t* left, int32_t c) {
    const int8_t a = static_cast<int8_t>(left[c]);
    const int8_t b = static_cast<int8_t>(left[4 * kPreviewPixelBytes + c]);
    left[kPreviewPixelBytes + c] = static_cast<uint8_t>(interpolate(a, b, 1));
    left[2 * kPreviewPixelBytes + c] = static_cast<uint8_t>(interpolate(a, b, 2));
    left[3 * kPreviewPixelBytes + c] = static_cast<uint8_t>(interpolate(a, b, 3));
}

}  // namespace

// 525 lines, 4:1:1: a 32x8 macroblock covers four pixels of one row with its
// chroma at the first; the right-most 16x16 macroblocks cover pixels 88 and
// 89 of two rows with their chroma at pixel 88 of the even row.
ConvStatus fillPreviewChroma411(void* target) {
    uint8_t* picture = static_cast<uint8_t*>(target);
    if (picture == nullptr) {
        return StatusFailed;
    }
    constexpr int32_t kRows = 60;
    constexpr int32_t kGroups = 22;       // 32x8 macroblocks per row
    constexpr int32_t kRightColumn = 88;  // first pixel of the right-most macroblocks

    // The right-most macroblocks first: the last group of every row, odd rows
    // included, interpolates towards pixel 88.
    for (int32_t row = 0; row < kRows; row += 2) {
        const uint8_t* source = pixelAt(picture, row, kRightColumn);
        copyChroma(source, pixelAt(picture, row, kRightColumn + 1));
        copyChroma(source, pixelAt(picture, row + 1, kRightColumn));
        copyChroma(source, pixelAt(picture, row + 1, kRightColumn + 1));
    }

    for (int32_t row = 0; row < kRows; ++row) {
        for (int32_t group = 0; group < kGroups; ++group) {
            uint8_t* left = pixelAt(picture, row, 4 * group);
            interpolateGroup(left, kCbByte);
            interpolateGroup(left, kCrByte);
        }
    }
    return StatusOk;
}

// 625 lines, 4:2:0: each 16x16 macroblock covers a 2x2 group of pixels with
// its chroma at the top-left one.
ConvStatus fillPreviewChroma420(void* target) {
    uint8_t* picture = static_cast<uint8_t*>(target);
    if (picture == nullptr) {
        return StatusFailed;
    }
    constexpr int32_t kRows = 72;
    constexpr int32_t kColumns = 90;
    for (int32_t row = 0; row < kRows; row += 2) {
        for (int32_t column = 0; column < kColumns; column += 2) {
            const uint8_t* source = pixelAt(picture, row, column);
            copyChroma(source, pixelAt(picture, row, column + 1));
            copyChroma(source, pixelAt(picture, row + 1, column));
            copyChroma(source, pixelAt(picture, row + 1, column + 1));
        }
    }
    return StatusOk;
}

}  // namespace zeb
