// The high-fidelity decode of a frame: the same segment decoding as the
// exact path, then the accurate inverse DCT into float planes, and the
// fidelity output path to the sink.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "format/containers.h"
#include "output/fidelity_options.h"
#include "output/picture_sink.h"
#include "pipeline/decoder_context.h"
#include "reconstruct/fidelity_planes.h"

namespace zeb {

// Decodes every video segment of `store` into `planes` (made for the
// context's system). StatusFailed without a frame store or for a context
// the segment loop refuses.
[[nodiscard]] ConvStatus decodeFrameAccurate(DecoderContext& context, const FrameStore* store,
                                             FidelityPlanes& planes);

// Where the context's lostMacroblocks marks macroblocks that were concealed
// in its exact planes, copies those areas of the exact planes into
// `planes`; nothing without marks.
void takeConcealedMacroblocks(const DecoderContext& context, FidelityPlanes& planes);

// The frames before and after the converted one in its stream, in frame
// stores whose headers are parsed and of the converted frame's system;
// either may be null.
struct NeighbourStores {
    const FrameStore* previous = nullptr;
    const FrameStore* next = nullptr;
};

// decodeFrameAccurate, takeConcealedMacroblocks, deinterlaceFidelity by
// `mode` (as CNVDV's; planes left as decoded when its buffers cannot be
// had), then writeFidelityPicture. For the adaptive modes the neighbours
// are decoded too and their fields looked at (a neighbour whose planes
// cannot be had is left out). `layout`, when given, receives the picture's
// layout.
[[nodiscard]] ConvStatus convertAccurately(DecoderContext& context, const FrameStore* store,
                                           const FidelityOptions& options, int32_t mode,
                                           PictureSink& sink, FidelityLayout* layout = nullptr,
                                           const NeighbourStores& neighbours = {});

}  // namespace zeb
