// Frames of a damaged tape. A video DIF block that was lost, or that the
// deck marked in its STA as not read from the tape, does not hold this
// frame's data at its place. The salvager decodes such a frame guarded
// (decodeVideoSegmentGuarded: no block takes bits of another picture) and
// conceals each macroblock that still has no picture of its own (lost,
// left unconcealed by the deck, or with inconsistent bits) from the same
// place of an undamaged frame: the one just before, else the last
// undamaged one it saw of the same line system, else the one just after;
// with none of those, from the macroblocks around it in the frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/frame_check.h"
#include "output/picture_sink.h"
#include "pipeline/converter.h"
#include "pipeline/decoder_context.h"
#include "reconstruct/planes.h"

namespace zeb {

enum class Concealment : uint8_t {
    // The library's exact decode, as convertBytes gives it: nothing concealed.
    None,
    // The guarded decode and the concealment of macroblocks without a picture.
    Full,
};

class FrameSalvager {
  public:
    explicit FrameSalvager(Converter& converter) : converter_(converter) {
        guard_.rule = SharedBitsRule::BeforeFirstDamaged;
    }
    FrameSalvager(const FrameSalvager&) = delete;
    FrameSalvager& operator=(const FrameSalvager&) = delete;
    ~FrameSalvager();

    void setConcealment(Concealment concealment) { concealment_ = concealment; }
    // What pass 3 keeps in a segment with damaged macroblocks (by default
    // BeforeFirstDamaged, which measured the cleanest).
    void setSharedBitsRule(SharedBitsRule rule) { guard_.rule = rule; }

    // Converts `size` bytes of a raw frame of `system` (a frame cut short
    // is zero-filled, and its missing blocks are lost) into `sink`.
    // `damage` (optional) receives what was found: the block check, and with
    // concealment the inconsistent blocks and the concealed macroblocks. An
    // undamaged frame becomes the reference for the next damaged one.
    // `neighbours`, raw frames of the same system just before and after it
    // (either may be absent), are where lost macroblocks are taken from
    // when undamaged (the one after only without an undamaged frame
    // before), and go to the high-quality de-interlacing as convertBytes
    // takes them.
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
    // Keeps, counts and conceals, once the frame is decoded.
    void afterDecode(DecoderContext& context, FrameDamage& damage, const FrameStore* previous,
                     const FrameStore* next);

    Converter& converter_;
    Concealment concealment_ = Concealment::Full;
    FrameGuard guard_ = {};
    // By macroblock: 1 where the picture is concealed.
    uint8_t concealed_[kMaxMapMacroblocks] = {};
    PlaneSet references_[2] = {};
};

// The picture area of macroblock `m` (in decoding order) of a checked map,
// in the coded picture's samples (720 columns): 16 x 16, or 32 x 8 for
// 525 lines but in the right-most column.
struct MacroblockArea {
    int32_t row;
    int32_t column;
    int32_t rows;
    int32_t columns;
};
MacroblockArea macroblockAreaOf(const BlockMap& map, int32_t m);

// Fills the area of every macroblock marked in `conceal` (one byte per
// macroblock in decoding order) of the decoded planes (its four Y blocks
// and its chroma, as the map places them) from `reference` when given, else
// with mid-grey.
void concealMacroblocks(PlaneSet& planes, const BlockMap& map, const uint8_t* conceal,
                        const PlaneSet* reference);

// Fills the area of every macroblock marked in `conceal` from the picture
// around it: each sample from the nearest samples of the areas above, below,
// left and right of it that have a picture, weighted by nearness. Areas
// enclosed by concealed ones are filled once their neighbours are; an area
// with nothing around it goes mid-grey.
void fillFromNeighbours(PlaneSet& planes, const BlockMap& map, const uint8_t* conceal);

}  // namespace zeb
