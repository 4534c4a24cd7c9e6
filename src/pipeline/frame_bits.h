// The bits of a frame looked at without making its picture: what the
// concealing decode (FrameSalvager) would find and conceal, for reports
// that tell every frame of a tape.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "format/frame_check.h"

namespace zeb {

// Checks the raw frame of `system` (`size` bytes, zero-filled past them:
// what it lacks is lost) with checkRawFrame and decodes the bits of every
// video segment guarded (decodeVideoSegmentGuarded, pass 3 kept to the
// macroblocks before the first damaged one): `damage` gets the block check,
// the inconsistent DCT blocks and, as concealedMacroblocks and
// macroblockDecode, the macroblocks that the concealing decode conceals.
// StatusInvalid for a system that is neither 525 nor 625 lines.
[[nodiscard]] ConvStatus inspectFrameBits(DvSystem system, const uint8_t* bytes, size_t size,
                                          FrameDamage* damage);

}  // namespace zeb
