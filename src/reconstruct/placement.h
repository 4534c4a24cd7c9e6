// Macroblock placement: every block of a decoded video segment is turned
// into pixels and written into the picture planes at the position that the
// macroblock map gives for it.
#pragma once

#include <cstdint>

#include "base/cpu.h"
#include "base/status.h"
#include "format/column_block.h"
#include "reconstruct/planes.h"

namespace zeb {

// Transforms and places the five macroblocks of one segment, whose 5 x 6
// blocks (macroblock after macroblock, kBlocksPerMacroblock records each) are
// in column order. `positions` holds the segment's 30 map values, six per
// macroblock (Y0..Y3, Cr, Cb), as a checked BlockMap gives them. A block of
// a DCT mode other than 0 or 1 ends the segment with StatusInvalid, as do a
// missing writer, blocks or positions and a block count outside 4..6. The
// transform uses vectors up to `level`.
[[nodiscard]] ConvStatus placeSegment(const int32_t* positions, PlaneSet& planes,
                                      int32_t blocksPerMacroblock, BlockWriter writer,
                                      const ColumnBlock* blocks,
                                      VectorLevel level = VectorLevel::Avx2);

// The block writers of the two line systems. Luma goes through
// writeBlock8x8 with bias 128. 525 lines: chroma through writeChromaBlock411.
// 625 lines: each chroma sample fills 2x2 plane bytes, a 16x16 square per
// block. A block that would leave its plane is skipped whole; the writers
// always report StatusOk, so a bad position does not stop the frame.
ConvStatus writeBlock525(PlaneSet& planes, int32_t block, int32_t stride, const int8_t* pixels,
                         int32_t position);
ConvStatus writeBlock625(PlaneSet& planes, int32_t block, int32_t stride, const int8_t* pixels,
                         int32_t position);

// Interpolates both 4:1:1 chroma planes; `target` is a PlaneSet*.
ConvStatus finishPlanes525(void* target);

// finishPlanes525 with kernels up to `level`.
ConvStatus finishPlanes525At(PlaneSet& planes, VectorLevel level);

}  // namespace zeb
