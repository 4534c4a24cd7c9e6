// The DV still driver: a DvfFile into a full-size BMP.
#include "front/containers.h"
#include "front/converter.h"
#include "front/decoder_context.h"
#include "output/band_writer.h"

namespace zeb {

ConvStatus writePicture(Converter& converter, DecoderContext& context, int32_t mode,
                        const char* destination) {
    return writeBands(context, converter.resampler, mode, destination);
}

ConvStatus convertDvStill(Converter& converter, const char* source, const char* destination,
                          int32_t mode) {
    int32_t kind = -1;
    ConvStatus status = detectSourceKind(source, &kind);
    if (status != StatusOk) {
        return status;
    }
    Heap& heap = converter.heap;
    FrameStore* store = allocFrameStore(heap, &status);
    if (store == nullptr) {
        return status;
    }
    int32_t total = 0;
    status = readFrameStore(source, store, &total);
    DvSystem system = 0;
    AspectFlag aspect = 0;
    if (status == StatusOk) {
        status = parseDvfHeader(store->header, total, store, &system, &aspect);
    }
    if (status != StatusOk) {
        freeFrameStore(heap, store);
        return status;
    }
    DecoderContext* context = nullptr;
    if (createDecoderContext(heap, converter.mapFolder, system, aspect, &context) != StatusOk) {
        freeFrameStore(heap, store);
        return StatusFailed;
    }
    // A segment loop that stops early is not reported: the picture is
    // written from whatever was decoded.
    (void)decodeFrame(*context, store);
    status = writePicture(converter, *context, mode, destination);
    // The context's DIF block table points into the frame store, so the
    // store goes last.
    destroyDecoderContext(context);
    freeFrameStore(heap, store);
    return status;
}

}  // namespace zeb
