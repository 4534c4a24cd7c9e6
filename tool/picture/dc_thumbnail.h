// Thumbnails from the DC path: the DCs of a frame placed in the preview work
// picture by the map's DC section (one pixel per 8 x 8 block, chroma spread
// over each macroblock), converted to RGB and scaled to the shape the frame
// is shown at: 128 x 72 for 16:9, 96 x 72 for 4:3, both line systems.
#pragma once

#include <cstdint>
#include <vector>

#include "base/status.h"
#include "input/frame_look.h"
#include "pipeline/converter.h"

namespace zeb {

constexpr int32_t kThumbnailHeight = 72;
constexpr int32_t kThumbnailWidthWide = 128;
constexpr int32_t kThumbnailWidthNarrow = 96;

// An 8-bit RGB picture, rows top first, 3 x width bytes each.
struct RgbPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
};

// The thumbnail of a looked-at frame (look.system 525 or 625), with the
// converter's map of that system. StatusInvalid for a frame without a
// system, the map's status when it cannot be had, StatusNoMemory.
[[nodiscard]] ConvStatus makeDcThumbnail(Converter& converter, const FrameLook& look,
                                         RgbPicture* thumbnail);

// Scales an RGB picture to width x height by area averaging (each output
// pixel the mean of the input it covers, fractions weighted).
void scaleRgb(const RgbPicture& from, int32_t width, int32_t height, RgbPicture* to);

}  // namespace zeb
