// The decoder context of one DV still conversion: the frame's geometry, the
// per-system placement callbacks, the table of video DIF blocks, the segment
// work buffers, the three picture planes and the checked macroblock map.
#pragma once

#include <cstdint>

#include "base/cpu.h"
#include "base/memory.h"
#include "base/workers.h"
#include "bitstream/block_state.h"
#include "bitstream/segment_decoder.h"
#include "format/block_map.h"
#include "format/containers.h"
#include "format/geometry.h"
#include "reconstruct/planes.h"

namespace zeb {

struct DecoderContext {
    PictureGeometry geometry;
    BlockWriter blockWriter;
    Finisher finisher;  // null for 625 lines
    const uint8_t* difBlockTable[kDifBlockTableSize];
    BlockBitState* segmentBlockState;             // 30 records
    MacroblockCoefficients* segmentCoefficients;  // 5 records
    PlaneSet planes;                              // luma, cb, cr: 576 rows of 736 bytes
    const BlockMap* map;                          // the converter's; outlives the context
    Heap* heap;                                   // where the context's memory came from
    VectorLevel vectorLevel;                      // the widest kernels the stages may use
    // Set by a caller that concealed lost macroblocks in the planes (one
    // byte per macroblock in decoding order, 1 lost), for later stages that
    // must take those areas from the planes; null otherwise.
    const uint8_t* lostMacroblocks = nullptr;
    // The converter's workers, among which the segments are shared when it
    // has more than one thread; null: the caller's thread alone.
    WorkerPool* workers = nullptr;
};

// Creates a context for `system` and `aspect` that places blocks by `map`
// (a checked map of the same system); its stages use vectors up to the
// processor's level (the caller may lower vectorLevel). On any failure everything is
// released, *context stays null and the result is StatusFailed.
[[nodiscard]] ConvStatus createDecoderContext(Heap& heap, const BlockMap& map, DvSystem system,
                                              AspectFlag aspect, DecoderContext** context);

// Frees planes, buffers and record; empties the place.
void destroyDecoderContext(DecoderContext*& context);

}  // namespace zeb
