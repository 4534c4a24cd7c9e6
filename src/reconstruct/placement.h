// Macroblock placement: every block of a decoded video segment is turned
// into pixels and written into the picture planes at the position that the
// map file gives for it.
#pragma once

#include <cstdint>

#include "front/file_io.h"
#include "front/status.h"
#include "reconstruct/row_plane.h"

namespace zeb {

struct MacroblockCoefficients;

// The three planes a decoder writes: Y unsigned, Cb and Cr signed.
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

// Where the positions come from: the open map file, read strictly in order.
// StatusFailed when no file is open, StatusShortRead when it ends early.
ConvStatus readMapBytes(FileHandle mapFile, uint8_t* buffer, int32_t count);

// Reconstructs and places the five macroblocks of one segment, reading their
// 120 bytes of map positions: per macroblock 16 bytes for Y0..Y3, then 4 for
// each further block. The first failing step ends the segment with its
// status; StatusInvalid without a writer or segment, or for a block count
// outside 4..6.
[[nodiscard]] ConvStatus reconstructSegment(FileHandle mapFile, PlaneSet& planes,
                                            int32_t blocksPerMacroblock, BlockWriter writer,
                                            const MacroblockCoefficients* segment);

// A block ready for the transform: dequantised, weighted coefficients in the
// column order of inverseDctColumns (columns[8h + v] = C[v][h]), its DCT
// mode (0 or 1; any other value is refused as inverseZigzag refuses it), and
// whether it is a DC alone.
struct ColumnBlock {
    alignas(32) int32_t columns[64];
    int32_t dctMode;
    // 1 when the block has no AC coefficient at all: then only columns[0],
    // the DC, is set, and the block transforms into one value.
    int32_t dcOnly;
};

// reconstructSegment for a segment whose 5 x 6 blocks (macroblock after
// macroblock, kBlocksPerMacroblock records each) are already in column
// order. The segment's map positions are read with one read; the writer sees
// the same calls and the segment ends with the same status at the same block
// as reconstructSegment would give, a map that ends early included.
[[nodiscard]] ConvStatus reconstructColumnSegment(FileHandle mapFile, PlaneSet& planes,
                                                  int32_t blocksPerMacroblock, BlockWriter writer,
                                                  const ColumnBlock* blocks);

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

}  // namespace zeb
