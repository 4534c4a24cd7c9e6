#include "pipeline/converter.h"

#include <cstring>
#include <initializer_list>

#include "base/file_io.h"
#include "format/containers.h"
#include "pipeline/drivers.h"

namespace zeb {

ConvStatus detectSourceKind(const char* path, SourceKind* kind) {
    if (kind == nullptr) {
        return StatusInvalid;
    }
    *kind = SourceKind::None;
    uint8_t header[kHeaderBytes];
    ConvStatus status = StatusOk;
    FileHandle file = openFile(path, 0, &status);
    if (file != nullptr) {
        uint32_t count = kHeaderBytes;
        status = readFile(file, header, &count);
        (void)closeFile(file);  // a reader's close decides nothing
    }
    if (status != StatusOk) {
        return status;
    }
    if (parseDcHeader(header, nullptr, nullptr)) {
        *kind = SourceKind::DcPreview;
        return StatusOk;
    }
    // The fields were reversed by the DcFile test; the DvfFile test reverses
    // them again, which neither test reads.
    status = parseDvfHeader(header, kHeaderBytes, nullptr, nullptr, nullptr);
    if (status == StatusOk) {
        *kind = SourceKind::DvStill;
    }
    return status;
}

ConvStatus convertSource(Converter& converter, const char* source, const char* destination,
                         int32_t mode) {
    SourceKind kind = SourceKind::None;
    ConvStatus status = detectSourceKind(source, &kind);
    if (status != StatusOk) {
        return status;
    }
    if (kind == SourceKind::DvStill) {
        return convertDvStill(converter, source, destination, mode);
    }
    return convertDcPreview(converter, source, destination);
}

CnvResult dispatchConversion(Converter& converter, const char* source, const char* destination,
                             int32_t mode) {
    return toCnvResult(convertSource(converter, source, destination, mode));
}

ConvStatus storeOfBytes(Heap& heap, const uint8_t* bytes, size_t size, FilledStore* filled) {
    uint8_t header[kHeaderBytes];
    const bool hasHeader = size >= static_cast<size_t>(kHeaderBytes);
    if (hasHeader) {
        std::memcpy(header, bytes, kHeaderBytes);
    }
    const bool dvf =
        hasHeader && parseDvfHeader(header, kHeaderBytes, nullptr, nullptr, nullptr) == StatusOk;
    if (!dvf && rawFrameSystem(bytes, size) == 0) {
        return StatusInvalid;
    }
    ConvStatus status = StatusOk;
    FrameStore* store = allocFrameStore(heap, &status);
    if (store == nullptr) {
        return status;
    }
    status = dvf ? fillFrameStore(bytes, size, store, &filled->total)
                 : fillFrameStoreFromRaw(bytes, size, store, &filled->total);
    if (status != StatusOk) {
        freeFrameStore(heap, store);
        return status;
    }
    filled->store = store;
    return StatusOk;
}

ConvStatus convertBytes(Converter& converter, const uint8_t* bytes, size_t size, int32_t mode,
                        PictureSink& sink) {
    return convertBytes(converter, bytes, size, NeighbourBytes{}, mode, sink);
}

ConvStatus convertBytes(Converter& converter, const uint8_t* bytes, size_t size,
                        const NeighbourBytes& neighbours, int32_t mode, PictureSink& sink) {
    if (bytes == nullptr) {
        return StatusNoBuffer;
    }
    Heap& heap = converter.heap;
    uint8_t header[kHeaderBytes];
    if (size >= static_cast<size_t>(kHeaderBytes)) {
        std::memcpy(header, bytes, kHeaderBytes);
        if (parseDcHeader(header, nullptr, nullptr)) {
            auto* buffer = static_cast<uint8_t*>(allocBlock(heap, kDcReadBytes));
            if (buffer == nullptr) {
                return StatusNoMemory;
            }
            const size_t used = size < static_cast<size_t>(kDcReadBytes) ? size : kDcReadBytes;
            std::memcpy(buffer, bytes, used);
            std::memset(buffer + used, 0, kDcReadBytes - used);
            const ConvStatus status = convertDcBuffer(converter, buffer, sink);
            freeBlock(heap, buffer);
            return status;
        }
    }
    FilledStore current;
    FilledStore around[2];
    ConvStatus status = storeOfBytes(heap, bytes, size, &current);
    // The neighbours are read only where they can be of use.
    const bool wanted = converter.settings.quality == OutputQuality::High;
    const uint8_t* aroundBytes[2] = {neighbours.previous, neighbours.next};
    const size_t aroundSizes[2] = {neighbours.previousSize, neighbours.nextSize};
    for (int32_t k = 0; k < 2 && wanted && status == StatusOk; ++k) {
        if (aroundBytes[k] != nullptr) {
            status = storeOfBytes(heap, aroundBytes[k], aroundSizes[k], &around[k]);
        }
    }
    if (status == StatusOk) {
        status = convertFrameStore(converter, current.store, current.total, mode, sink, {},
                                   around[0], around[1]);
    }
    for (FilledStore* filled : {&current, &around[0], &around[1]}) {
        freeFrameStore(heap, filled->store);
    }
    return status;
}

}  // namespace zeb
