// The planes of the high-quality path: the decoded picture in float, luma
// at 720 columns and every chroma plane at its coded resolution, so that the
// inverse DCT's results keep their fractions and their overshoots until the
// colour conversion rounds once, and chroma is rebuilt with its real siting
// later instead of being spread over its area at placement.
//
// Float rather than 16-bit integers: the values need no scale, no clamp and
// no second rounding; 24 bits of mantissa hold a pixel to about 2^-16 of a
// level; the filters that follow work in float anyway, and 720 x 576 floats
// per plane (1.6 MB) stay well within a conversion's memory.
#pragma once

#include <cstdint>

#include "base/cpu.h"
#include "base/memory.h"
#include "base/status.h"
#include "format/column_block.h"
#include "format/geometry.h"

namespace zeb {

// One plane of floats, rows `stride` floats apart.
struct FloatPlane {
    float* samples = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;

    float* row(int32_t y) { return samples + static_cast<int64_t>(y) * stride; }
    const float* row(int32_t y) const { return samples + static_cast<int64_t>(y) * stride; }
};

// Luma 720 x 576 (625) or 720 x 480 (525), Y in 0..255 units (black 16);
// Cb and Cr signed (0 = no colour): 360 x 288 in 625 lines (row r of a
// chroma plane is row r of the coded chroma blocks, 8 to a block; which
// picture line it belongs to is the siting's business), 180 x 480 in 525
// (column c covers picture columns 4c .. 4c + 3).
struct HighPlanes {
    DvSystem system = 0;
    FloatPlane luma;
    FloatPlane cb;
    FloatPlane cr;
};

// Allocates the planes of `system` (525 or 625), every sample 0 (mid-grey
// chroma, black-below-black luma where no block lands). StatusNoMemory with
// nothing held when any allocation fails; StatusInvalid for another system.
[[nodiscard]] ConvStatus createHighPlanes(Heap& heap, DvSystem system, HighPlanes* planes);
void destroyHighPlanes(Heap& heap, HighPlanes& planes);

// Transforms the 30 blocks of one segment with the float inverse DCT and
// writes them at the positions of the macroblock map (six values per
// macroblock, row x 736 + column of Y0..Y3, Cr, Cb as a checked BlockMap
// gives them; 525-line chroma of the right-most macroblocks folded as the
// exact path has it). StatusInvalid for a block of a DCT mode other than 0
// or 1, missing arguments or a block count outside 4..6; a block that would
// leave its plane is skipped.
[[nodiscard]] ConvStatus placeSegmentHigh(const int32_t* positions, HighPlanes& planes,
                                          int32_t blocksPerMacroblock, const ColumnBlock* blocks,
                                          VectorLevel level = VectorLevel::Avx2);

}  // namespace zeb
