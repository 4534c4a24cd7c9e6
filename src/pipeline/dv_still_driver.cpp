// The DV still driver: a DvfFile (or one raw DV frame) into a full-size
// picture.
#include <initializer_list>

#include "format/containers.h"
#include "output/band_writer.h"
#include "pipeline/converter.h"
#include "pipeline/decoder_context.h"
#include "pipeline/drivers.h"
#include "pipeline/frame_decoder.h"
#include "pipeline/high_decoder.h"

namespace zeb {
namespace {

BandPath bandPathFor(VectorLevel level) {
    switch (level) {
        case VectorLevel::Scalar:
            return BandPath::FetchAndResample;
        case VectorLevel::Sse2:
            return BandPath::Sse2;
        case VectorLevel::Avx2:
            break;
    }
    return BandPath::Vector;
}

}  // namespace

ConvStatus convertFrameStore(Converter& converter, FrameStore* store, int32_t total, int32_t mode,
                             PictureSink& sink,
                             const std::function<void(DecoderContext&)>& afterDecode,
                             FilledStore previous, FilledStore next, FrameGuard* guard) {
    // The helpers wake while the frame is set up.
    converter.workers.setThreads(converter.settings.threads);
    converter.workers.warm();
    DvSystem system = 0;
    AspectFlag aspect = 0;
    ConvStatus status = parseDvfHeader(store->header, total, store, &system, &aspect);
    if (status != StatusOk) {
        return status;
    }
    Heap& heap = converter.heap;
    // A map that is missing, cannot be read or fails its checks, and a lack
    // of memory for the context, are not told apart.
    const BlockMap* map = nullptr;
    DecoderContext* context = nullptr;
    // The exact picture comes from decodeFrame alone, which writes or clears
    // every byte of the planes.
    const bool exact = converter.settings.quality != OutputQuality::High;
    if (converter.maps.get(heap, converter.mapFolder, system, &map) != StatusOk ||
        createDecoderContext(heap, *map, system, aspect, &context, !exact) != StatusOk) {
        return StatusFailed;
    }
    const VectorLevel level = usableVectorLevel(converter.settings.vectorLevel);
    context->vectorLevel = level;
    context->guard = guard;
    context->workers = &converter.workers;
    converter.pixelAspectNumerator = 1;
    converter.pixelAspectDenominator = 1;
    if (converter.settings.quality == OutputQuality::High) {
        if (afterDecode) {
            // The caller works on the exact planes (a salvager conceals lost
            // macroblocks there and keeps undamaged frames): they are decoded
            // too, and the areas it concealed go into the high planes.
            (void)decodeFrame(*context, store);
            afterDecode(*context);
        }
        NeighbourStores neighbours;
        for (FilledStore* around : {&previous, &next}) {
            DvSystem aroundSystem = 0;
            AspectFlag aroundAspect = 0;
            if (around->store != nullptr &&
                parseDvfHeader(around->store->header, around->total, around->store, &aroundSystem,
                               &aroundAspect) == StatusOk &&
                aroundSystem == system) {
                (around == &previous ? neighbours.previous : neighbours.next) = around->store;
            }
        }
        HighLayout layout;
        status = convertHigh(*context, store, converter.settings.high, mode, sink, &layout,
                             neighbours, &converter.lastSiting, &converter.highTaps);
        converter.pixelAspectNumerator = layout.pixelAspectNumerator;
        converter.pixelAspectDenominator = layout.pixelAspectDenominator;
        destroyDecoderContext(context);
        return status;
    }
    // A segment loop that stops early is not reported: the picture is
    // written from whatever was decoded.
    (void)decodeFrame(*context, store);
    if (afterDecode) {
        afterDecode(*context);
    }
    const BandSource source{context->planes, context->geometry, &heap, &converter.workers};
    status = writeBands(source, converter.resampler, mode, sink, bandPathFor(level));
    destroyDecoderContext(context);
    return status;
}

}  // namespace zeb
