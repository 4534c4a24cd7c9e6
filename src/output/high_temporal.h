// A still of a stream averaged with the frames around it, aligned by motion.
//
// A camera's sensor noise and DV's quantisation noise change from frame to
// frame while the picture does not, so where the frames before and after
// show the same picture (still, or moved as a whole or in parts) their
// samples, moved back into place, average the noise out. Each field is
// aligned with the same field of the neighbour (the fields of a DV frame
// are a field apart in time, the same field of two frames a frame apart):
// blocks of 16 x 8 field samples are matched at half-sample precision
// (field_motion.h), and
// every sample takes the neighbour's only as far as the two agree within
// the noise measured in the picture, so moving parts that the blocks do not
// follow, parts uncovered by motion and a cut between the frames keep the
// frame's own samples.
#pragma once

#include "base/memory.h"
#include "base/status.h"
#include "output/field_motion.h"
#include "reconstruct/high_planes.h"

namespace zeb {

// What the averaging did, for the benchmarks and tests: of the luma
// samples, the share (0..1) that took some of each neighbour, and the noise
// measured (standard deviation, in levels of luma).
struct TemporalReport {
    double previousShare = 0;
    double nextShare = 0;
    double lumaNoise = 0;
};

// Averages `planes` with the neighbours given (either may be null; one of
// another system or size is left out), moved by `motion` where given (both
// fields' motion to the neighbours, as findFieldMotion finds it for these
// planes), else by the motion found here with kernels up to `level`.
// StatusNoMemory, with the planes unchanged, when the work buffers cannot
// be had.
[[nodiscard]] ConvStatus averageFramesAround(Heap& heap, HighPlanes& planes,
                                             const HighNeighbours& neighbours,
                                             TemporalReport* report = nullptr,
                                             const FieldMotion* motion = nullptr,
                                             VectorLevel level = VectorLevel::Avx2);

// Where a sample agrees with the neighbour moved onto it no more: the mean
// difference over the 3 x 3 around it, in times the noise; the agreement
// falls from 1 to 0 over the span of one times the noise below that.
constexpr float kTemporalNoAgreement = 2.0f;
constexpr float kTemporalAgreementSpan = 1.0f;

// One row of a field's averaging: the neighbour's moved samples `moved`
// added into `sum` with their weights into `total`, each weight the block's
// (`weights`, `across` blocks of `blockWidth` samples, the last taking the
// rest of the row) times the agreement of the sample, from the sums of
// three rows of the 3-across sums of the differences (`up`, `mid`, `down`)
// times `scale` (1 / (9 x noise)). Returns how many samples took some.
int64_t weighRow(const float* up, const float* mid, const float* down, const float* moved,
                 const float* weights, int32_t across, int32_t blockWidth, int32_t width,
                 float scale, float* sum, float* total);

}  // namespace zeb
