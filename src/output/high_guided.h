// Chroma guided by luma: a local linear model of each chroma plane on luma,
// fitted on the coded chroma grid. Luma is brought to every chroma sample
// as the encoder would have seen it there (low-passed onto the sample's
// siting); over a small window the regression slope of chroma on that luma
// gives the model, and the chroma at any picture pixel becomes
//   chroma(x) = offset(x) + slope(x) * Y(x),  offset = C - slope * Ylow,
// with slope and offset interpolated like chroma. Where chroma does not
// follow luma the slope is near 0 and this is plain interpolation; where it
// does, the edges of luma sharpen the chroma's.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "base/status.h"
#include "output/high_options.h"
#include "reconstruct/high_planes.h"

namespace zeb {

// slope[c] and offset[c] for Cb (c = 0) and Cr (1), each the size of the
// coded chroma planes.
struct LumaModel {
    FloatPlane slope[2];
    FloatPlane offset[2];
};

// Fits the model of `planes` for `siting`. StatusNoMemory (nothing held)
// when a plane cannot be had.
[[nodiscard]] ConvStatus fitLumaModel(Heap& heap, const HighPlanes& planes, ChromaSiting siting,
                                      LumaModel* model);
void releaseLumaModel(Heap& heap, LumaModel& model);

// Luma as seen at every sample of a coded chroma plane (Cr when `cr`), for
// `siting`: into `out`, a plane of the chroma plane's size.
void lumaAtChromaSamples(const HighPlanes& planes, ChromaSiting siting, bool cr, FloatPlane& out,
                         float* scratch);

}  // namespace zeb
