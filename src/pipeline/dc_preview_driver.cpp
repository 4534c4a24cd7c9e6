// The DC preview driver: a DcFile into a thumbnail.
#include <cstring>

#include "format/containers.h"
#include "pipeline/converter.h"
#include "pipeline/drivers.h"
#include "pipeline/picture_sinks.h"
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

ConvStatus convertDcPreview(Converter& converter, const char* source, const char* destination) {
    SourceKind kind = SourceKind::None;
    ConvStatus status = detectSourceKind(source, &kind);
    if (status != StatusOk) {
        return status;
    }
    Heap& heap = converter.heap;
    uint8_t* buffer = static_cast<uint8_t*>(allocBlock(heap, kDcReadBytes));
    if (buffer == nullptr) {
        return StatusNoMemory;
    }
    FileHandle file = openFile(source, 0, &status);
    if (file == nullptr) {
        freeBlock(heap, buffer);
        return StatusOpenFailed;
    }
    // A DcFile is normally shorter than the buffer, and a short one (down to
    // a bare header) is accepted: what the file does not fill stays zero, so
    // the missing DC values read as mid-grey without colour.
    std::memset(buffer, 0, kDcReadBytes);
    uint32_t count = kDcReadBytes;
    status = readFile(file, buffer, &count);
    (void)closeFile(file);  // a reader's close decides nothing
    if (status == StatusShortRead) {
        status = StatusOk;
    }
    if (status == StatusOk) {
        BmpFileSink sink(destination);
        status = convertDcBuffer(converter, buffer, sink);
    }
    freeBlock(heap, buffer);
    return status;
}

}  // namespace zeb
