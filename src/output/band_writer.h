// The output band writer: de-interlace, then the picture delivered in bands
// of 8 rows fetched bottom-up, resampled to square pixels and colour
// converted.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "base/workers.h"
#include "format/geometry.h"
#include "output/picture_sink.h"
#include "output/resampler.h"
#include "reconstruct/planes.h"

namespace zeb {

constexpr int32_t kBandRows = 8;
constexpr int32_t kBandBufferBytes = 24576;

// What the writer reads: the decoded planes (de-interlaced in place), the
// frame's geometry and the heap its buffers come from.
struct BandSource {
    PlaneSet planes;
    PictureGeometry geometry;
    Heap* heap;
    // Workers among which the vector path shares the bands (the picture is
    // then made whole before it goes to the sink in one delivery); null or
    // one thread: band by band on the caller's thread.
    WorkerPool* workers = nullptr;
};

// How full bands are made: Vector resamples them straight from the planes
// by column with the widest vector kernel the processor has (AVX2, else
// SSE2); Sse2 does the same with the SSE2 kernel only; FetchAndResample
// fetches every band and resamples it pixel by pixel. The adaptive
// de-interlace runs at the same level (AVX2, SSE2, scalar). All three
// deliver the same bytes.
enum class BandPath { Vector, Sse2, FetchAndResample };

// De-interlaces the planes by mode (1 line averaging; 2, 3 adaptive; any
// other value none), then delivers the picture to `sink` in bands of 8 rows.
// Stops at the first failing step and returns its status: the sink's (for a
// file, StatusOpenFailed, StatusWriteFailed), StatusNoMemory when a band
// buffer (before the sink begins) or a resampler table cannot be had, and
// StatusInvalid, with nothing done, for a geometry that the planes or the
// band buffers cannot hold. Every buffer is released on every path.
[[nodiscard]] ConvStatus writeBands(const BandSource& source, ResamplerCache& cache, int32_t mode,
                                    PictureSink& sink, BandPath path = BandPath::Vector);

}  // namespace zeb
