// The macroblock map of one line system, held in memory: where every DCT
// block of a frame lands in the picture planes (block section, in decoding
// order) and where every byte of a DcFile payload lands in the preview work
// picture (DC section). A map is checked whole when it is loaded, so the
// decoders index memory only with positions that lie where they belong.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "base/status.h"
#include "format/dif_layout.h"
#include "format/geometry.h"

namespace zeb {

constexpr int32_t kMaxMapMacroblocks = kMaxSequences * kMacroblocksPerSequence;  // 1620
constexpr int32_t kMapValuesPerMacroblock = kBlocksPerMacroblock;                // Y0..Y3, Cr, Cb

// The preview work picture the DC section addresses: 72 rows of 92 pixels of
// 4 bytes (Y, Cb, Cr, unused).
constexpr int32_t kPreviewRows = 72;
constexpr int32_t kPreviewColumns = 92;
constexpr int32_t kPreviewPixelBytes = 4;
constexpr int32_t kPreviewRowBytes = kPreviewColumns * kPreviewPixelBytes;  // 368
constexpr int32_t kPreviewPictureBytes = kPreviewRows * kPreviewRowBytes;   // 26496

struct BlockMap {
    DvSystem system;
    int32_t macroblockCount;  // 1350 (525 lines) or 1620 (625 lines)
    // Six plane offsets (row x 736 + column) per macroblock: the top-left
    // pixel of Y0..Y3, then the macroblock's top-left luma pixel for Cr and Cb.
    int32_t blockPositions[kMaxMapMacroblocks * kMapValuesPerMacroblock];
    // Six work-picture offsets per DcFile macroblock, in the payload's order.
    int32_t dcPositions[kMaxMapMacroblocks * kMapValuesPerMacroblock];
};

// "DV_NTSC.map" for 525 lines, "DV_PAL.map" for 625.
const char* mapFileName(DvSystem system);

// The size of a map file: two sections of six 32-bit values per macroblock,
// 64800 bytes (525 lines) or 77760 (625); 0 for any other system.
int32_t mapFileBytes(DvSystem system);

// Reads map file bytes into `map` and checks them whole:
// - exactly mapFileBytes(system) bytes;
// - block section: the Y blocks tile the visible picture (720 x 480 or
//   720 x 576) exactly once on the 8 x 8 grid, each macroblock has the shape
//   of its system (32 x 8 with its Y blocks side by side, or 16 x 16 with Y0
//   top-left, Y1 top-right, Y2 and Y3 below them; 16 x 16 macroblocks of 525
//   lines only in the right-most columns 704..719), and Cr and Cb sit at the
//   macroblock's Y0;
// - DC section: every value lies in the coded part of the work picture in
//   the component of its block (0 for Y, 2 for Cr, 1 for Cb), the Y values
//   cover that part (90 x 60 or 90 x 72 pixels) exactly once with the shape
//   of their macroblock, and Cr and Cb sit at the pixel of Y0.
// StatusInvalid, with `map` left unusable, when any check fails or the
// system is not 525 or 625; *reason (optional) then says which check failed.
[[nodiscard]] ConvStatus parseBlockMap(DvSystem system, const uint8_t* bytes, int64_t size,
                                       BlockMap* map, const char** reason = nullptr);

}  // namespace zeb
