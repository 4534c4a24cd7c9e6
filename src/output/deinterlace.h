// De-interlacing of the decoded planes, in place.
#pragma once

#include <cstdint>

#include "base/cpu.h"
#include "base/memory.h"
#include "reconstruct/planes.h"

namespace zeb {

// Bits of a motion mask byte, one byte per pixel of a rebuilt row.
constexpr uint8_t kMarkComb = 1;          // the pixel combs (detectCombing)
constexpr uint8_t kMarkConfirmed = 8;     // on a run's first pixel: combing two rows away
constexpr uint8_t kMarkInterpolate = 16;  // the pixel is rebuilt (confirmRuns)

// Mode 1: rebuilds every even row as the mean of the odd rows around it.
// 16 pixels at a time (averageLinesVector) where `level`, the processor and
// the planes allow, else averageLinesScalar; both give the same pictures.
void averageLines(PlaneSet& planes, int32_t height, int32_t width,
                  VectorLevel level = VectorLevel::Avx2);

// Mode 1 pixel by pixel: the live path without vectors, and the twin the
// vector path is compared with.
void averageLinesScalar(PlaneSet& planes, int32_t height, int32_t width);

// Mode 1 with SSE2. false, with nothing done, where it cannot run: no SSE2
// at the level, or planes whose rows are not readable in whole groups of 16.
bool averageLinesVector(PlaneSet& planes, int32_t height, int32_t width, VectorLevel level);

// Modes 2 (rebuild even rows) and 3 (odd rows): rebuilds only combing pixels.
// Any other mode, or no memory for the mask, leaves the planes unchanged.
// With vectors up to `level` (deinterlaceAdaptiveVector) where the level,
// the processor and the planes allow, else deinterlaceAdaptiveScalar; both
// give the same pictures.
void deinterlaceAdaptive(Heap& heap, PlaneSet& planes, int32_t mode, int32_t height, int32_t width,
                         VectorLevel level = VectorLevel::Avx2);

// The adaptive de-interlace pixel by pixel through a byte mask (the steps
// below): the live path without vectors, and the twin the vector path is
// compared with.
void deinterlaceAdaptiveScalar(Heap& heap, PlaneSet& planes, int32_t mode, int32_t height,
                               int32_t width);

// The same pictures with the marks as bits, combing found 16 or 32 pixels
// at a time (SSE2, AVX2 up to `level`) and the rebuilt pixels blended in
// groups. false, with nothing done, where it cannot run: no SSE2 at the
// level, or planes whose rows are not readable in whole groups of 32.
bool deinterlaceAdaptiveVector(Heap& heap, PlaneSet& planes, int32_t mode, int32_t height,
                               int32_t width, VectorLevel level);

void detectCombing(const PlaneSet& planes, RowPlane& motionMask, int32_t height, int32_t width,
                   int32_t rebuiltParity);
void confirmRuns(RowPlane& motionMask, int32_t row, int32_t height, int32_t width);
void interpolateMarked(PlaneSet& planes, const RowPlane& motionMask, int32_t row, int32_t width);

}  // namespace zeb
