// The library's C++ entry: a Converter owns everything that one thread of
// conversions needs (its heap, the resampler's cached tables and the folder
// of the map files), so several converters may run on several threads.
// CNVDV is a thin layer over one library-wide Converter.
#pragma once

#include <cstdint>
#include <string>

#include "front/decoder_context.h"
#include "front/memory.h"
#include "front/status.h"
#include "output/resampler.h"

namespace zeb {

constexpr int32_t KindDvStill = 0;
constexpr int32_t KindDcPreview = 1;

struct Converter {
    Heap heap;
    ResamplerCache resampler;
    std::string mapFolder;  // empty: map files are looked up in the current directory

    Converter() = default;
    explicit Converter(std::string folder) : mapFolder(std::move(folder)) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() { resampler.release(); }
};

// Reads the 32-byte header of `path` and tells a DcFile (KindDcPreview)
// from a DvfFile (KindDvStill); *kind is -1 on failure.
[[nodiscard]] ConvStatus detectSourceKind(const char* path, int32_t* kind);

[[nodiscard]] ConvStatus convertDvStill(Converter& converter, const char* source,
                                        const char* destination, int32_t mode);
[[nodiscard]] ConvStatus writePicture(Converter& converter, DecoderContext& context, int32_t mode,
                                      const char* destination);
[[nodiscard]] ConvStatus convertDcPreview(Converter& converter, const char* source,
                                          const char* destination);

// Recognises the source and runs the matching driver; returns its status.
[[nodiscard]] ConvStatus convertSource(Converter& converter, const char* source,
                                       const char* destination, int32_t mode);

// convertSource folded into the host's result code.
CnvResult dispatchConversion(Converter& converter, const char* source, const char* destination,
                             int32_t mode);

}  // namespace zeb
