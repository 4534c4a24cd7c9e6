// Picture geometry: the sizes and counts that follow from the line system and
// the aspect of a frame.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zeb {

// The line system as the integer 525 or 625.
using DvSystem = int32_t;
constexpr DvSystem kSystem525 = 525;
constexpr DvSystem kSystem625 = 625;

// 0 = 4:3, 1 = 16:9.
using AspectFlag = int32_t;

// Bytes per row of every picture plane: 720 picture columns and 16 more.
constexpr int32_t kPlaneRowBytes = 736;
// Rows of every picture plane; a 525-line picture uses rows 0..479.
constexpr int32_t kPlaneRows = 576;

struct PictureGeometry {
    int32_t system;
    int32_t aspect;
    int32_t rowOrder;             // 1: bands are fetched bottom-up
    int32_t sequenceCount;        // DIF sequences per frame, 10 or 12
    int32_t blocksPerMacroblock;  // 6
    int32_t blockAreaWords[6];    // fixed block areas in 16-bit units: 7,7,7,7,5,5
    int32_t codedHeight;
    int32_t codedWidth;
    int32_t outputHeight;
    int32_t outputWidth;
};

// Fills `geometry` for a full-size still of `system` (525 or 625) and
// `aspect`. rowOrder is left for the caller. StatusFailed without a record.
ConvStatus fillPictureGeometry(DvSystem system, AspectFlag aspect, PictureGeometry* geometry);

}  // namespace zeb
