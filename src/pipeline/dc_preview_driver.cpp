// The DC preview driver: a DcFile into a thumbnail.
#include "format/containers.h"
#include "pipeline/converter.h"
#include "pipeline/drivers.h"
#include "preview/preview.h"

namespace zeb {

ConvStatus convertDcBuffer(Converter& converter, uint8_t* buffer, PictureSink& sink) {
    DvSystem system = 0;
    AspectFlag aspect = 0;
    if (!parseDcHeader(buffer, &system, &aspect)) {
        return StatusInvalid;
    }
    Heap& heap = converter.heap;
    // A map that is missing or fails its checks makes the source unusable.
    const BlockMap* map = nullptr;
    if (converter.maps.get(heap, converter.mapFolder, system, &map) != StatusOk) {
        return StatusInvalid;
    }
    PreviewContext* context = createPreviewContext(heap, *map, system, aspect);
    if (context == nullptr) {
        return StatusInvalid;
    }
    ConvStatus status = placeDcValues(*context, buffer + kHeaderBytes);
    if (status == StatusOk) {
        status = writePreviewPicture(*context, sink);
    }
    releasePreviewContext(context);
    return status;
}

}  // namespace zeb
