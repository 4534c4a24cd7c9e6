// The output band writer: de-interlace, then the BMP written in bands of 8
// rows fetched bottom-up, resampled and colour converted.
#pragma once

#include <cstdint>

#include "front/decoder_context.h"
#include "output/resampler.h"

namespace zeb {

constexpr int32_t BAND_ROWS = 8;
constexpr int32_t BAND_BUFFER_BYTES = 24576;

// Stops at the first failing write and returns its status; a failing close
// of the destination is a failed write too.
[[nodiscard]] ConvStatus writeBands(DecoderContext& context, ResamplerCache& cache, int32_t mode,
                                    const char* destinationPath);

}  // namespace zeb
