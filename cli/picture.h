// Writing pictures: a DvfFile or DcFile converted by the library into a BMP,
// optionally transcoded to PNG with the very same pixels, and put at its
// destination only once it is complete.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/converter.h"
#include "sources.h"

namespace dvstill {

enum class PictureFormat { Bmp, Png };

struct PictureOptions {
    int32_t mode = 0;  // de-interlace: 0 none, 1 average, 2 adaptive even, 3 adaptive odd
    PictureFormat format = PictureFormat::Bmp;
};

// ".bmp" or ".png".
const char* extensionOf(PictureFormat format);

// PNG when `destination` ends in ".png" (any case), else BMP.
PictureFormat formatFromName(const std::string& destination);

// Converts frame `index` of `source` (0 for a single still) into the
// picture at `destination` ("-": standard output). A raw frame is wrapped
// into a temporary DvfFile first. Throws a Failure naming the file and the
// reason.
void convertToPicture(zeb::Converter& converter, const Source& source, int64_t index,
                      const std::string& destination, const PictureOptions& options);

// The same for one frame of a raw stream that a scan has already found.
void convertRawFrame(zeb::Converter& converter, const Source& source, const zeb::RawFrame& frame,
                     int64_t index, const std::string& destination, const PictureOptions& options);

// Writes the 24-bit BMP at `bmpPath` as an 8-bit RGB PNG at `pngPath`
// ("-": standard output). Throws a Failure when the BMP is not one; a failed
// write names `destination` (the PNG's own path when empty).
void transcodeBmpToPng(const std::string& bmpPath, const std::string& pngPath,
                       const std::string& destination = "");

}  // namespace dvstill
