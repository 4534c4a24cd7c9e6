/*
 * Builds and tears down the working state of one frame's decode, and decodes single segments with
 * it. Creation takes the record, the segment buffers and the planes from one heap, and a failure
 * at any step goes through the same destroy function that callers use at the end. Between the two,
 * decodeSegmentOf picks the exact or the guarded decode by the context's guard, and carries the
 * guard's findings from segment to frame numbering.
 */
#include "pipeline/decoder_context.h"

#include "reconstruct/placement.h"

namespace zeb {

ConvStatus createDecoderContext(Heap& heap, const BlockMap& map, DvSystem system, AspectFlag aspect,
                                DecoderContext** result, bool clearPlanes) {
    if (result == nullptr) {
        return StatusFailed;
    }
    *result = nullptr;
    // The map must be of the same system as the frame, since the geometry and block writer chosen
    // below go with the positions it gives.
    if ((system != kSystem525 && system != kSystem625) || map.system != system ||
        map.macroblockCount <= 0) {
        return StatusFailed;
    }
    DecoderContext* context = allocArray<DecoderContext>(heap, 1);
    if (context == nullptr) {
        return StatusFailed;
    }
    *context = DecoderContext{};
    // Set before anything else can fail, because destroyDecoderContext reads the heap from the
    // record.
    context->heap = &heap;
    context->map = &map;
    context->vectorLevel = processorVectorLevel();
    context->planesCleared = clearPlanes;
    context->segmentBlockState = allocArray<BlockBitState>(heap, kBlocksPerSegment);
    context->segmentCoefficients = allocArray<MacroblockCoefficients>(heap, kMacroblocksPerSegment);
    bool ready = context->segmentBlockState != nullptr && context->segmentCoefficients != nullptr;

    if (ready) {
        (void)fillPictureGeometry(system, aspect, &context->geometry);
        context->geometry.rowOrder = 1;
        if (system == kSystem525) {
            context->blockWriter = writeBlock525;
            context->finisher = finishPlanes525;
        } else {
            context->blockWriter = writeBlock625;
            context->finisher = nullptr;
        }
    }
    // Planes in the order luma, Cb, Cr; the first that cannot be made stops.
    RowPlane** planes[3] = {&context->planes.luma, &context->planes.cb, &context->planes.cr};
    // Once one allocation has failed, ready stays false and the remaining planes are left null
    // from the record's initialisation.
    for (RowPlane** plane : planes) {
        if (ready) {
            *plane = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr, clearPlanes);
            ready = *plane != nullptr;
        }
    }
    // The context may be half built here; what was not made is still null when it is handed to the
    // freeing calls.
    if (!ready) {
        destroyDecoderContext(context);
        return StatusFailed;
    }
    *result = context;
    return StatusOk;
}

void destroyDecoderContext(DecoderContext*& context) {
    if (context == nullptr) {
        return;
    }
    // The heap is not part of the record, so this reference still holds when the record itself is
    // freed. That has to come last, as its fields lead to the other blocks.
    Heap& heap = *context->heap;
    destroyRowPlane(heap, context->planes.luma);
    destroyRowPlane(heap, context->planes.cb);
    destroyRowPlane(heap, context->planes.cr);
    freeBlock(heap, context->segmentBlockState);
    freeBlock(heap, context->segmentCoefficients);
    freeBlock(heap, context);
}

void decodeSegmentOf(DecoderContext& context, int32_t segment, const uint8_t* const* difBlocks,
                     SegmentWork& work, ColumnBlock* blocks) {
    FrameGuard* guard = context.guard;
    // A segment whose five macroblocks would not fit in the guard's arrays is decoded exactly
    // instead of indexing past them.
    if (guard == nullptr || segment < 0 ||
        (segment + 1) * kMacroblocksPerSegment > kMaxMapMacroblocks) {
        decodeVideoSegment(difBlocks, context.geometry, work, blocks);
        return;
    }
    // Segment 2, for example, owns entries 10 to 14. Different segments touch separate entries, so
    // they can share one guard, provided each concurrent call has its own work and blocks.
    const int32_t first = segment * kMacroblocksPerSegment;
    SegmentVerdict verdict;
    decodeVideoSegmentGuarded(difBlocks, context.geometry, work, blocks, guard->damaged + first,
                              guard->rule, &verdict);
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        guard->inconsistentBlocks[first + k] = verdict.inconsistentBlocks[k];
        guard->unusable[first + k] = verdict.unusable[k];
    }
}

}  // namespace zeb
