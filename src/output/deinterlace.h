// De-interlacing of the decoded planes, in place.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "reconstruct/planes.h"

namespace zeb {

// Bits of a motion mask byte, one byte per pixel of a rebuilt row.
constexpr uint8_t kMarkComb = 1;          // the pixel combs (detectCombing)
constexpr uint8_t kMarkConfirmed = 8;     // on a run's first pixel: combing two rows away
constexpr uint8_t kMarkInterpolate = 16;  // the pixel is rebuilt (confirmRuns)

// Mode 1: rebuilds every even row as the mean of the odd rows around it.
void averageLines(PlaneSet& planes, int32_t height, int32_t width);

// Modes 2 (rebuild even rows) and 3 (odd rows): rebuilds only combing pixels.
// Any other mode, or no memory for the mask, leaves the planes unchanged.
void deinterlaceAdaptive(Heap& heap, PlaneSet& planes, int32_t mode, int32_t height, int32_t width);

void detectCombing(const PlaneSet& planes, RowPlane& motionMask, int32_t height, int32_t width,
                   int32_t rebuiltParity);
void confirmRuns(RowPlane& motionMask, int32_t row, int32_t height, int32_t width);
void interpolateMarked(PlaneSet& planes, const RowPlane& motionMask, int32_t row, int32_t width);

}  // namespace zeb
