// Writing pictures: a DvfFile, a DcFile or one frame of a raw stream
// converted by the library in memory, then stored as a BMP or as a PNG with
// the very same pixels, and put at its destination only once it is complete.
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

// Makes sure `converter` holds a sound map for `system`, reading it when it
// has none or the file changed. Throws a Failure naming the map file and
// what is wrong with it.
void loadMap(zeb::Converter& converter, zeb::DvSystem system);

// Converts frame `index` of `source` (0 for a single still) into the
// picture at `destination` ("-": standard output). Throws a Failure naming
// the file and the reason.
void convertToPicture(zeb::Converter& converter, const Source& source, int64_t index,
                      const std::string& destination, const PictureOptions& options);

// The same for one frame of a raw stream that a scan has already found.
void convertRawFrame(zeb::Converter& converter, const Source& source, const zeb::RawFrame& frame,
                     int64_t index, const std::string& destination, const PictureOptions& options);

}  // namespace dvstill
