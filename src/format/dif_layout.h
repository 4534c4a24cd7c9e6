// The DIF layout of a 25 Mbit/s DV frame: 80-byte DIF blocks in sequences of
// 150, and the video segments of five macroblocks of six DCT blocks that the
// video DIF blocks of a sequence carry.
#pragma once

#include <cstdint>

namespace zeb {

constexpr int32_t kDifBlockBytes = 80;
constexpr int32_t kDifBlocksPerSequence = 150;
constexpr int32_t kMaxSequences = 12;  // 10 in 525 lines, 12 in 625
constexpr int32_t kSegmentsPerSequence = 27;
constexpr int32_t kMacroblocksPerSegment = 5;
constexpr int32_t kBlocksPerMacroblock = 6;  // Y0, Y1, Y2, Y3, Cr, Cb
constexpr int32_t kBlocksPerSegment = kMacroblocksPerSegment * kBlocksPerMacroblock;
constexpr int32_t kMacroblocksPerSequence = kSegmentsPerSequence * kMacroblocksPerSegment;  // 135

}  // namespace zeb
