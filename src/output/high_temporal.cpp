/*
 * Blends each field of a frame, in place, with the same field of the previous and next frames,
 * shifted by block motion. averageFramesAround checks its input, finds the motion unless it was
 * given, then sends luma, Cb and Cr of each field through averagePlane. That seeds a running sum
 * with the field's own samples, lets accumulate add one neighbour at a time through weighRow or
 * its AVX2 twin, and divides by the summed weights. The four work buffers hold one plane's field
 * at a time, so these steps must finish for one plane before the next begins.
 */
#include "output/high_temporal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "output/field_motion.h"
#include "output/high_temporal_avx2.h"

namespace zeb {
namespace {

// A sample takes all of the neighbour's where the two differ (averaged over
// the 3 x 3 around it) by up to kFullAgreement times the noise, none from
// kNoAgreement times.
constexpr float kFullAgreement = 1.0f;
constexpr float kNoAgreement = kTemporalNoAgreement;
// weighRow multiplies by the span instead of dividing by the distance between the two thresholds,
// so the constants must change together: 1 / (2 - 1) = 1.
static_assert(kTemporalAgreementSpan == 1.0f / (kNoAgreement - kFullAgreement));
// The least noise the weights assume, in levels: pictures cleaner than that
// still average where they agree to within a fraction of a level.
constexpr float kNoiseFloor = 0.5f;
// Block sizes are in luma field samples; accumulate divides them by the plane's scale to get the
// chroma blocks.
constexpr int32_t kBlockWidth = kMotionBlockWidth;
constexpr int32_t kBlockHeight = kMotionBlockHeight;
// The samples of the largest field.
constexpr int32_t kMaxFieldSamples = 720 * 288;

// The work buffers, taken from the converter's heap at once.
struct Work {
    // Running sum of the samples times their weights.
    float* sum = nullptr;
    // Running sum of the weights, the divisor of `sum`.
    float* total = nullptr;
    // Own sample less moved sample, later overwritten by its sums of three across.
    float* difference = nullptr;
    // The neighbour's samples shifted onto the current field.
    float* moved = nullptr;

    // A false return can leave some of the buffers allocated, so give() has to follow in that case
    // too.
    bool take(Heap& heap) {
        sum = allocArray<float>(heap, kMaxFieldSamples);
        total = allocArray<float>(heap, kMaxFieldSamples);
        difference = allocArray<float>(heap, kMaxFieldSamples);
        moved = allocArray<float>(heap, kMaxFieldSamples);
        return sum != nullptr && total != nullptr && difference != nullptr && moved != nullptr;
    }
    void give(Heap& heap) {
        freeBlock(heap, sum);
        freeBlock(heap, total);
        freeBlock(heap, difference);
        freeBlock(heap, moved);
    }
};

}  // namespace

int64_t weighRow(const float* up, const float* mid, const float* down, const float* moved,
                 const float* weights, int32_t across, int32_t blockWidth, int32_t width,
                 float scale, float* sum, float* total) {
    int64_t count = 0;
    // Block by block across, each run of samples with its block's weight
    // (the last block takes what is left of the row).
    for (int32_t bx = 0; bx < across; ++bx) {
        const float blockWeight = weights[bx];
        const int32_t left = bx * blockWidth;
        const int32_t right = bx + 1 == across ? width : std::min(width, left + blockWidth);
        for (int32_t x = left; x < right; ++x) {
            // The agreement of the sample: 1 up to kFullAgreement times the
            // noise, 0 from kNoAgreement times.
            const float t = std::fabs(up[x] + mid[x] + down[x]) * scale;
            // With noise 2, `scale` is 1/18: nine differences summing to 27 give t = 1.5 and an
            // agreement of 0.5. A sum of 9 gives 1.5, clamped to 1, and a sum of 45 gives -0.5,
            // clamped to 0.
            float agree = (kTemporalNoAgreement - t) * kTemporalAgreementSpan;
            agree = agree < 0.0f ? 0.0f : agree > 1.0f ? 1.0f : agree;
            const float w = blockWeight * agree;
            // The product and the addition stay separate operations in this order, because the
            // AVX2 kernel promises the same result to the bit.
            sum[x] += w * moved[x];
            total[x] += w;
            count += w > 0 ? 1 : 0;
        }
    }
    return count;
}

namespace {

// Adds the weighted, moved samples of one neighbour's field of one plane
// into the work's sums and totals (field samples, row-major). `scaleX` and
// `scaleY`: luma field samples per sample of this plane's field (1 for
// luma).
void accumulate(const Field& current, const Field& neighbour, const BlockMotion& motion,
                int32_t scaleX, int32_t scaleY, float noise, VectorLevel level, Work& work,
                int64_t* taken) {
    const int32_t width = current.width;
    const int32_t height = current.height;
    float* difference = work.difference;
    float* moved = work.moved;
    float* sum = work.sum;
    float* total = work.total;
    // The blocks in samples of this plane.
    const int32_t blockWidth = std::max(1, kBlockWidth / scaleX);
    const int32_t blockHeight = std::max(1, kBlockHeight / scaleY);
    // Blocks are all moved before any difference is smoothed, since the 3 x 3 sums reach across
    // block borders.
    for (int32_t by = 0; by < motion.down; ++by) {
        for (int32_t bx = 0; bx < motion.across; ++bx) {
            const size_t block = static_cast<size_t>(by) * motion.across + bx;
            const MotionVector v = motion.vectors[block];
            // The vector in half samples of this plane, to the nearest half.
            const int32_t hx = (2 * v.hx + (v.hx >= 0 ? scaleX : -scaleX)) / (2 * scaleX);
            const int32_t hy = (2 * v.hy + (v.hy >= 0 ? scaleY : -scaleY)) / (2 * scaleY);
            const int32_t right = std::min(width, (bx + 1) * blockWidth);
            const int32_t below = std::min(height, (by + 1) * blockHeight);
            const int32_t left = bx * blockWidth;
            const int32_t top = by * blockHeight;
            // The shift rounds down, so the odd bit is a half sample forward for negative vectors
            // too: hx = -3 gives -2 whole samples plus 0.5, which is -1.5.
            const int32_t x0 = left + (hx >> 1);
            const int32_t y0 = top + (hy >> 1);
            // The interpolation reads one column and one row past the block even when their weight
            // is 0, hence the + 1. In a field 720 wide, a block of 16 starting at x0 = 704 would
            // read column 720 and so takes the slower path.
            const bool inside = x0 >= 0 && y0 >= 0 && x0 + (right - left) + 1 <= width &&
                                y0 + (below - top) + 1 <= height;
            const float wx = (hx & 1) != 0 ? 0.5f : 0.0f;
            const float wy = (hy & 1) != 0 ? 0.5f : 0.0f;
            for (int32_t y = top; y < below; ++y) {
                float* movedRow = moved + static_cast<size_t>(y) * width;
                float* differenceRow = difference + static_cast<size_t>(y) * width;
                const float* own = current.samples + y * current.stride;
                if (inside) {
                    // Inside the field: straight from the neighbour's rows.
                    const float* upper =
                        neighbour.samples + (y0 + y - top) * neighbour.stride + (x0 - left);
                    const float* lower = upper + neighbour.stride;
                    for (int32_t x = left; x < right; ++x) {
                        const float a = upper[x] + wx * (upper[x + 1] - upper[x]);
                        const float b = lower[x] + wx * (lower[x + 1] - lower[x]);
                        movedRow[x] = a + wy * (b - a);
                        // The sign is kept so that noise of opposite signs cancels in the 3 x 3
                        // sum, while a real difference adds up; weighRow takes the absolute value
                        // only afterwards.
                        differenceRow[x] = own[x] - movedRow[x];
                    }
                } else {
                    for (int32_t x = left; x < right; ++x) {
                        movedRow[x] = neighbour.atHalf(x, y, hx, hy);
                        differenceRow[x] = own[x] - movedRow[x];
                    }
                }
            }
        }
    }
    // The differences averaged over the 3 x 3 around each sample (the edge
    // rows and columns repeated): the sums of three across first, in place,
    // then of three of those down.
    for (int32_t y = 0; y < height; ++y) {
        float* row = difference + static_cast<size_t>(y) * width;
        // Keeps the unsummed value of the sample to the left, which the in-place write has already
        // replaced. A row 1, 2, 4 becomes 4, 7, 10.
        float left = row[0];
        for (int32_t x = 0; x < width; ++x) {
            const float here = row[x];
            const float next = row[std::min(x + 1, width - 1)];
            row[x] = left + here + next;
            left = here;
        }
    }
    // The sums down are formed inside the row kernel and not stored, so `difference` keeps its
    // across sums for the rows that still need them.
    for (int32_t y = 0; y < height; ++y) {
        const float* up = difference + static_cast<size_t>(std::max(y - 1, 0)) * width;
        const float* mid = difference + static_cast<size_t>(y) * width;
        const float* down = difference + static_cast<size_t>(std::min(y + 1, height - 1)) * width;
        // Converts the row to luma field rows to find its block: with scaleY 2, row 5 is luma row
        // 10, in block row 1. Rows past the last block row use that row's weights.
        const int32_t by = std::min(y * scaleY / kBlockHeight, motion.down - 1);
        const float* weights = motion.weights + static_cast<size_t>(by) * motion.across;
        float* sumRow = sum + static_cast<size_t>(y) * width;
        float* totalRow = total + static_cast<size_t>(y) * width;
        const float* movedRow = moved + static_cast<size_t>(y) * width;
        // The 9 turns the sum of nine into a mean. The callers keep `noise` at kNoiseFloor or
        // above, so the divisor is not zero.
        const float scale = 1.0f / (9.0f * noise);
        int64_t count = 0;
#if defined(ZEB_AVX2)
        // The AVX2 kernel has its block width fixed at 16, which fits only planes as wide as luma;
        // narrower chroma goes the scalar way.
        if (level == VectorLevel::Avx2 && scaleX == 1) {
            count = weighLumaRowAvx2(up, mid, down, movedRow, weights, motion.across, width, scale,
                                     sumRow, totalRow);
        } else
#endif
        {
            count = weighRow(up, mid, down, movedRow, weights, motion.across,
                             std::max(1, kBlockWidth / scaleX), width, scale, sumRow, totalRow);
        }
        *taken += count;
    }
}

// accumulate indexes the neighbour with the current field's dimensions, so the sizes have to
// match. A null neighbour is simply unusable.
bool usable(const HighPlanes* neighbour, const HighPlanes& planes) {
    return neighbour != nullptr && neighbour->system == planes.system &&
           neighbour->luma.width == planes.luma.width &&
           neighbour->luma.height == planes.luma.height && neighbour->cb.width == planes.cb.width &&
           neighbour->cb.height == planes.cb.height && neighbour->luma.samples != nullptr &&
           neighbour->cb.samples != nullptr && neighbour->cr.samples != nullptr;
}

// Averages one field of `plane` with the same field of each neighbour's
// plane, moved by the luma field's block motion.
void averagePlane(FloatPlane& plane, const FloatPlane* const* around, int32_t aroundCount,
                  const BlockMotion* motions, int32_t parity, int32_t scaleX, int32_t scaleY,
                  float noise, VectorLevel level, Work& work, int64_t* taken) {
    const Field current = fieldOf(plane, parity);
    float* sum = work.sum;
    float* total = work.total;
    // The field's own sample enters with weight 1, so where no neighbour agrees the division gives
    // it back unchanged.
    for (int32_t y = 0; y < current.height; ++y) {
        const float* own = current.samples + y * current.stride;
        float* sumRow = sum + static_cast<size_t>(y) * current.width;
        float* totalRow = total + static_cast<size_t>(y) * current.width;
        for (int32_t x = 0; x < current.width; ++x) {
            sumRow[x] = own[x];
            totalRow[x] = 1.0f;
        }
    }
    // The plane is not written until both neighbours are in, so the second is compared with the
    // original samples and not with a partly averaged picture.
    for (int32_t k = 0; k < aroundCount; ++k) {
        accumulate(current, fieldOf(*around[k], parity), motions[k], scaleX, scaleY, noise, level,
                   work, &taken[k]);
    }
    // For example, an own sample of 100 and a moved one of 104 with weight 0.5 give (100 + 52) /
    // 1.5 = 101.33.
    for (int32_t y = 0; y < current.height; ++y) {
        float* row = plane.row(2 * y + parity);
        for (int32_t x = 0; x < current.width; ++x) {
            const size_t at = static_cast<size_t>(y) * current.width + x;
            row[x] = sum[at] / total[at];
        }
    }
}

}  // namespace

ConvStatus averageFramesAround(Heap& heap, HighPlanes& planes, const HighNeighbours& neighbours,
                               TemporalReport* report, const FieldMotion* motion,
                               VectorLevel level) {
    // Cleared before the early returns, so a picture left as it was reports zero shares.
    if (report != nullptr) {
        *report = TemporalReport{};
    }
    // The size limits keep a luma field within kMaxFieldSamples, and the chroma checks guard the
    // divisions that derive the chroma scales. Having nothing to average with is a success that
    // leaves the planes alone.
    if (planes.luma.samples == nullptr || planes.luma.width > 720 || planes.luma.height > 576 ||
        planes.cb.width <= 0 || planes.cb.height <= 0 ||
        (!usable(neighbours.previous, planes) && !usable(neighbours.next, planes))) {
        return StatusOk;
    }
    level = usableVectorLevel(level);
    // Filled only when the motion is found here. It alone is released at the end; motion passed in
    // stays the caller's.
    FieldMotion own;
    if (motion == nullptr) {
        const ConvStatus status = findFieldMotion(heap, planes, neighbours, 3, level, &own);
        if (status != StatusOk) {
            return status;
        }
        motion = &own;
    }
    Work work;
    if (!work.take(heap)) {
        work.give(heap);
        releaseFieldMotion(heap, own);
        return StatusNoMemory;
    }
    // Luma samples per chroma sample: 720 columns over 180 give 4, over 360 give 2.
    const int32_t chromaScaleX = planes.luma.width / planes.cb.width;
    const int32_t chromaScaleY = planes.luma.height / planes.cb.height;
    int64_t taken[2] = {0, 0};
    int64_t chromaTaken[2] = {0, 0};
    double noiseSum = 0;
    for (int32_t parity = 0; parity < 2; ++parity) {
        const float noise = std::max(kNoiseFloor, motion->lumaNoise[parity]);
        // Added before a field can be skipped, so the reported mean covers both fields.
        noiseSum += noise;
        // The neighbours that fit and whose motion was found, in order.
        const HighPlanes* around[2] = {nullptr, nullptr};
        BlockMotion motions[2];
        // Usable neighbours are packed to the front, and this remembers whose count each slot
        // feeds. With only the next frame usable, slot 0 holds it and points at taken[1].
        int64_t* takenBy[2] = {nullptr, nullptr};
        int32_t count = 0;
        for (int32_t k = 0; k < 2; ++k) {
            const HighPlanes* neighbour = k == 0 ? neighbours.previous : neighbours.next;
            if (usable(neighbour, planes) && motion->motion[parity][k].found()) {
                around[count] = neighbour;
                motions[count] = motion->motion[parity][k];
                takenBy[count++] = &taken[k];
            }
        }
        // Only this field stays as it is; the other may still have a neighbour to use.
        if (count == 0) {
            continue;
        }
        int64_t counted[2] = {0, 0};
        const FloatPlane* lumaAround[2] = {&around[0]->luma,
                                           count > 1 ? &around[1]->luma : nullptr};
        averagePlane(planes.luma, lumaAround, count, motions, parity, 1, 1, noise, level, work,
                     counted);
        for (int32_t k = 0; k < count; ++k) {
            *takenBy[k] += counted[k];
        }
        // Chroma follows the luma motion but is judged by its own noise, measured before
        // averagePlane overwrites the field. Its counts go to `chromaTaken`, apart from the luma
        // shares.
        for (const bool cr : {false, true}) {
            FloatPlane& plane = cr ? planes.cr : planes.cb;
            const float chromaNoise = std::max(kNoiseFloor, fieldNoise(fieldOf(plane, parity)));
            const FloatPlane* chromaAround[2] = {
                cr ? &around[0]->cr : &around[0]->cb,
                count > 1 ? (cr ? &around[1]->cr : &around[1]->cb) : nullptr};
            averagePlane(plane, chromaAround, count, motions, parity, chromaScaleX, chromaScaleY,
                         chromaNoise, level, work, chromaTaken);
        }
    }
    work.give(heap);
    releaseFieldMotion(heap, own);
    if (report != nullptr) {
        // `taken` adds up both fields, so the shares are of the whole frame's luma samples.
        const double samples = static_cast<double>(planes.luma.width) * planes.luma.height;
        report->previousShare = static_cast<double>(taken[0]) / samples;
        report->nextShare = static_cast<double>(taken[1]) / samples;
        report->lumaNoise = noiseSum / 2;
    }
    return StatusOk;
}

}  // namespace zeb
