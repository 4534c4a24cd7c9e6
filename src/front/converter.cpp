/*
 * Chooses a conversion from the source's first bytes and runs it. Only the kind passes from
 * detection to dispatch: the file is closed again, and the chosen driver gets the path, repeats
 * the detection and opens the source itself. A failed detection ends the chain before any driver
 * runs, and its status goes back through the same return path.
 */
#include "front/converter.h"

#include "front/containers.h"
#include "front/file_io.h"

namespace zeb {

ConvStatus detectSourceKind(const char* path, int32_t* kind) {
    if (kind == nullptr) {
        return StatusInvalid;
    }
    *kind = -1;
    uint8_t header[kHeaderBytes];
    ConvStatus status = StatusOk;
    FileHandle file = openFile(path, 0, &status);
    if (file != nullptr) {
        uint32_t count = kHeaderBytes;
        // A file shorter than the header ends as StatusShortRead, so neither format test sees
        // unfilled bytes.
        status = readFile(file, header, &count);
        (void)closeFile(file);  // a reader's close decides nothing
    }
    if (status != StatusOk) {
        return status;
    }
    if (parseDcHeader(header, nullptr, nullptr)) {
        *kind = KindDcPreview;
        return StatusOk;
    }
    // The fields were reversed by the DcFile test; the DvfFile test reverses
    // them again, which neither test reads.
    status = parseDvfHeader(header, kHeaderBytes, nullptr, nullptr, nullptr);
    if (status == StatusOk) {
        *kind = KindDvStill;
    }
    return status;
}

ConvStatus convertSource(Converter& converter, const char* source, const char* destination,
                         int32_t mode) {
    int32_t kind = -1;
    ConvStatus status = detectSourceKind(source, &kind);
    if (status != StatusOk) {
        return status;
    }
    if (kind == KindDvStill) {
        return convertDvStill(converter, source, destination, mode);
    }
    // Success leaves one of two kinds, so this can only be KindDcPreview.
    return convertDcPreview(converter, source, destination);
}

CnvResult dispatchConversion(Converter& converter, const char* source, const char* destination,
                             int32_t mode) {
    return toCnvResult(convertSource(converter, source, destination, mode));
}

}  // namespace zeb
