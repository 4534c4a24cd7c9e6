// DIF block addressing and the video-segment loop of a frame.
#pragma once

#include <cstdint>

#include "front/status.h"

namespace zeb {

struct FrameStore;
struct DecoderContext;
struct BlockBitState;
struct MacroblockCoefficients;

constexpr int32_t kSegmentsPerSequence = 27;
constexpr int32_t kDifBlockTableSize = 12 * 27 * 5;

// Entry (q, s, k) = sequence q's buffer + 480 + 80 x (5s + k + s/3): the
// video DIF blocks of segment s, skipping the audio block after every 15.
// Fills sequences 0 .. count - 1 (at most 12); nothing for a count <= 0.
void buildDifBlockTable(int32_t sequenceCount, const FrameStore* store,
                        const uint8_t** difBlockTable);

void parseVideoSegment(const DecoderContext& context, const uint8_t* const* difBlocks,
                       MacroblockCoefficients* segment, BlockBitState* states);

// Decodes and places every segment, in stream order, and returns the first
// placement failure, leaving the later segments undecoded. A geometry whose
// block areas do not fit a DIF block, missing work buffers or writer, or a
// table entry that was never filled give StatusFailed.
// Each segment's blocks go from their pairs straight to dequantised
// coefficients in column order and through the vector transform.
[[nodiscard]] ConvStatus decodeSegments(DecoderContext& context);

// decodeSegments one stage at a time, as the stages are written down:
// parseVideoSegment, dequantiseSegment, applyClassWeights and
// reconstructSegment. The reference that decodeSegments must match in every
// plane byte, status and map read.
[[nodiscard]] ConvStatus decodeSegmentsReference(DecoderContext& context);

}  // namespace zeb
