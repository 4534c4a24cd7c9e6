/*
 * Decodes a frame into float planes and writes the picture from them. convertAccurately owns the
 * planes for the length of one call, and decodeFrameAccurate fills them segment by segment, using
 * the DIF block table and segment buffers of the caller's context. The context therefore has to be
 * created first and outlive the call.
 */
#include "pipeline/fidelity_decoder.h"

#include "output/fidelity_output.h"
#include "pipeline/frame_decoder.h"

namespace zeb {

ConvStatus decodeFrameAccurate(DecoderContext& context, const FrameStore* store,
                               FidelityPlanes& planes) {
    if (store == nullptr || planes.system != context.geometry.system) {
        return StatusFailed;
    }
    // The table lives in the context and must be filled for this store before the segment loop
    // starts.
    buildDifBlockTable(context.geometry.sequenceCount, store, context.difBlockTable);
    SegmentWork work{context.segmentBlockState, context.segmentCoefficients};
    ColumnBlock blocks[kBlocksPerSegment];
    // The blocks buffer is reused, so each segment is placed in the planes before the next one
    // overwrites it. The status of the placement is handed back to the loop.
    return forEachSegment(context, [&](const uint8_t* const* difBlocks, const int32_t* positions) {
        decodeVideoSegment(difBlocks, context.geometry, work, blocks);
        return placeSegmentAccurate(positions, planes, context.geometry.blocksPerMacroblock, blocks,
                                    context.vectorLevel);
    });
}

ConvStatus convertAccurately(DecoderContext& context, const FrameStore* store,
                             const FidelityOptions& options, PictureSink& sink,
                             FidelityLayout* layout) {
    if (context.heap == nullptr) {
        return StatusFailed;
    }
    Heap& heap = *context.heap;
    FidelityPlanes planes;
    ConvStatus status = createFidelityPlanes(heap, context.geometry.system, &planes);
    if (status != StatusOk) {
        return status;
    }
    // As on the exact path, a segment loop that stops early is not
    // reported: the picture is written from whatever was decoded.
    (void)decodeFrameAccurate(context, store, planes);
    status = writeFidelityPicture(planes, context.geometry.aspect, options, heap, sink,
                                  context.vectorLevel, layout);
    // The planes are freed whether or not the writing succeeded; its status is what the caller
    // gets.
    destroyFidelityPlanes(heap, planes);
    return status;
}

}  // namespace zeb
