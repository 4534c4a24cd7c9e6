// The DC preview driver: a DcFile into a thumbnail BMP.
#include <cstring>

#include "front/containers.h"
#include "front/converter.h"
#include "preview/preview.h"

namespace zeb {

ConvStatus convertDcPreview(Converter& converter, const char* source, const char* destination) {
    int32_t kind = -1;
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
    if (status == StatusShortRead) {
        status = StatusOk;
    }
    if (status == StatusOk) {
        DvSystem system = 0;
        AspectFlag aspect = 0;
        (void)parseDcHeader(buffer, &system, &aspect);  // recognised above already
        PreviewContext* context = createPreviewContext(heap, converter.mapFolder, system, aspect);
        if (context == nullptr) {
            status = StatusInvalid;
        } else {
            status = placeDcValues(*context, buffer + kHeaderBytes);
            if (status == StatusOk) {
                status = writePreviewPicture(*context, destination);
            }
            releasePreviewContext(context);
        }
    }
    (void)closeFile(file);
    freeBlock(heap, buffer);
    return status;
}

}  // namespace zeb
