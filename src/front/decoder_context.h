// The decoder context of one DV still conversion: the frame's geometry, the
// per-system placement callbacks, the table of video DIF blocks, the segment
// work buffers, the three picture planes and the open map file.
#pragma once

#include <cstdint>
#include <string>

#include "bitstream/block_state.h"
#include "bitstream/segments.h"
#include "front/containers.h"
#include "front/file_io.h"
#include "front/geometry.h"
#include "front/memory.h"
#include "reconstruct/placement.h"

namespace zeb {

struct DecoderContext {
    PictureGeometry geometry;
    BlockWriter blockWriter;
    Finisher finisher;  // null for 625 lines
    const uint8_t* difBlockTable[kDifBlockTableSize];
    BlockBitState* segmentBlockState;             // 30 records
    MacroblockCoefficients* segmentCoefficients;  // 5 records
    PlaneSet planes;                              // luma, cb, cr: 576 rows of 736 bytes
    FileHandle mapFile;
    Heap* heap;  // where the context's memory came from
};

// Map file names by line system.
const char* mapFileName(DvSystem system);

// Creates a context for `system` and `aspect`, opening the map file in
// `mapFolder` (empty: the current directory). On any failure everything is
// released, *context stays null and the result is StatusFailed.
[[nodiscard]] ConvStatus createDecoderContext(Heap& heap, const std::string& mapFolder,
                                              DvSystem system, AspectFlag aspect,
                                              DecoderContext** context);

// Decodes the frame into the context's planes; runs the finisher when the
// segment loop succeeded. StatusFailed without a frame store.
ConvStatus decodeFrame(DecoderContext& context, const FrameStore* store);

// Closes the map file, frees planes, buffers and record; empties the place.
void destroyDecoderContext(DecoderContext*& context);

}  // namespace zeb
