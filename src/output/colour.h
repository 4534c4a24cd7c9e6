// Row fetch from the planes and the YCbCr to BGR conversion.
#pragma once

#include <cstdint>

#include "reconstruct/planes.h"

namespace zeb {

// Copies rows planeHeight-1-firstRow-k (k = 0..rowCount-1) of the three
// planes into `band` as interleaved Y, Cb, Cr, row k at k x width x
// bytesPerPixel. Returns the rows copied: rowCount, or fewer when a row would
// lie outside the planes (0 when the band, a plane or the sizes are unusable).
int32_t fetchBandRows(const PlaneSet& planes, uint8_t* band, int32_t firstRow, int32_t planeHeight,
                      int32_t width, int32_t rowCount, int32_t bytesPerPixel);

// Y, Cb, Cr in 0..255 (chroma biased by 128) to B, G, R bytes at bgr[0..2].
void yccToBgr(int32_t y, int32_t cb, int32_t cr, uint8_t* bgr);

}  // namespace zeb
