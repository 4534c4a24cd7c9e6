// The frame decoder: every video segment of a frame, in stream order,
// decoded and placed into the context's planes.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "pipeline/decoder_context.h"

namespace zeb {

// Runs `decodeSegment(difBlocks, positions)` on the five DIF block addresses
// and the 30 map positions of every video segment of the frame, in stream
// order, and stops at its first failure. Refuses (StatusFailed) a context
// whose layout, work buffers, writer or map the decoder cannot use, and a
// table entry that was never filled.
template <class SegmentDecoder>
ConvStatus forEachSegment(DecoderContext& context, SegmentDecoder decodeSegment) {
    const PictureGeometry& geometry = context.geometry;
    if (geometry.sequenceCount <= 0) {
        return StatusOk;
    }
    if (!segmentLayoutSound(geometry) || context.segmentBlockState == nullptr ||
        context.segmentCoefficients == nullptr || context.blockWriter == nullptr ||
        context.map == nullptr ||
        context.map->macroblockCount < geometry.sequenceCount * kMacroblocksPerSequence) {
        return StatusFailed;
    }
    for (int32_t q = 0; q < geometry.sequenceCount; ++q) {
        for (int32_t s = 0; s < kSegmentsPerSequence; ++s) {
            const int32_t segment = q * kSegmentsPerSequence + s;
            const uint8_t* const* difBlocks =
                context.difBlockTable + segment * kMacroblocksPerSegment;
            for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
                if (difBlocks[k] == nullptr) {
                    return StatusFailed;  // the table was not built for this sequence
                }
            }
            const int32_t* positions = context.map->blockPositions + segment * kBlocksPerSegment;
            const ConvStatus status = decodeSegment(difBlocks, positions);
            if (status != StatusOk) {
                return status;
            }
        }
    }
    return StatusOk;
}

// Decodes and places every segment and returns the first placement failure,
// leaving the later segments undecoded.
[[nodiscard]] ConvStatus decodeSegments(DecoderContext& context);

// Builds the DIF block table of `store` and decodes the frame into the
// context's planes; runs the finisher when the segment loop succeeded.
// StatusFailed without a frame store.
ConvStatus decodeFrame(DecoderContext& context, const FrameStore* store);

}  // namespace zeb
