/*
 * Decodes frames at high quality and sums what their planes say about chroma siting. One status
 * carries the first failure of a frame past the remaining steps to the releases at the end. The
 * survey passes one evidence through its frames, ignoring those that fail, and chooses from the
 * sum.
 */
#include "pipeline/siting_survey.h"

#include "format/containers.h"
#include "pipeline/converter.h"
#include "pipeline/decoder_context.h"
#include "pipeline/drivers.h"
#include "pipeline/high_decoder.h"

namespace zeb {

ConvStatus addSitingEvidence(Converter& converter, const uint8_t* bytes, size_t size,
                             SitingEvidence& evidence) {
    if (bytes == nullptr) {
        return StatusNoBuffer;
    }
    Heap& heap = converter.heap;
    FilledStore filled;
    ConvStatus status = storeOfBytes(heap, bytes, size, &filled);
    if (status != StatusOk) {
        return status;
    }
    DvSystem system = 0;
    AspectFlag aspect = 0;
    status = parseDvfHeader(filled.store->header, filled.total, filled.store, &system, &aspect);
    const BlockMap* map = nullptr;
    DecoderContext* context = nullptr;
    // While evidence.frames is 0 either line system passes; afterwards a frame of the other one is
    // refused before a map or context is made for it.
    if (status == StatusOk && evidence.frames > 0 && system != evidence.system) {
        status = StatusInvalid;
    }
    // The map must come first: the context is built from *map, which stays null until the lookup
    // succeeds.
    if (status == StatusOk &&
        (converter.maps.get(heap, converter.mapFolder, system, &map) != StatusOk ||
         createDecoderContext(heap, *map, system, aspect, &context) != StatusOk)) {
        status = StatusFailed;
    }
    if (status == StatusOk) {
        context->vectorLevel = usableVectorLevel(converter.settings.vectorLevel);
        HighPlanes planes;
        status = createHighPlanes(heap, system, &planes);
        if (status == StatusOk) {
            // A frame whose segment loop stops early is measured on what
            // was decoded, as its picture is made from it.
            (void)decodeFrameHigh(*context, filled.store, planes);
            status = gatherSitingEvidence(heap, planes, evidence, context->vectorLevel);
            destroyHighPlanes(heap, planes);
        }
        destroyDecoderContext(context);
    }
    // Reached with a refused header too, so the store is released whatever the status.
    freeFrameStore(heap, filled.store);
    return status;
}

SitingChoice surveyChromaSiting(Converter& converter, const FrameBytes* frames, int32_t count) {
    SitingEvidence evidence;
    // With null frames or a count of 0, the choice is made from empty evidence.
    for (int32_t k = 0; frames != nullptr && k < count; ++k) {
        (void)addSitingEvidence(converter, frames[k].bytes, frames[k].size, evidence);
    }
    return chooseSiting(evidence);
}

}  // namespace zeb
