// DIF block addressing and the decoder of one video segment: the five video
// DIF blocks of a segment to its 30 DCT blocks, dequantised and weighted, in
// the column order of the inverse transform.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"
#include "format/column_block.h"
#include "format/dif_layout.h"
#include "format/geometry.h"

namespace zeb {

struct FrameStore;

constexpr int32_t kDifBlockTableSize =
    kMaxSequences * kSegmentsPerSequence * kMacroblocksPerSegment;

// Entry (q, s, k) = sequence q's buffer + 480 + 80 x (5s + k + s/3): the
// video DIF blocks of segment s, skipping the audio block after every 15.
// Fills sequences 0 .. count - 1 (at most 12); nothing for a count <= 0.
void buildDifBlockTable(int32_t sequenceCount, const FrameStore* store,
                        const uint8_t** difBlockTable);

// True when the geometry's block areas fit the 76 data bytes of a DIF block,
// each at least its header unit, and its counts fit the work records: the
// bit readers then never leave a DIF block.
bool segmentLayoutSound(const PictureGeometry& geometry);

// The records one segment is decoded with; their contents do not outlive
// the segment.
struct SegmentWork {
    BlockBitState* states;            // kBlocksPerSegment records
    MacroblockCoefficients* headers;  // kMacroblocksPerSegment records
};

// Decodes the segment whose video DIF blocks are `difBlocks` (5 addresses of
// 80 readable bytes): block headers, the three passes of AC decoding and
// dequantisation straight into `blocks` (5 x 6 records). The geometry must
// be sound (segmentLayoutSound).
void decodeVideoSegment(const uint8_t* const* difBlocks, const PictureGeometry& geometry,
                        SegmentWork& work, ColumnBlock* blocks);

}  // namespace zeb
