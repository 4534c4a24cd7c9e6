// The chroma siting of a stream, found from its pictures: the frames
// given are decoded at high quality and their chroma edges measured against
// their luma edges (output/siting_finder.h). A stream is judged once, on
// several of its frames, and every still of it is then made with the same
// siting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "output/siting_finder.h"

namespace zeb {

struct Converter;

// Decodes `size` bytes, a DvfFile or one raw DV frame, with the converter's
// maps and adds what its picture says to `evidence`. StatusInvalid for bytes
// that are neither, or a frame of the other line system than those added
// before; StatusFailed where its macroblock map cannot be had;
// StatusNoMemory. The evidence is unchanged on failure.
[[nodiscard]] ConvStatus addSitingEvidence(Converter& converter, const uint8_t* bytes, size_t size,
                                           SitingEvidence& evidence);

// A frame of a stream in memory.
struct FrameBytes {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

// The siting of a stream from `count` of its frames (a handful spread over
// it serve best: more scenes, more colour edges). Frames that cannot be
// decoded, or of the other line system than the first, are left out;
// without any, DV's own siting, not decided.
SitingChoice surveyChromaSiting(Converter& converter, const FrameBytes* frames, int32_t count);

}  // namespace zeb
