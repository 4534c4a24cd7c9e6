// The output band writer: de-interlace, then the BMP written in bands of 8
// rows fetched bottom-up, resampled and colour converted.
#pragma once

#include <cstdint>

#include "front/decoder_context.h"
#include "output/resampler.h"

namespace zeb {

constexpr int32_t BAND_ROWS = 8;
constexpr int32_t BAND_BUFFER_BYTES = 24576;

// De-interlaces the context's planes by mode (1 line averaging; 2, 3
// adaptive; any other value none), then writes the BMP in bands of 8 rows.
// Stops at the first failing step and returns its status: StatusWriteFailed
// for a short write and for a close that cannot flush, StatusNoMemory when a
// band buffer (before the destination is opened) or a resampler table cannot
// be had, StatusOpenFailed when the destination cannot be created, and
// StatusInvalid, with nothing done, for a geometry that the planes or the
// band buffers cannot hold. Every buffer is released on every path.
// Full bands go from the planes straight to B, G, R by the vector path of
// resamplePlanesBand where the processor and the tables allow.
[[nodiscard]] ConvStatus writeBands(DecoderContext& context, ResamplerCache& cache, int32_t mode,
                                    const char* destinationPath);

// writeBands with every band fetched (fetchBandRows) and resampled pixel by
// pixel (resampleBand): the reference whose file writeBands must reproduce.
[[nodiscard]] ConvStatus writeBandsReference(DecoderContext& context, ResamplerCache& cache,
                                             int32_t mode, const char* destinationPath);

}  // namespace zeb
