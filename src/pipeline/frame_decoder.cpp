#include "pipeline/frame_decoder.h"

#include "reconstruct/placement.h"

namespace zeb {

ConvStatus decodeSegments(DecoderContext& context) {
    SegmentWork work{context.segmentBlockState, context.segmentCoefficients};
    // The segment's blocks, ready for the transform.
    ColumnBlock blocks[kBlocksPerSegment];
    return forEachSegment(context, [&](const uint8_t* const* difBlocks, const int32_t* positions) {
        const auto segment =
            static_cast<int32_t>((difBlocks - context.difBlockTable) / kMacroblocksPerSegment);
        decodeSegmentOf(context, segment, difBlocks, work, blocks);
        return placeSegment(positions, context.planes, context.geometry.blocksPerMacroblock,
                            context.blockWriter, blocks, context.vectorLevel);
    });
}

ConvStatus decodeFrame(DecoderContext& context, const FrameStore* store) {
    if (store == nullptr) {
        return StatusFailed;
    }
    buildDifBlockTable(context.geometry.sequenceCount, store, context.difBlockTable);
    ConvStatus status = decodeSegments(context);
    // The finisher's result decides nothing. The 525-line one runs with the
    // context's vector level.
    if (status == StatusOk && context.finisher == finishPlanes525) {
        (void)finishPlanes525At(context.planes, context.vectorLevel);
    } else if (status == StatusOk && context.finisher != nullptr) {
        (void)context.finisher(&context.planes);
    }
    return status;
}

}  // namespace zeb
