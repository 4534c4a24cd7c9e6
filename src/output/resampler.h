// Horizontal aspect resampler: five-tap windowed sinc from the 720-pixel
// coded width to the square-pixel output width, with colour conversion.
#pragma once

#include <cstdint>

#include "front/memory.h"
#include "front/status.h"

namespace zeb {

struct BandImage {
    uint8_t* pixels;
    int32_t rows;
    int32_t width;
    int32_t stride;
    int32_t bytesPerPixel;
};

// The two coefficient tables, kept with the output width and ratio (or step)
// they were built for, so that a picture builds them once and later pictures
// of the same size reuse them. Owned by the converter; release() frees them.
struct ResamplerCache {
    int32_t* tapWeights = nullptr;
    float weightRatio = 0.0f;
    int32_t weightWidth = 0;
    int32_t* tapOffsets = nullptr;
    int32_t offsetStep = 0;
    int32_t offsetWidth = 0;
    int64_t weightBuilds = 0;  // how often the weights were computed
    int64_t offsetBuilds = 0;  // how often the offsets were computed
    Heap* heap = nullptr;      // the heap the tables came from

    void release();
};

ConvStatus buildTapWeights(ResamplerCache& cache, Heap& heap, float ratio, int32_t outputWidth,
                           const int32_t** weights);
ConvStatus buildTapOffsets(ResamplerCache& cache, Heap& heap, int32_t outputWidth,
                           int32_t sourceWidth, int32_t sourceBytesPerPixel, int32_t stepFixed,
                           const int32_t** offsets);

// Filters source Y, Cb, Cr pixels (Cb, Cr signed) to B, G, R output pixels.
ConvStatus resampleBand(ResamplerCache& cache, Heap& heap, const BandImage& source,
                        const BandImage& output, float ratio);

}  // namespace zeb
