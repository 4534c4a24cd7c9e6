// The YCbCr to RGB matrix of every output path: studio-range Y (16 black,
// 235 white) and chroma centred on 0, each factor in units of 2^-16. Red is
// luma + crToRed x Cr, green luma - cbToGreen x Cb - crToGreen x Cr, blue
// luma + cbToBlue x Cb, where luma is (Y - 16) x luma; each sum is shifted
// down by 16 bits with the floor and clamped to 0..255.
#pragma once

#include <cstdint>

namespace zeb {

struct YccToRgbFactors {
    int32_t black;      // the Y of black
    int32_t luma;       // 255 / 219 (white at Y 235 is just below 255)
    int32_t crToRed;    // about 1.597
    int32_t cbToGreen;  // about 0.392
    int32_t crToGreen;  // about 0.813
    int32_t cbToBlue;   // about 2.018
};

inline constexpr YccToRgbFactors kYccToRgb = {16, 76308, 104634, 25689, 53297, 132277};
inline constexpr int kYccToRgbFractionBits = 16;

// A factor as the 16-bit vector kernels multiply by it: a signed 16-bit part
// and a whole multiple of 65536, factor = low + 65536 x multiple. The
// multiple's share of (value x factor) >> 16 is value x multiple exactly, so
// the kernels add it as value, 2 x value and so on, and take only the
// 16-bit part through a multiply.
struct SplitFactor {
    int16_t low;
    int32_t multiple;
};

constexpr SplitFactor splitFactor(int32_t factor) {
    const int32_t multiple = (factor + 32768) >> 16;
    return {static_cast<int16_t>(factor - multiple * 65536), multiple};
}

// The factors as the band path's vector kernels take them, the green ones
// negated because they are subtracted. The kernels add the multiples as
// lane sums: Y once to every colour, 2 x Cr to red, 2 x Cb to blue and
// -Cr to green (Cb's green factor has none).
inline constexpr SplitFactor kSplitLuma = splitFactor(kYccToRgb.luma);
inline constexpr SplitFactor kSplitCrToRed = splitFactor(kYccToRgb.crToRed);
inline constexpr SplitFactor kSplitCbToBlue = splitFactor(kYccToRgb.cbToBlue);
inline constexpr SplitFactor kSplitCrToGreen = splitFactor(-kYccToRgb.crToGreen);
inline constexpr SplitFactor kSplitCbToGreen = splitFactor(-kYccToRgb.cbToGreen);
static_assert(kSplitLuma.multiple == 1 && kSplitCrToRed.multiple == 2 &&
                  kSplitCbToBlue.multiple == 2 && kSplitCrToGreen.multiple == -1 &&
                  kSplitCbToGreen.multiple == 0,
              "the vector kernels add these multiples as lane sums");

}  // namespace zeb
