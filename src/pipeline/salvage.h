// Frames of a damaged tape. A video DIF block that is missing or garbled
// takes its macroblock with it; the salvager decodes the rest of the frame
// and conceals each lost macroblock from the same place of the last
// undamaged frame it saw of the same line system, or fills it with mid-grey
// (Y 128, no colour) when it has seen none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/frame_check.h"
#include "output/picture_sink.h"
#include "pipeline/converter.h"
#include "reconstruct/planes.h"

namespace zeb {

struct DecoderContext;

class FrameSalvager {
  public:
    explicit FrameSalvager(Converter& converter) : converter_(converter) {}
    FrameSalvager(const FrameSalvager&) = delete;
    FrameSalvager& operator=(const FrameSalvager&) = delete;
    ~FrameSalvager();

    // Converts `size` bytes of a raw frame of `system` (a frame cut short
    // is zero-filled, and its missing blocks are lost) into `sink`.
    // `damage` (optional) receives what was lost. An undamaged frame becomes
    // the reference for the next damaged one.
    // `neighbours`, raw frames of the same system just before and after it
    // (either may be absent), go to the high-quality de-interlacing as
    // convertBytes takes them.
    [[nodiscard]] ConvStatus convert(DvSystem system, const uint8_t* bytes, size_t size,
                                     int32_t mode, PictureSink& sink, FrameDamage* damage,
                                     const NeighbourBytes& neighbours = {});

    // Decodes a frame only to keep it as the reference, when it is
    // undamaged (so that a damaged frame at the start of a worker's share
    // of a stream is concealed from the frame before it).
    [[nodiscard]] ConvStatus remember(DvSystem system, const uint8_t* bytes, size_t size);

    bool hasReference(DvSystem system) const { return reference(system).luma != nullptr; }

  private:
    PlaneSet& reference(DvSystem system) { return references_[system == kSystem525 ? 0 : 1]; }
    const PlaneSet& reference(DvSystem system) const {
        return references_[system == kSystem525 ? 0 : 1];
    }
    // Copies or conceals, once the frame is decoded.
    void afterDecode(DecoderContext& context, const FrameDamage& damage);

    Converter& converter_;
    PlaneSet references_[2] = {};
};

// Fills the area of every lost macroblock of the decoded planes (its four
// Y blocks and its chroma, as the map places them) from `reference` when
// given, else with mid-grey.
void concealMacroblocks(PlaneSet& planes, const BlockMap& map, const FrameDamage& damage,
                        const PlaneSet* reference);

}  // namespace zeb
