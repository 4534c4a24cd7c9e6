// The decoder context of one DV still conversion: the frame's geometry, the
// per-system placement callbacks, the table of video DIF blocks, the segment
// work buffers, the three picture planes and the checked macroblock map.
#pragma once

#include <cstdint>

#include "base/cpu.h"
#include "base/memory.h"
#include "base/workers.h"
#include "bitstream/block_state.h"
#include "bitstream/guarded_segment.h"
#include "bitstream/segment_decoder.h"
#include "format/block_map.h"
#include "format/containers.h"
#include "format/geometry.h"
#include "reconstruct/planes.h"

namespace zeb {

// How a frame with damaged macroblocks is decoded (the guarded segment
// decode), and what that decode finds; by macroblock in decoding order.
struct FrameGuard {
    // In: 1 where the macroblock's DIF block does not hold this frame's data.
    uint8_t damaged[kMaxMapMacroblocks];
    SharedBitsRule rule;
    // Out: what decodeVideoSegmentGuarded found in each macroblock.
    uint8_t inconsistentBlocks[kMaxMapMacroblocks];
    uint8_t unusable[kMaxMapMacroblocks];
};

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
    // Set by a caller that wants damaged segments decoded guarded (both
    // picture paths then decode every segment through the guard); null for
    // the exact decode.
    FrameGuard* guard = nullptr;
    // The converter's workers, among which the segments are shared when it
    // has more than one thread; null: the caller's thread alone.
    WorkerPool* workers = nullptr;
    // False for planes created uncleared: decodeFrame then clears what no
    // block of the frame writes (and sets it).
    bool planesCleared = true;
};

// Decodes segment `segment` (0 .. sequences x 27 - 1) of the frame whose
// DIF blocks are `difBlocks` into `blocks`: through the context's guard when
// it has one, else exactly.
void decodeSegmentOf(DecoderContext& context, int32_t segment, const uint8_t* const* difBlocks,
                     SegmentWork& work, ColumnBlock* blocks);

// Creates a context for `system` and `aspect` that places blocks by `map`
// (a checked map of the same system); its stages use vectors up to the
// processor's level (the caller may lower vectorLevel). Its planes are
// cleared, or, with `clearPlanes` false, left as their memory was for
// decodeFrame, which writes or clears every byte of them: the clearing of
// 1.2 MB, mostly overwritten by the blocks, is then left out (a caller
// that reads the planes otherwise must have them cleared). On any failure
// everything is released, *context stays null and the result is
// StatusFailed.
[[nodiscard]] ConvStatus createDecoderContext(Heap& heap, const BlockMap& map, DvSystem system,
                                              AspectFlag aspect, DecoderContext** context,
                                              bool clearPlanes = true);

// Frees planes, buffers and record; empties the place.
void destroyDecoderContext(DecoderContext*& context);

}  // namespace zeb
