// Whether a video DIF block's own bits hold a macroblock as DV codes it:
// for choosing between copies of one block that differ (several transfers
// of a tape), without decoding a picture.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/segment_decoder.h"
#include "format/geometry.h"

namespace zeb {

// Decodes passes 1 and 2 of a macroblock alone. Those stay within its DIF
// block (pass 3 would take bits of the segment's other blocks), so what they
// find is the block's own: a codeword that is none, more than 64
// coefficients, or a DCT block with no end of block once the macroblock's
// bits are spent. Holds its work records, so one checker per thread.
class BlockBitsCheck {
  public:
    // True when the bits of the video DIF block at `block` (80 bytes) of a
    // frame of `system` are consistent; true as well when `system` is none
    // the decoder knows (nothing is held against the block then).
    bool consistent(const uint8_t* block, DvSystem system);

  private:
    DvSystem system_ = 0;
    bool sound_ = false;
    PictureGeometry geometry_{};
    std::vector<BlockBitState> states_;
    std::vector<MacroblockCoefficients> headers_;
    std::vector<ColumnBlock> columns_;
};

}  // namespace zeb
