// Layout of the uncompressed 24-bit bottom-up BMP files that both
// conversions write: a 54-byte header block, then rows of B, G, R triples,
// bottom row first, each padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zeb {

constexpr int32_t kBmpHeaderBytes = 54;

// Header size (54), image size (stride x height) and stride of a picture.
ConvStatus bmpRowLayout(int32_t height, int32_t width, int32_t* headerBytes, int32_t* imageBytes,
                        int32_t* stride);

// Fills the 54-byte file and information headers; `fileBytes` (optional)
// receives 54 + image size. Without a buffer nothing is done.
void buildBmpHeaders(int32_t height, int32_t width, uint8_t* header, int32_t* fileBytes);

}  // namespace zeb
