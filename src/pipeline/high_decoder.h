// The high-quality decode of a frame: the same segment decoding as the
// exact path, then the float inverse DCT into float planes, and the
// high output path to the sink.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "format/containers.h"
#include "output/high_options.h"
#include "output/high_output.h"
#include "output/picture_sink.h"
#include "output/siting_finder.h"
#include "pipeline/decoder_context.h"
#include "reconstruct/high_planes.h"

namespace zeb {

// Decodes every video segment of `store` into `planes` (made for the
// context's system). StatusFailed without a frame store or for a context
// the segment loop refuses.
[[nodiscard]] ConvStatus decodeFrameHigh(DecoderContext& context, const FrameStore* store,
                                         HighPlanes& planes);

// Where the context's lostMacroblocks marks macroblocks that were concealed
// in its exact planes, copies those areas of the exact planes into
// `planes`; nothing without marks.
void takeConcealedMacroblocks(const DecoderContext& context, HighPlanes& planes);

// The frames before and after the converted one in its stream, in frame
// stores whose headers are parsed and of the converted frame's system;
// either may be null.
struct NeighbourStores {
    const FrameStore* previous = nullptr;
    const FrameStore* next = nullptr;
};

// decodeFrameHigh, takeConcealedMacroblocks, deinterlaceHigh by
// `mode` (as CNVDV's; planes left as decoded when its buffers cannot be
// had), then writeHighPicture. For the adaptive modes the neighbours
// are decoded too and their fields looked at (a neighbour whose planes
// cannot be had is left out). With options.findSiting the siting is
// found from the decoded planes before they are de-interlaced (and those of
// the neighbours, where decoded); `siting`, when given, receives the choice
// (with a fixed siting: that one, decided, confidence 1). `layout`, when
// given, receives the picture's layout; `taps`, when given, keeps the
// picture's tap tables for the next one (writeHighPicture).
[[nodiscard]] ConvStatus convertHigh(DecoderContext& context, const FrameStore* store,
                                     const HighOptions& options, int32_t mode, PictureSink& sink,
                                     HighLayout* layout = nullptr,
                                     const NeighbourStores& neighbours = {},
                                     SitingChoice* siting = nullptr, HighTapCache* taps = nullptr);

}  // namespace zeb
