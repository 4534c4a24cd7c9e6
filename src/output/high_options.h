// The choices of the high-quality output path and the picture they give:
// its size, the source position of every output column and its pixel aspect.
#pragma once

#include <cstdint>

#include "format/geometry.h"

namespace zeb {

// Where the encoder put the chroma samples; DV does not record it.
// Dv, DV's own: 525 lines, each chroma sample co-sited with the first of its
// four luma samples; 625 lines, co-sited with every second luma sample, and
// Cr and Cb on alternate lines of each field (coded chroma row 2j + f is
// line 2j of field f for Cr, line 2j + 1 of field f for Cb).
// Centred: each sample in the middle of the luma samples it covers (4 x 1 in
// 525 lines, 2 x 2 of the frame in 625), as a progressive converter makes
// 4:1:1 and 4:2:0 pictures.
// FieldCentred: 625 lines, 4:2:0 made within each field, as an interlaced
// converter makes it: coded chroma row 2j + f is the sample of field f
// centred between its lines 2j and 2j + 1, Cr and Cb alike, and across in
// the middle of its two columns; 525 lines as Centred.
enum class ChromaSiting : int32_t { Dv = 0, Centred = 1, FieldCentred = 2 };

// The sitings whose 625-line chroma rows belong to one field each.
constexpr bool sitedByField(ChromaSiting siting) {
    return siting != ChromaSiting::Centred;
}

// Full: all 720 columns across the square-pixel width of the exact path
// (768, 1024, 640, 852). Itu: the active picture of BT.601 (702 samples in
// 625 lines, 704 in 525) at its exact pixel aspect ratio.
enum class PictureAspect : int32_t { Full = 0, Itu = 1 };

// Square: resampled to square pixels. Native: the 720 coded columns as they
// are, the pixel aspect reported beside the picture.
enum class PictureSize : int32_t { Square = 0, Native = 1 };

struct HighOptions {
    ChromaSiting siting = ChromaSiting::Dv;
    // The siting found from the frame's own picture (and the frames around
    // it where they are decoded), `siting` where the picture does not tell.
    bool findSiting = false;
    PictureAspect aspect = PictureAspect::Full;
    PictureSize size = PictureSize::Square;
    // Chroma upsampled with the local correlation of chroma and luma.
    bool lumaGuidedChroma = false;
    // From a stream: the still averaged with the frames just before and
    // after it where they show the same picture, aligned by motion
    // (high_temporal.h), before any de-interlacing.
    bool averageFramesAround = false;
};

struct HighLayout {
    int32_t width = 0;
    int32_t height = 0;
    // The pixel aspect ratio (width / height of a pixel) of the picture:
    // 1:1 when resampled, else that of a coded column.
    int32_t pixelAspectNumerator = 1;
    int32_t pixelAspectDenominator = 1;
    // Output column j is centred on source column origin + (j + 0.5) step
    // - 0.5 (source column c is centred on c).
    double origin = 0.0;
    double step = 1.0;
    bool resample = false;
};

// The layout of a 525 or 625-line picture of `aspect` (0 4:3, 1 16:9); a
// zero width for any other system.
HighLayout highLayout(DvSystem system, AspectFlag aspect, const HighOptions& options);

}  // namespace zeb
