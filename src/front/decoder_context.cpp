/*
 * Builds, runs and tears down the state that decodes one DV frame. Creation picks the placement
 * callbacks and the map file by line system, then makes the planes that decodeFrame fills. A
 * half-built context is released by the same function as a finished one, which works because the
 * record is cleared before anything is stored in it.
 */
#include "front/decoder_context.h"

#include "bitstream/segments.h"

namespace zeb {

const char* mapFileName(DvSystem system) {
    return system == kSystem525 ? "DV_NTSC.map" : "DV_PAL.map";
}

ConvStatus createDecoderContext(Heap& heap, const std::string& mapFolder, DvSystem system,
                                AspectFlag aspect, DecoderContext** result) {
    if (result == nullptr) {
        return StatusFailed;
    }
    *result = nullptr;
    // mapFileName and the callback choice below treat whatever is not 525 as 625, so other values
    // have to be stopped here.
    if (system != kSystem525 && system != kSystem625) {
        return StatusFailed;
    }
    DecoderContext* context = allocArray<DecoderContext>(heap, 1);
    if (context == nullptr) {
        return StatusFailed;
    }
    *context = DecoderContext{};
    // Stored before the first step that can fail, since destroyDecoderContext finds the heap
    // through the context.
    context->heap = &heap;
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
        const std::string path = mapFilePath(mapFolder, mapFileName(system));
        context->mapFile = openFile(path.c_str(), 0);
        ready = context->mapFile != nullptr;
    }
    // Planes in the order luma, Cb, Cr; the first that cannot be made stops.
    RowPlane** planes[3] = {&context->planes.luma, &context->planes.cb, &context->planes.cr};
    // After a failure the remaining passes do nothing, so the later plane pointers keep the null
    // they were cleared to.
    for (RowPlane** plane : planes) {
        if (ready) {
            *plane = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
            ready = *plane != nullptr;
        }
    }
    if (!ready) {
        // A missing map file and a lack of memory are not told apart.
        destroyDecoderContext(context);
        return StatusFailed;
    }
    *result = context;
    return StatusOk;
}

ConvStatus decodeFrame(DecoderContext& context, const FrameStore* store) {
    if (store == nullptr) {
        return StatusFailed;
    }
    // The table is refilled on each call and points into the store, which must therefore stay
    // allocated while decodeSegments runs.
    buildDifBlockTable(context.geometry.sequenceCount, store, context.difBlockTable);
    ConvStatus status = decodeSegments(context);
    if (status == StatusOk && context.finisher != nullptr) {
        (void)context.finisher(&context.planes);  // the finisher's result decides nothing
    }
    return status;
}

void destroyDecoderContext(DecoderContext*& context) {
    if (context == nullptr) {
        return;
    }
    // Taken out first because the last call frees the record that holds this pointer.
    Heap& heap = *context->heap;
    (void)closeFile(context->mapFile);  // read-only: a failing close loses nothing
    context->mapFile = nullptr;
    destroyRowPlane(heap, context->planes.luma);
    destroyRowPlane(heap, context->planes.cb);
    destroyRowPlane(heap, context->planes.cr);
    freeBlock(heap, context->segmentBlockState);
    freeBlock(heap, context->segmentCoefficients);
    freeBlock(heap, context);
}

}  // namespace zeb
