// The frame decoder one stage at a time, for tests and benchmarks only:
// block headers, the three AC passes and the pair expansion into scan-order
// coefficients, dequantisation, class weighting, then inverse zigzag, the
// scalar inverse DCT and placement block by block. The shipped decoder
// (decodeSegments) must leave every plane byte and status as this does.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/block_state.h"
#include "format/geometry.h"
#include "reconstruct/planes.h"

namespace zeb {

struct DecoderContext;

// Headers, AC coefficients and pairs of one segment into `segment` (5
// records, coefficients in scan order, not yet dequantised).
void parseVideoSegment(const PictureGeometry& geometry, const uint8_t* const* difBlocks,
                       MacroblockCoefficients* segment, BlockBitState* states);

// Transforms and places five macroblocks of scan-order coefficients at the
// 30 positions given, block by block; the first failing step ends the
// segment with its status.
[[nodiscard]] ConvStatus reconstructSegment(const int32_t* positions, PlaneSet& planes,
                                            int32_t blocksPerMacroblock, BlockWriter writer,
                                            const MacroblockCoefficients* segment);

// decodeSegments through the stages above.
[[nodiscard]] ConvStatus decodeSegmentsReference(DecoderContext& context);

}  // namespace zeb
