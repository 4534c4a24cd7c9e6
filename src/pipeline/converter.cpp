#include "pipeline/converter.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/file_io.h"
#include "format/containers.h"
#include "pipeline/drivers.h"
#include "pipeline/picture_sinks.h"

namespace zeb {

namespace {

// The most of a source file that a conversion reads: a whole DvfFile (a
// DcFile is shorter).
constexpr int32_t kSourceReadBytes = kDvfFileBytes625;
static_assert(kSourceReadBytes >= kDcReadBytes);

// Reads up to kSourceReadBytes of `path` into `buffer` with one open; *count
// receives the bytes read. StatusOpenFailed when the file cannot be opened
// or is `destination` itself.
ConvStatus readSource(const char* path, const char* destination, uint8_t* buffer, uint32_t* count) {
    ConvStatus status = StatusOk;
    FileHandle file = openFile(path, 0, &status);
    if (file == nullptr) {
        return StatusOpenFailed;
    }
    FileIdentity identity;
    if (fileIdentity(file, &identity) && pathNamesFile(destination, identity)) {
        (void)closeFile(file);
        return StatusOpenFailed;
    }
    // One read straight into the buffer, without a stream buffer between.
    (void)std::setvbuf(file, nullptr, _IONBF, 0);
    *count = kSourceReadBytes;
    (void)readFile(file, buffer, count);  // a short source is judged by its kind below
    (void)closeFile(file);                // a reader's close decides nothing
    return StatusOk;
}

}  // namespace

ConvStatus convertSource(Converter& converter, const char* source, const char* destination,
                         int32_t mode) {
    if (source == nullptr || destination == nullptr || destination[0] == '\0') {
        return StatusOpenFailed;
    }
    Heap& heap = converter.heap;
    auto* bytes = static_cast<uint8_t*>(allocBlock(heap, kSourceReadBytes));
    if (bytes == nullptr) {
        return StatusNoMemory;
    }
    uint32_t size = 0;
    ConvStatus status = readSource(source, destination, bytes, &size);
    if (status == StatusOk && size < static_cast<uint32_t>(kHeaderBytes)) {
        status = StatusShortRead;
    }
    if (status == StatusOk && parseDcHeader(bytes, nullptr, nullptr)) {
        // A DcFile is normally shorter than the buffer, and a short one (down
        // to a bare header) is accepted: what the file does not fill stays
        // zero, so the missing DC values read as mid-grey without colour.
        if (size < static_cast<uint32_t>(kDcReadBytes)) {
            std::memset(bytes + size, 0, kDcReadBytes - size);
        }
        BmpFileSink sink(destination, &converter.temporaries);
        status = convertDcBuffer(converter, bytes, sink);
    } else if (status == StatusOk) {
        converter.workers.setThreads(converter.settings.threads);
        converter.workers.warm();
        status = parseDvfHeader(bytes, kHeaderBytes, nullptr, nullptr, nullptr);
        FilledStore filled;
        if (status == StatusOk) {
            filled.store = allocFrameStore(heap, &status);
        }
        if (status == StatusOk) {
            status = fillFrameStore(bytes, size, filled.store, &filled.total);
        }
        if (status == StatusOk) {
            BmpFileSink sink(destination, &converter.temporaries);
            status = convertFrameStore(converter, filled.store, filled.total, mode, sink);
        }
        // The decoder's DIF block table points into the frame store, so the
        // store goes last.
        freeFrameStore(heap, filled.store);
    }
    freeBlock(heap, bytes);
    return status;
}

CnvResult dispatchConversion(Converter& converter, const char* source, const char* destination,
                             int32_t mode) {
    return toCnvResult(convertSource(converter, source, destination, mode));
}

ConvStatus storeOfBytes(Heap& heap, const uint8_t* bytes, size_t size, FilledStore* filled) {
    const bool dvf = size >= static_cast<size_t>(kHeaderBytes) &&
                     parseDvfHeader(bytes, kHeaderBytes, nullptr, nullptr, nullptr) == StatusOk;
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

ConvStatus pictureSizeOfBytes(Converter& converter, const uint8_t* bytes, size_t size,
                              int32_t* width, int32_t* height) {
    if (bytes == nullptr || width == nullptr || height == nullptr) {
        return StatusNoBuffer;
    }
    *width = 0;
    *height = 0;
    uint8_t header[kHeaderBytes];
    DvSystem system = 0;
    if (size >= static_cast<size_t>(kHeaderBytes)) {
        std::memcpy(header, bytes, kHeaderBytes);
        if (parseDcHeader(header, &system, nullptr)) {
            // One pixel per 8 x 8 block, shown 4:3 with square pixels.
            *width = system == kSystem525 ? 80 : 96;
            *height = system == kSystem525 ? 60 : 72;
            return StatusOk;
        }
    }
    // The aspect may come from the frame's VAUX packs: the store is filled
    // as the conversion fills it.
    FilledStore filled;
    ConvStatus status = storeOfBytes(converter.heap, bytes, size, &filled);
    AspectFlag aspect = 0;
    if (status == StatusOk) {
        status = parseDvfHeader(filled.store->header, filled.total, filled.store, &system, &aspect);
    }
    freeFrameStore(converter.heap, filled.store);
    if (status != StatusOk) {
        return status;
    }
    if (converter.settings.quality == OutputQuality::High) {
        const HighLayout layout = highLayout(system, aspect, converter.settings.high);
        *width = layout.width;
        *height = layout.height;
    } else {
        PictureGeometry geometry{};
        status = fillPictureGeometry(system, aspect, &geometry);
        *width = geometry.outputWidth;
        *height = geometry.outputHeight;
    }
    return *width > 0 && *height > 0 ? status : StatusInvalid;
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
    if (size >= static_cast<size_t>(kHeaderBytes)) {
        if (parseDcHeader(bytes, nullptr, nullptr)) {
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
    // The helpers wake while the frame store is filled.
    converter.workers.setThreads(converter.settings.threads);
    converter.workers.warm();
    FilledStore current;
    FilledStore around[2];
    ConvStatus status = storeOfBytes(heap, bytes, size, &current);
    // The neighbours are read only where they can be of use.
    const bool wanted = converter.settings.quality == OutputQuality::High;
    const uint8_t* aroundBytes[2] = {neighbours.previous, neighbours.next};
    const size_t aroundSizes[2] = {neighbours.previousSize, neighbours.nextSize};
    for (int32_t k = 0; k < 2 && wanted && status == StatusOk; ++k) {
        if (aroundBytes[k] == nullptr) {
            continue;
        }
        // A neighbour is only a help: one that is no whole DV frame (short,
        // cut, damaged) is left out; a lack of memory is still reported.
        const ConvStatus read = storeOfBytes(heap, aroundBytes[k], aroundSizes[k], &around[k]);
        if (read == StatusNoMemory) {
            status = read;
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
