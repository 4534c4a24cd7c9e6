// Where the output stages deliver a picture: 24-bit B, G, R rows in the
// order of a bottom-up BMP file, band by band. A sink may write them to a
// file or keep them in memory; the stages never see which.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zeb {

class PictureSink {
  public:
    virtual ~PictureSink() = default;

    // Called before begin() by the paths whose pixels need not be square,
    // with the width : height of one pixel (1 : 1 for a resampled picture).
    // A sink that cannot record it ignores it.
    virtual void pixelAspect(int32_t numerator, int32_t denominator) {
        (void)numerator;
        (void)denominator;
    }

    // Called once, before any rows, with the picture's size in pixels.
    [[nodiscard]] virtual ConvStatus begin(int32_t width, int32_t height) = 0;

    // `count` rows of `stride` bytes each (3 x width bytes of pixels, then
    // zero padding to a multiple of 4): file rows fileRow .. fileRow + count
    // - 1, where file row 0 is the bottom row of the picture. Rows arrive in
    // file order.
    [[nodiscard]] virtual ConvStatus rows(int32_t fileRow, const uint8_t* rows, int32_t stride,
                                          int32_t count) = 0;

    // True for a sink whose rows() may be called from several threads at
    // once, for bands of different rows, in any order (a picture in
    // memory); the writers then hand each band over where it was made.
    virtual bool takesRowsFromAnyThread() const { return false; }

    // Called once after begin() succeeded, with whether every row was
    // delivered; a sink that could not finish its work reports it here
    // (StatusWriteFailed for a file that cannot be completed).
    [[nodiscard]] virtual ConvStatus end(bool complete) = 0;
};

}  // namespace zeb
