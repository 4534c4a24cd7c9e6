// Horizontal aspect resampler: five-tap windowed sinc from the 720-pixel
// coded width to the square-pixel output width, with colour conversion.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "base/status.h"
#include "reconstruct/planes.h"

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
    int32_t offsetSourceWidth = 0;  // source row the offsets were built for:
    int32_t offsetSourceBytes = 0;  // its width and bytes per pixel
    int64_t weightBuilds = 0;       // how often the weights were computed
    int64_t offsetBuilds = 0;       // how often the offsets were computed
    Heap* heap = nullptr;           // the heap the tables came from

    // Frees both tables to the heap they came from and forgets their keys;
    // the build counts are kept. Harmless on an empty cache.
    void release();
};

// The largest width ratio the resampler accepts (a picture narrowed 256 to 1).
constexpr float kMaxResampleRatio = 256.0f;

// Each hands out the cached table (5 entries per output pixel) and rebuilds
// it only when its key changed: the weights are keyed by output width and
// ratio, the offsets by output width, stepFixed and the source row's width
// and bytes per pixel. A table whose allocation failed leaves the cache
// without one (StatusNoMemory) and the next call allocates again. A ratio
// that is not in (0, kMaxResampleRatio], or a source row of no pixels, is
// refused with StatusFailed and leaves the cache untouched. A table just
// allocated is always built, whatever its remembered key.
ConvStatus buildTapWeights(ResamplerCache& cache, Heap& heap, float ratio, int32_t outputWidth,
                           const int32_t** weights);
ConvStatus buildTapOffsets(ResamplerCache& cache, Heap& heap, int32_t outputWidth,
                           int32_t sourceWidth, int32_t sourceBytesPerPixel, int32_t stepFixed,
                           const int32_t** offsets);

// Filters source Y, Cb, Cr pixels (Cb, Cr signed) to B, G, R output pixels,
// output row r from source row r. StatusFailed for a missing buffer, the same
// buffer on both sides, a ratio outside (0, kMaxResampleRatio] or descriptors
// that do not fit (fewer source rows than output rows, pixels of fewer than 3
// bytes, a stride shorter than a row); nothing is written then.
ConvStatus resampleBand(ResamplerCache& cache, Heap& heap, const BandImage& source,
                        const BandImage& output, float ratio);

// The largest output width of the vector band path (the widest picture).
constexpr int32_t kMaxColumnTapsWidth = 1024;

// The resampler's tables as the vector band path reads them: for output
// pixel j the byte offsets of its five source columns in a band laid out by
// column (8 bytes per column, one per row), and its five weights as three
// pairs of 16-bit values (w0, w1), (w2, w3), (w4, 0). `width` is 0 when the
// tables do not suit that path (a weight beyond 16 bits, say).
struct ColumnTaps {
    uint16_t columns[kMaxColumnTapsWidth][5];
    int32_t weightPairs[kMaxColumnTapsWidth][3];
    int32_t width = 0;
};

// Gets the cache's tables exactly as resampleBand does for a band of this
// ratio, output width and source width (3-byte pixels), with the same
// statuses, and derives `taps` from them.
[[nodiscard]] ConvStatus prepareColumnTaps(ResamplerCache& cache, Heap& heap, float ratio,
                                           int32_t outputWidth, int32_t sourceWidth,
                                           ColumnTaps* taps);

// The bytes `work` must offer resamplePlanesBand.
constexpr int32_t columnBandBytes(int32_t sourceWidth) {
    return 3 * 8 * sourceWidth;
}

// One band of 8 output rows made straight from the planes: the pixels that
// fetchBandRows (rows planeHeight - 1 - firstRow - k) followed by
// resampleBand with these tables give, bit for bit. The band is first laid
// out by column in `work` (columnBandBytes), so that each output pixel's
// taps and weights serve all 8 rows at once. Needs the planes to hold the
// rows and sourceWidth columns, a multiple of 16; output rows `outputStride`
// bytes apart, 3 bytes per pixel. false, with nothing written, where the
// processor has no vector path or the taps are unusable.
// Widest takes two output pixels per step where the processor has AVX2 and
// one (SSE2) elsewhere; Sse2 always one.
enum class BandLanes { Widest, Sse2 };
bool resamplePlanesBand(const PlaneSet& planes, int32_t firstRow, int32_t planeHeight,
                        int32_t sourceWidth, const ColumnTaps& taps, uint8_t* work, uint8_t* output,
                        int32_t outputStride, BandLanes lanes = BandLanes::Widest);

}  // namespace zeb
