// The DC picture of a frame: one pixel per 8x8 block, from the DC
// coefficients of every block (as a DcFile carries them), without the
// thumbnail's scaling. The tool's shot index makes its thumbnails from it.
#pragma once

#include <cstdint>
#include <vector>

#include "format/geometry.h"
#include "pipeline/converter.h"

namespace zeb {

// Places the DC payload (the DcFile's body: one DC per block, in the order of
// the converter's map of `system`) and writes the picture's coded rows,
// 90 pixels of R, G, B each, into `rgb` (resized to 90 * 3 * *rows).
[[nodiscard]] ConvStatus decodeDcPicture(Converter& converter, DvSystem system, AspectFlag aspect,
                                         const uint8_t* payload, std::vector<uint8_t>* rgb,
                                         int32_t* rows);

}  // namespace zeb
