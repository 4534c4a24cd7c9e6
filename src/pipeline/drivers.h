// The steps the two drivers share between file and memory sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/memory.h"
#include "base/status.h"
#include "format/containers.h"
#include "output/picture_sink.h"

namespace zeb {

struct Converter;
struct DecoderContext;
struct FrameGuard;

// A frame store and the bytes of its DvfFile that were present.
struct FilledStore {
    FrameStore* store = nullptr;
    int32_t total = 0;
};

// A DvfFile or one raw DV frame in memory into a new frame store (the
// caller frees it); StatusInvalid for anything else.
[[nodiscard]] ConvStatus storeOfBytes(Heap& heap, const uint8_t* bytes, size_t size,
                                      FilledStore* filled);

// Recognises the DvfFile in `store` (`total` bytes of it were present),
// decodes it and delivers the picture to `sink`. `afterDecode`, when given,
// sees the decoded planes before they are de-interlaced and written.
// `previous` and `next`, the frames around it in its stream (either may be
// empty), go to the high-quality de-interlacing when they are DvfFiles of
// the same line system; the exact picture never looks at them. `guard`,
// when given, has both picture paths decode the frame guarded
// (DecoderContext::guard).
[[nodiscard]] ConvStatus convertFrameStore(
    Converter& converter, FrameStore* store, int32_t total, int32_t mode, PictureSink& sink,
    const std::function<void(DecoderContext&)>& afterDecode = {}, FilledStore previous = {},
    FilledStore next = {}, FrameGuard* guard = nullptr);

// Places the DC values of the DcFile in `buffer` (kDcReadBytes, the header
// first; what the file did not fill zeroed) and delivers the thumbnail.
[[nodiscard]] ConvStatus convertDcBuffer(Converter& converter, uint8_t* buffer, PictureSink& sink);

}  // namespace zeb
