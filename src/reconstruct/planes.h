// The three picture planes a frame is decoded into, and the per-system
// callbacks that write blocks into them.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "reconstruct/row_plane.h"

namespace zeb {

// Y unsigned; Cb and Cr signed (0 = no colour).
struct PlaneSet {
    RowPlane* luma;
    RowPlane* cb;
    RowPlane* cr;
};

// Places one reconstructed 8x8 block (index 0..5 within its macroblock:
// Y0..Y3, Cr, Cb) at `position` (row x 736 + column).
using BlockWriter = ConvStatus (*)(PlaneSet& planes, int32_t block, int32_t stride,
                                   const int8_t* pixels, int32_t position);

// Run once after the last segment of a frame; `target` is the PlaneSet for
// the full decoder, the work picture for the preview. The result is ignored.
using Finisher = ConvStatus (*)(void* target);

}  // namespace zeb
