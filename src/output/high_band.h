// The band kernels of the high-quality output path. A band is eight
// picture rows laid out by column (band[x * 8 + k] is column x of band row
// k), so that one float lane per row lets every horizontal tap be one
// multiplication by a broadcast weight. The kernels bring rows into that
// layout, resample luma and chroma from it with tap tables of a fixed width
// per picture, and convert to B, G, R bytes.
//
// Every vector level gives the same bytes: the float arithmetic is the same
// operations in the same order in every build (multiplication and addition
// apart, never fused), and the moves and packing around it are exact.
#pragma once

#include <cstdint>

#include "base/cpu.h"
#include "base/memory.h"
#include "base/status.h"
#include "output/high_taps.h"

namespace zeb {

constexpr int32_t kHighBandRows = 8;

// BT.601 from its luma weights (Kr 0.299, Kb 0.114), studio range: 219
// levels of luma and 224 of chroma to 255 levels of R, G, B. With chroma
// signed, R = s (Y - 16) + crToR Cr, G = s (Y - 16) - cbToG Cb - crToG Cr,
// B = s (Y - 16) + cbToB Cb.
constexpr float kHighYScale = static_cast<float>(255.0 / 219.0);
constexpr float kHighCrToR = static_cast<float>(255.0 / 112.0 * (1.0 - 0.299));
constexpr float kHighCbToG =
    static_cast<float>(255.0 / 112.0 * 0.114 * (1.0 - 0.114) / (1.0 - 0.299 - 0.114));
constexpr float kHighCrToG =
    static_cast<float>(255.0 / 112.0 * 0.299 * (1.0 - 0.299) / (1.0 - 0.299 - 0.114));
constexpr float kHighCbToB = static_cast<float>(255.0 / 112.0 * (1.0 - 0.114));

// rows[k][x] into band[x * 8 + k] for x < width, k < 8.
void transposeIntoBand(const float* const* rows, int32_t width, float* band,
                       VectorLevel level = VectorLevel::Avx2);

// A tap table in which every output position has `count` taps: weights[j *
// count + t] applies to input sample first[j] + t. Made from a table of
// HighTaps by padding each position's taps with zero weights (which
// leave every sum as it is) and moving `first` back where they would pass
// the last input sample.
struct BandTaps {
    int32_t count = 0;
    int32_t* first = nullptr;
    float* weights = nullptr;
};

// The table of `outputs` positions over `inputCount` samples (taps of unit
// step). StatusNoMemory with nothing held when it cannot be had;
// StatusInvalid when a position's taps do not fit the input.
[[nodiscard]] ConvStatus makeBandTaps(Heap& heap, const HighTaps* taps, int32_t outputs,
                                      int32_t inputCount, BandTaps* table);
void releaseBandTaps(Heap& heap, BandTaps& table);

// The sources of one band, in band layout: luma over 720 columns, each
// chroma plane over its coded width. Without a model, value[c] is chroma c
// (Cb, Cr); with one, chroma c is slope[c] x luma + value[c].
struct BandSources {
    const float* luma;
    const float* value[2];
    const float* slope[2];  // null without a luma model
};

// Output pixel j (j < width) of band row k (k < rows) to out[k * stride + 3j
// .. 3j + 2] as B, G, R: luma and chroma resampled by their tables, BT.601
// in float, rounded to nearest and clamped (a value that is not a number
// becomes 0). `words` is room for width x 8 int32 (the packed pixels on
// their way); bytes of `out` past 3 x width of a row are left alone.
void writeHighBand(const BandSources& in, const BandTaps& lumaTaps, const BandTaps& chromaTaps,
                   int32_t width, int32_t rows, int32_t* words, uint8_t* out, int32_t stride,
                   VectorLevel level = VectorLevel::Avx2);

}  // namespace zeb
