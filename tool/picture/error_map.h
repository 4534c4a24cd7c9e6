// The error map of a still: the frame's picture with each macroblock tinted
// by what happened to it on the tape and in the decoder, written beside the
// still (the colours are listed in dvstill.1):
//   deck put the block of the previous frame there   blue
//   deck put the block of the next frame there       cyan
//   deck concealed it otherwise                      purple
//   deck could not conceal it (STA 0xF)              orange
//   its DIF block was lost                           red
//   its bits are inconsistent                        yellow
//   and a green frame round every macroblock concealed by dvstill.
#pragma once

#include <cstdint>
#include <string>

#include "format/block_map.h"
#include "format/frame_check.h"

namespace dvstill {

// "still.png" -> "still.errors.png" (any extension; none: ".errors.png" added).
std::string errorMapPath(const std::string& still);

// Tints `pixels` (width x height pixels, B, G, R, or R, G, B with `rgb`;
// top row first: the still as made from a frame of `map`'s system) by
// `damage` in place.
void tintByDamage(uint8_t* pixels, int32_t width, int32_t height, const zeb::BlockMap& map,
                  const zeb::FrameDamage& damage, bool rgb = false);

// tintByDamage, then writes the picture to `path` as PNG.
void writeErrorMap(uint8_t* pixels, int32_t width, int32_t height, const zeb::BlockMap& map,
                   const zeb::FrameDamage& damage, const std::string& path, bool rgb = false);

}  // namespace dvstill
