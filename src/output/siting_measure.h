// The pieces of the siting measure that its scalar form (siting_finder.cpp)
// and its AVX2 form (siting_finder_avx2.cpp) share, so that both sum the
// same terms, with the same weights, in the same order: what a luma edge is,
// the margins, the cubic weights between two whole lags and the column taps
// that put a chroma plane onto the luma grid.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/status.h"
#include "output/high_options.h"
#include "output/high_taps.h"
#include "output/siting_finder.h"
#include "reconstruct/high_planes.h"

namespace zeb {

constexpr int32_t kSitingColumns = 720;
constexpr int32_t kSitingCentreLag = kSitingLags / 2;
// Luma steps below this (across two pixels, in levels of 255) are taken as
// noise and weigh nothing: the camera's grain would otherwise spread a flat
// floor under the peak.
constexpr float kSitingLumaEdge = 16.0f;
// Columns (field lines) left out of the correlations at either side.
constexpr int32_t kSitingMargin = 5;

inline double sitingLag(int32_t l) {
    return (l - kSitingCentreLag) * kSitingLagStep;
}

inline bool sitingCandidateOf(DvSystem system, int32_t c) {
    // 525 lines have full-height chroma: field-centred is centred there.
    return system == kSystem625 || static_cast<ChromaSiting>(c) != ChromaSiting::FieldCentred;
}

// Lag l (of a lag unit `lagScale` samples) falls `*whole` samples on and a
// fraction beyond; `w` receives the Catmull-Rom weights of the samples at
// whole - 1, whole, whole + 1 and whole + 2.
inline void sitingCubicWeights(int32_t l, double lagScale, int32_t* whole, float (&w)[4]) {
    const double lag = sitingLag(l) * lagScale;
    *whole = static_cast<int32_t>(std::floor(lag));
    const float t = static_cast<float>(lag - *whole);
    w[0] = 0.5f * (-t * t * t + 2.0f * t * t - t);
    w[1] = 0.5f * (3.0f * t * t * t - 5.0f * t * t + 2.0f);
    w[2] = 0.5f * (-3.0f * t * t * t + 4.0f * t * t + t);
    w[3] = 0.5f * (t * t * t - t * t);
}

// Gradients are steps between neighbouring samples: entry x is the step
// from sample x to x + 1, which lies on x + 1/2, for luma and chroma alike.
// (A step across two samples, centred on one, would put a sharp edge on the
// sample before it as often as on the one after and shift the measure by
// half a pixel.)
//
// The luma edges of a line of `count` samples `step` floats apart: where the
// step is at least kSitingLumaEdge and larger than its neighbours, its size
// into `weights`; elsewhere 0 (the steps themselves into `steps`). Only the
// edges count: the texture between them, whose gradients meet chroma
// gradients at every lag, would only raise the floor.
void sitingEdgeWeights(const float* luma, int32_t step, int32_t count, float* steps,
                       float* weights);
// The same down the lines of a field: the edge weight of the step from
// picture line y to y + 2, at column x (lines y - 2 to y + 4 are read).
float sitingDownEdge(const FloatPlane& luma, int32_t y, int32_t x);

// The taps across that put a chroma line onto the luma grid, one set per
// picture column. Columns of one phase (x mod the sampling factor) share
// their weights and step one chroma sample on with every factor columns,
// except near the ends, where the taps are cut back: block b of 8 * factor
// columns is `regular` when all of its columns are of their phase's pattern,
// column factor * m + p summing weight[p][t] * line[m + first[p] + t] for
// t < count[p].
constexpr int32_t kSitingPhases = 4;
constexpr int32_t kSitingPhaseTaps = 8;
struct SitingColumnTaps {
    HighTaps columns[kSitingColumns];
    int32_t factor = 0;
    int32_t first[kSitingPhases] = {};
    int32_t count[kSitingPhases] = {};
    float weight[kSitingPhases][kSitingPhaseTaps] = {};
    bool regular[kSitingColumns / 16] = {};
};
void makeSitingColumnTaps(DvSystem system, ChromaSiting siting, int32_t chromaWidth,
                          SitingColumnTaps& taps);

// The AVX2 form of the correlations of every candidate siting (both
// directions, both chroma planes) of a whole frame of `height` lines added to
// evidence.correlation: the very sums of the scalar form. StatusNoMemory
// (the evidence unchanged) where its buffers cannot be had.
[[nodiscard]] ConvStatus correlateSitingsAvx2(Heap& heap, const HighPlanes& planes, int32_t height,
                                              SitingEvidence& evidence);

}  // namespace zeb
