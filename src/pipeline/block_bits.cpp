#include "pipeline/block_bits.h"

#include "bitstream/guarded_segment.h"

namespace zeb {

bool BlockBitsCheck::consistent(const uint8_t* block, DvSystem system) {
    if (system != system_) {
        system_ = system;
        sound_ =
            fillPictureGeometry(system, 0, &geometry_) == StatusOk && segmentLayoutSound(geometry_);
        states_.resize(kBlocksPerSegment);
        headers_.resize(kMacroblocksPerSegment);
        columns_.resize(kBlocksPerSegment);
    }
    if (!sound_) {
        return true;
    }
    // The block as the first macroblock of a segment whose others are marked
    // damaged, decoded without pass 3: nothing but its own bits is read.
    const uint8_t* blocks[kMacroblocksPerSegment] = {block, block, block, block, block};
    const uint8_t damaged[kMacroblocksPerSegment] = {0, 1, 1, 1, 1};
    SegmentWork work{states_.data(), headers_.data()};
    SegmentVerdict verdict{};
    decodeVideoSegmentGuarded(blocks, geometry_, work, columns_.data(), damaged,
                              SharedBitsRule::Nothing, &verdict);
    return verdict.unusable[0] == 0;
}

}  // namespace zeb
