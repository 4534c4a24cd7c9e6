#include "output/resampler.h"

#include <cmath>
#include <cstdint>

#include "output/colour.h"
#include "output/fixed_point.h"

namespace zeb {

namespace {

constexpr int32_t kTaps = 5;

// pi / 2 and pi as the single-precision constants the window and the sinc
// are evaluated with.
constexpr double kHalfPi = static_cast<double>(1.5707964f);
constexpr double kPi = static_cast<double>(3.1415927f);

bool usableRatio(float ratio) {
    return ratio > 0.0f && ratio <= kMaxResampleRatio;
}

// A table of 5 int32 entries per output pixel, or null when the width gives
// no such block.
int32_t* allocTable(Heap& heap, int32_t outputWidth) {
    if (outputWidth <= 0 || outputWidth > INT32_MAX / (kTaps * 4)) {
        return nullptr;
    }
    return allocArray<int32_t>(heap, outputWidth * kTaps);
}

// The tables of a cache all come from one heap: a call on another heap first
// returns the old tables to theirs.
void adoptHeap(ResamplerCache& cache, Heap& heap) {
    if (cache.heap != nullptr && cache.heap != &heap) {
        cache.release();
    }
    cache.heap = &heap;
}

// 256 x W x sin(a) / a, truncated toward zero. |sin(a) / a| <= 1 and
// W <= 1, so every finite value lies within +-256.
int32_t rawWeight(float window, float a) {
    if (a == 0.0f) {
        return 256;
    }
    const double value = 256.0 * static_cast<double>(window) * std::sin(static_cast<double>(a)) / a;
    if (!std::isfinite(value) || value > 256.0 || value < -256.0) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

// The five weights of output pixel j, 8 fraction bits, summing to about 256.
// A narrowing ratio (> 1) stretches the sinc so that its cut-off follows the
// output pixel spacing; a widening one keeps its zeros at whole source pixels.
void pixelWeights(float ratio, int32_t j, int32_t* weights) {
    const double ratioD = ratio;
    const bool narrowing = ratio > 1.0f;
    // Source position of the pixel; its whole part is taken after rounding
    // to single precision, so a position just below a whole number in double
    // (720/852 x 71 = 59.99999994) counts as that whole number with a tiny
    // negative phase.
    const double x = static_cast<double>(j) * ratioD;
    const double n = std::trunc(static_cast<double>(static_cast<float>(x)));
    const double f = x - n;
    const float d = narrowing ? static_cast<float>(f / ratioD) : static_cast<float>(f);
    int32_t raw[kTaps];
    int64_t sum = 0;
    for (int32_t t = 0; t < kTaps; ++t) {
        const double tap = t - 2;
        const float window = static_cast<float>(0.54 + 0.46 * std::cos((tap - d) * kHalfPi));
        const float a = narrowing ? static_cast<float>((tap / ratioD - d) * kPi)
                                  : static_cast<float>((tap - d) * kPi);
        raw[t] = rawWeight(window, a);
        sum += raw[t];
    }
    for (int32_t t = 0; t < kTaps; ++t) {
        if (sum == 0) {
            // Only reachable for positions far beyond any picture: keep the
            // centre pixel rather than divide by zero.
            weights[t] = t == 2 ? 256 : 0;
        } else {
            weights[t] = static_cast<int32_t>(static_cast<int64_t>(raw[t]) * 256 / sum);
        }
    }
}

uint8_t clampSample(int32_t value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

}  // namespace

void ResamplerCache::release() {
    if (heap != nullptr) {
        freeBlock(*heap, tapWeights);
        freeBlock(*heap, tapOffsets);
    }
    tapWeights = nullptr;
    tapOffsets = nullptr;
    weightRatio = 0.0f;
    weightWidth = 0;
    offsetStep = 0;
    offsetWidth = 0;
    offsetSourceWidth = 0;
    offsetSourceBytes = 0;
    heap = nullptr;
}

ConvStatus buildTapWeights(ResamplerCache& cache, Heap& heap, float ratio, int32_t outputWidth,
                           const int32_t** weights) {
    if (weights != nullptr) {
        *weights = nullptr;
    }
    if (!usableRatio(ratio)) {
        return StatusFailed;
    }
    adoptHeap(cache, heap);
    if (cache.tapWeights != nullptr && outputWidth != cache.weightWidth) {
        freeBlock(heap, cache.tapWeights);
        cache.weightRatio = 0.0f;
    }
    bool fresh = false;
    if (cache.tapWeights == nullptr) {
        cache.tapWeights = allocTable(heap, outputWidth);
        cache.weightWidth = outputWidth;
        if (cache.tapWeights == nullptr) {
            return StatusNoMemory;
        }
        fresh = true;
    }
    if (weights != nullptr) {
        *weights = cache.tapWeights;
    }
    if (!fresh && ratio == cache.weightRatio) {
        return StatusOk;
    }
    cache.weightRatio = ratio;
    ++cache.weightBuilds;
    for (int32_t j = 0; j < outputWidth; ++j) {
        pixelWeights(ratio, j, cache.tapWeights + kTaps * j);
    }
    return StatusOk;
}

ConvStatus buildTapOffsets(ResamplerCache& cache, Heap& heap, int32_t outputWidth,
                           int32_t sourceWidth, int32_t sourceBytesPerPixel, int32_t stepFixed,
                           const int32_t** offsets) {
    if (offsets != nullptr) {
        *offsets = nullptr;
    }
    if (sourceWidth <= 0 || sourceBytesPerPixel <= 0 ||
        static_cast<int64_t>(sourceWidth) * sourceBytesPerPixel > INT32_MAX) {
        return StatusFailed;
    }
    adoptHeap(cache, heap);
    if (cache.tapOffsets != nullptr && outputWidth != cache.offsetWidth) {
        freeBlock(heap, cache.tapOffsets);
        cache.offsetStep = 0;
    }
    bool fresh = false;
    if (cache.tapOffsets == nullptr) {
        cache.tapOffsets = allocTable(heap, outputWidth);
        cache.offsetWidth = outputWidth;
        if (cache.tapOffsets == nullptr) {
            return StatusNoMemory;
        }
        fresh = true;
    }
    if (offsets != nullptr) {
        *offsets = cache.tapOffsets;
    }
    if (!fresh && stepFixed == cache.offsetStep && sourceWidth == cache.offsetSourceWidth &&
        sourceBytesPerPixel == cache.offsetSourceBytes) {
        return StatusOk;
    }
    cache.offsetStep = stepFixed;
    cache.offsetSourceWidth = sourceWidth;
    cache.offsetSourceBytes = sourceBytesPerPixel;
    ++cache.offsetBuilds;
    // Output pixel j reads source pixels centre-2 .. centre+2, centre =
    // floor(j x stepFixed / 256); pixels beyond either end of the row repeat
    // the first or the last one.
    const int64_t maxOffset = static_cast<int64_t>(sourceWidth - 1) * sourceBytesPerPixel;
    int64_t pos = 0;
    for (int32_t j = 0; j < outputWidth; ++j) {
        const int64_t base = (floorShift(pos, 8) - 2) * sourceBytesPerPixel;
        for (int32_t t = 0; t < kTaps; ++t) {
            int64_t offset = base + static_cast<int64_t>(t) * sourceBytesPerPixel;
            offset = offset < 0 ? 0 : (offset > maxOffset ? maxOffset : offset);
            cache.tapOffsets[kTaps * j + t] = static_cast<int32_t>(offset);
        }
        pos += stepFixed;
    }
    return StatusOk;
}

ConvStatus resampleBand(ResamplerCache& cache, Heap& heap, const BandImage& source,
                        const BandImage& output, float ratio) {
    if (source.pixels == nullptr || output.pixels == nullptr || source.pixels == output.pixels ||
        !usableRatio(ratio)) {
        return StatusFailed;
    }
    if (source.width <= 0 || source.bytesPerPixel < 3 || output.width <= 0 ||
        output.bytesPerPixel < 3 || output.rows < 0 || source.rows < output.rows ||
        static_cast<int64_t>(source.stride) <
            static_cast<int64_t>(source.width) * source.bytesPerPixel ||
        static_cast<int64_t>(output.stride) <
            static_cast<int64_t>(output.width) * output.bytesPerPixel) {
        return StatusFailed;
    }
    // The source step per output pixel in 1/256 pixel, truncated.
    const int32_t stepFixed = static_cast<int32_t>(static_cast<double>(ratio) * 256.0);
    const int32_t* weights = nullptr;
    ConvStatus status = buildTapWeights(cache, heap, ratio, output.width, &weights);
    if (status != StatusOk) {
        return status;
    }
    const int32_t* offsets = nullptr;
    status = buildTapOffsets(cache, heap, output.width, source.width, source.bytesPerPixel,
                             stepFixed, &offsets);
    if (status != StatusOk) {
        return status;
    }
    for (int32_t r = 0; r < output.rows; ++r) {
        const uint8_t* sourceRow = source.pixels + static_cast<int64_t>(r) * source.stride;
        uint8_t* outputPixel = output.pixels + static_cast<int64_t>(r) * output.stride;
        for (int32_t j = 0; j < output.width; ++j) {
            int32_t sumY = 0;
            int32_t sumCb = 0;
            int32_t sumCr = 0;
            for (int32_t t = 0; t < kTaps; ++t) {
                const uint8_t* p = sourceRow + offsets[kTaps * j + t];
                const int32_t w = weights[kTaps * j + t];
                // Chroma is stored signed; the colour conversion takes it
                // biased by 128.
                sumY += w * p[0];
                sumCb += w * (static_cast<int8_t>(p[1]) + 128);
                sumCr += w * (static_cast<int8_t>(p[2]) + 128);
            }
            yccToBgr(clampSample(static_cast<int32_t>(floorShift(sumY, 8))),
                     clampSample(static_cast<int32_t>(floorShift(sumCb, 8))),
                     clampSample(static_cast<int32_t>(floorShift(sumCr, 8))), outputPixel);
            outputPixel += output.bytesPerPixel;
        }
    }
    return StatusOk;
}

}  // namespace zeb
