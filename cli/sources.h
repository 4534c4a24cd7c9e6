// What dvstill reads: DV stills (DvfFile), DC previews (DcFile) and raw DV
// streams, told apart by their first bytes; the frames of a raw stream; and
// the folder of the map files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common.h"
#include "format/geometry.h"
#include "toolkit/raw_stream.h"

namespace dvstill {

enum class SourceKind { DvStill, DcPreview, RawStream };

struct Source {
    std::string path;
    SourceKind kind = SourceKind::DvStill;
    zeb::DvSystem system = 0;  // from the header; for a raw stream, from its first frame
};

// "DV still", "DC preview" or "raw DV stream".
const char* kindName(SourceKind kind);

// Opens `path` and recognises it: a DcFile header first, then a DvfFile
// header (as the converter does), then the header DIF block of a raw
// stream's first frame. Throws a Failure naming the file otherwise.
Source recogniseSource(const std::string& path);

// "'name.dv' frame 3", or "'name.dvf'" for a single still.
std::string frameLabel(const Source& source, int64_t index);

// The frames of a raw stream, up to and including frame `last` when
// last >= 0 (then the scan stops there), else all of them.
std::vector<zeb::RawFrame> listFrames(const Source& source, int64_t last = -1);

// Throws a Failure saying why `frame` cannot be converted when it is short
// or damaged.
void requireComplete(const Source& source, const zeb::RawFrame& frame, int64_t index);

// The DvfFile bytes of frame `index` of a raw stream.
Bytes wrapRawFrame(const Source& source, const zeb::RawFrame& frame, int64_t index);

// The DvfFile bytes of a DV still (the file itself) or of frame `index` of a
// raw stream. A DC preview has none: a usage failure.
Bytes stillBytes(const Source& source, int64_t index);

// Throws a usage failure when `index` is not 0 for a single still.
void requireSingleFrame(const Source& source, int64_t index);

// The folder of the map files: `option` (--maps) when given, else the
// environment variable ZEB_DV16_MAPS, else the folder of the executable when
// it holds the maps (a build tree), else the installed data folder when it
// holds them, else "" (the current directory).
std::string findMapFolder(const std::string& option);

// Reads the map file that a conversion of `system` needs from `folder` and
// checks it as the library does; throws a Failure naming the file and what
// is wrong with it when it cannot be read or fails the checks.
void checkMapFile(const std::string& folder, zeb::DvSystem system);

}  // namespace dvstill
