#include "output/high_deinterlace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "output/high_deinterlace_avx2.h"
#include "output/high_output.h"
#include "output/high_taps.h"

namespace zeb {
namespace {

// Combing: levels by which a woven pixel may depart from the other field's
// interpolation before it is taken for a moving one, and the soft band
// above (chosen on the interlaced pan and on progressive stills in modes 2
// and 3: lower thresholds rebuild more still detail, higher ones leave
// combing).
constexpr float kCombThreshold = 2.0f;
constexpr float kCombBand = 4.0f;
// Plain comparisons: the values are finite, and std::fmax is a library call.
inline float larger(float a, float b) {
    return a > b ? a : b;
}
inline float smaller(float a, float b) {
    return a < b ? a : b;
}

int32_t clampIndex(int32_t i, int32_t high) {
    return i < 0 ? 0 : i > high ? high : i;
}

// A kept line of the other field at distance `d` (odd) from line y, kept
// inside the picture and in that field.
const float* keptLine(const FloatPlane& plane, int32_t y, int32_t d) {
    int32_t line = y + d;
    while (line < 0) {
        line += 2;
    }
    while (line >= plane.height) {
        line -= 2;
    }
    return plane.row(line);
}

}  // namespace

void interpolateRun(const float* above2, const float* above, const float* below,
                    const float* below2, int32_t width, int32_t x0, int32_t x1, float* out) {
    const int32_t last = width - 1;
    for (int32_t x = x0; x < x1; ++x) {
        const float cubic = (9.0f * (above[x] + below[x]) - (above2[x] + below2[x])) / 16.0f;
        // The direction d along which above[x + d] and below[x - d] agree
        // best over three pixels.
        const bool inside = x >= kMaxDirection + 2 && x + kMaxDirection + 2 <= last;
        const auto cost = [&](int32_t d) {
            float sum = 0.0f;
            for (int32_t k = -2; k <= 2; ++k) {
                const float a = inside ? above[x + d + k] : above[clampIndex(x + d + k, last)];
                const float b = inside ? below[x - d + k] : below[clampIndex(x - d + k, last)];
                sum += std::fabs(a - b);
            }
            return sum;
        };
        const float straight = cost(0);
        float best = straight;
        int32_t direction = 0;
        // Where the lines agree straight down there is no edge to follow.
        for (int32_t d = 1; straight > 8.0f && d <= kMaxDirection; ++d) {
            for (const int32_t s : {d, -d}) {
                const float c = cost(s);
                if (c < best) {
                    best = c;
                    direction = s;
                }
            }
        }
        float value = cubic;
        if (direction != 0 && best < 0.3f * straight) {
            const float a = above[clampIndex(x + direction, last)];
            const float b = below[clampIndex(x - direction, last)];
            value = 0.5f * (a + b);
            // Never outside what the lines around it hold there.
            const float low = smaller(smaller(above[x], below[x]), smaller(a, b));
            const float high = larger(larger(above[x], below[x]), larger(a, b));
            value = smaller(larger(value, low), high);
        }
        out[x] = value;
    }
}

namespace {

// Line y rebuilt from the lines of the other field into `out`.
void interpolateLine(const FloatPlane& plane, int32_t y, float* out,
                     VectorLevel level = VectorLevel::Scalar) {
    const float* above2 = keptLine(plane, y, -3);
    const float* above = keptLine(plane, y, -1);
    const float* below = keptLine(plane, y, 1);
    const float* below2 = keptLine(plane, y, 3);
#if defined(ZEB_AVX2)
    if (level == VectorLevel::Avx2) {
        interpolateLineAvx2(above2, above, below, below2, plane.width, out);
        return;
    }
#endif
    (void)level;
    interpolateRun(above2, above, below, below2, plane.width, 0, plane.width, out);
}

// How much of the rebuilt value line y takes at x: 0 where the woven line
// agrees with what the other field gives there, 1 where it departs from it
// by more than the threshold and the band (combing, or detail the other
// field cannot tell from it).
float combWeight(const FloatPlane& plane, int32_t y, int32_t x, float rebuilt) {
    const float w = (std::fabs(plane.row(y)[x] - rebuilt) - kCombThreshold) / kCombBand;
    return w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
}

// The fields around the kept one, by time. DV records the field of the odd
// lines first in every frame of both systems (unless the frame's
// source-control pack says otherwise), so keeping the odd lines (rebuilding
// parity 0) shows the instant of the frame's first field, whose missing
// lines lie in the previous frame's even lines (a field earlier) and in its
// own even lines (a field later); keeping the even lines shows the second
// field's instant, between the frame's own odd lines and the next frame's.
// With the even lines' field first, the other way round. The kept field's
// parity two fields either way is in the previous and the next frame. Any
// entry may be null where a frame is missing.
struct FieldsAround {
    const FloatPlane* before = nullptr;      // rebuilt lines' parity, a field earlier
    const FloatPlane* after = nullptr;       // the same a field later
    const FloatPlane* keptBefore = nullptr;  // kept lines' parity, two fields earlier
    const FloatPlane* keptAfter = nullptr;   // two fields later
};

// The fields around for plane `current`, whose planes of the same kind in
// the previous and next frame are `previous` and `next` (either null).
FieldsAround fieldsAround(const FloatPlane& current, const FloatPlane* previous,
                          const FloatPlane* next, int32_t parity, int32_t firstParity) {
    // The rebuilt lines are the frame's second field: the previous frame's
    // are a field earlier, its own a field later.
    const bool rebuiltSecond = parity != firstParity;
    FieldsAround fields;
    fields.before = rebuiltSecond ? previous : &current;
    fields.after = rebuiltSecond ? &current : next;
    fields.keptBefore = previous;
    fields.keptAfter = next;
    return fields;
}

// The absolute differences of rows a and b into `out` (zeros without both).
void differenceRow(const float* a, const float* b, int32_t width, float* out) {
    if (a == nullptr || b == nullptr) {
        std::fill(out, out + width, 0.0f);
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        out[x] = std::fabs(a[x] - b[x]);
    }
}

// The mean of row[l], row[x] and row[r], summed in that order.
inline float meanOfThree(const float* row, int32_t l, int32_t x, int32_t r) {
    return (row[l] + row[x] + row[r]) / 3.0f;
}

}  // namespace

void mixFieldsAround(const FieldsAroundRows& rows, int32_t width, int32_t x0, int32_t x1,
                     float* out, float* weight, float* share) {
    const int32_t last = width - 1;
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t l = clampIndex(x - 1, last);
        const int32_t r = clampIndex(x + 1, last);
        const float across = meanOfThree(rows.across, l, x, r);
        const float kept =
            larger(larger(meanOfThree(rows.kept[0], l, x, r), meanOfThree(rows.kept[1], l, x, r)),
                   larger(meanOfThree(rows.kept[2], l, x, r), meanOfThree(rows.kept[3], l, x, r)));
        const float motion = larger(across, kept);
        const float w = (motion - kMotionThreshold) / kMotionBand;
        weight[x] = w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
        // At twice the distance the error of time is a floor for fast
        // motion (it no longer grows once the picture has moved on), and
        // the fields either side of the instant differ by twice what the
        // nearer one errs at least: time is trusted only where it predicts
        // clearly better than space.
        const float time =
            0.5f * (meanOfThree(rows.time[0], l, x, r) + meanOfThree(rows.time[1], l, x, r));
        const float space =
            0.5f * (meanOfThree(rows.space[0], l, x, r) + meanOfThree(rows.space[1], l, x, r));
        const float timeError = kTimeDistrust * (larger(time, 0.5f * across) + kPredictionNoise);
        const float spaceError = space + kPredictionNoise;
        const float timeShare =
            spaceError * spaceError / (spaceError * spaceError + timeError * timeError);
        out[x] = rows.spatial[x] + timeShare * (rows.timed[x] - rows.spatial[x]);
        share[x] = timeShare;
    }
}

namespace {

// How well time and space each predict kept line k of the current frame
// (the truth at the kept field's instant) at twice the distance that the
// rebuilt line needs, sample by sample: in time, from the kept parity two
// fields either way (their mean, or the one there is); in space, from the
// kept lines two above and two below. Both kinds of error grow alike with
// the distance (as its square where the picture is smooth and moves
// evenly), so the ratio at twice the distance is the ratio at the rebuilt
// line.
void predictionRows(const FloatPlane& current, const FieldsAround& fields, int32_t k, float* time,
                    float* space) {
    const int32_t up = k - 2 < 0 ? k + 2 : k - 2;
    const int32_t down = k + 2 >= current.height ? k - 2 : k + 2;
    const float* truth = current.row(k);
    const float* above = current.row(up);
    const float* below = current.row(down);
    const float* before = fields.keptBefore != nullptr ? fields.keptBefore->row(k) : nullptr;
    const float* after = fields.keptAfter != nullptr ? fields.keptAfter->row(k) : nullptr;
    for (int32_t c = 0; c < current.width; ++c) {
        const float timed = before == nullptr  ? after[c]
                            : after == nullptr ? before[c]
                                               : 0.5f * (before[c] + after[c]);
        time[c] = std::fabs(truth[c] - timed);
        space[c] = std::fabs(truth[c] - 0.5f * (above[c] + below[c]));
    }
}

// The rows rebuildFromFieldsAround works in, each a line of the picture.
constexpr int32_t kFieldsAroundRows = 10;

// Line y (of the rebuilt parity) at the kept field's instant into `out`:
// the fields a field before and after it in time (their mean, or the one
// there is) and `spatial`, the interpolation of the kept lines, mixed by
// how well each predicts the kept lines around (predictionRows): time
// where the picture is still or moves slowly, space where it moves fast.
// The motion is the mean over three samples of how the fields around differ
// from each other and the kept parity of the frames around from the kept
// lines beside the line. `weight` receives how much that value replaces
// the woven line: 0 where no field around differs from the current one
// there, 1 from a mean change of threshold + band; `share` the part of time
// in it. `scratch` holds kFieldsAroundRows lines.
void rebuildFromFieldsAround(const FloatPlane& current, const FieldsAround& fields, int32_t y,
                             const float* spatial, float* out, float* weight, float* share,
                             float* scratch, VectorLevel level) {
    const int32_t width = current.width;
    const int32_t aboveLine = y - 1 < 0 ? y + 1 : y - 1;
    const int32_t belowLine = y + 1 >= current.height ? y - 1 : y + 1;
    const auto rowOf = [](const FloatPlane* plane, int32_t line) {
        return plane != nullptr ? plane->row(line) : nullptr;
    };
    float* line[kFieldsAroundRows];
    for (int32_t i = 0; i < kFieldsAroundRows; ++i) {
        line[i] = scratch + static_cast<int64_t>(i) * width;
    }
    FieldsAroundRows rows;
    differenceRow(rowOf(fields.before, y), rowOf(fields.after, y), width, line[0]);
    rows.across = line[0];
    const FloatPlane* keptAround[2] = {fields.keptBefore, fields.keptAfter};
    for (int32_t k = 0; k < 2; ++k) {
        differenceRow(rowOf(keptAround[k], aboveLine), current.row(aboveLine), width,
                      line[1 + 2 * k]);
        differenceRow(rowOf(keptAround[k], belowLine), current.row(belowLine), width,
                      line[2 + 2 * k]);
        rows.kept[2 * k] = line[1 + 2 * k];
        rows.kept[2 * k + 1] = line[2 + 2 * k];
    }
    predictionRows(current, fields, aboveLine, line[5], line[6]);
    predictionRows(current, fields, belowLine, line[7], line[8]);
    rows.time[0] = line[5];
    rows.space[0] = line[6];
    rows.time[1] = line[7];
    rows.space[1] = line[8];
    // Without the field before or after, the woven one alone stands for
    // time (half as far from the instant as the kept fields).
    if (fields.before != nullptr && fields.after != nullptr) {
        const float* before = fields.before->row(y);
        const float* after = fields.after->row(y);
        for (int32_t x = 0; x < width; ++x) {
            line[9][x] = 0.5f * (before[x] + after[x]);
        }
        rows.timed = line[9];
    } else {
        rows.timed = current.row(y);
    }
    rows.spatial = spatial;
#if defined(ZEB_AVX2)
    if (level == VectorLevel::Avx2) {
        mixFieldsAroundAvx2(rows, width, out, weight, share);
        return;
    }
#endif
    (void)level;
    mixFieldsAround(rows, width, 0, width, out, weight, share);
}

// What time says of chroma sample k of rebuilt row r: the mean of the rows
// a field before and after (or the woven one where one is missing), as for
// luma.
float timedChroma(const FloatPlane& current, const FieldsAround& fields, int32_t r, int32_t k) {
    const float woven = current.row(r)[k];
    if (fields.before == nullptr || fields.after == nullptr) {
        return woven;
    }
    return 0.5f * (fields.before->row(r)[k] + fields.after->row(r)[k]);
}

// Catmull-Rom weights at a quarter, a half and three quarters of the way
// from the second of four samples to the third (none needed at 0).
constexpr float kQuarterTaps[4][4] = {{0.0f, 1.0f, 0.0f, 0.0f},
                                      {-0.0703125f, 0.8671875f, 0.2265625f, -0.0234375f},
                                      {-0.0625f, 0.5625f, 0.5625f, -0.0625f},
                                      {-0.0234375f, 0.2265625f, 0.8671875f, -0.0703125f}};

}  // namespace

void cubicRows(const float* first, int64_t stride, const float* wx, const float* wy, int32_t i0,
               int32_t n, float* out) {
    for (int32_t i = i0; i < n; ++i) {
        out[i] = 0.0f;
    }
    for (int32_t r = 0; r < 4; ++r) {
        if (wy[r] == 0.0f) {
            continue;
        }
        const float* row = first + r * stride;
        const float w = wy[r];
        for (int32_t i = i0; i < n; ++i) {
            const float h =
                wx[0] * row[i] + wx[1] * row[i + 1] + wx[2] * row[i + 2] + wx[3] * row[i + 3];
            out[i] += w * h;
        }
    }
}

namespace {

// Field samples x0 .. x1 - 1 of field row j of `field` moved by (qx, qy)
// quarter samples, into out[0 ..]: separable cubic interpolation, the edge
// samples repeated.
void movedRun(const Field& field, int32_t x0, int32_t x1, int32_t j, int32_t qx, int32_t qy,
              float* out, VectorLevel level = VectorLevel::Scalar) {
    const int32_t ix = qx >> 2;
    const int32_t iy = qy >> 2;
    const float* wx = kQuarterTaps[qx & 3];
    const float* wy = kQuarterTaps[qy & 3];
    const int32_t n = x1 - x0;
    const bool inside = x0 + ix - 1 >= 0 && x1 + ix + 2 <= field.width && j + iy - 1 >= 0 &&
                        j + iy + 2 < field.height;
    if (!inside) {
        for (int32_t i = 0; i < n; ++i) {
            float v = 0.0f;
            for (int32_t r = 0; r < 4; ++r) {
                float h = 0.0f;
                for (int32_t t = 0; t < 4; ++t) {
                    h += wx[t] * field.at(x0 + i + ix + t - 1, j + iy + r - 1);
                }
                v += wy[r] * h;
            }
            out[i] = v;
        }
        return;
    }
    const float* first = field.samples + (j + iy - 1) * field.stride + x0 + ix - 1;
#if defined(ZEB_AVX2)
    if (level == VectorLevel::Avx2) {
        cubicRowsAvx2(first, field.stride, wx, wy, n, out);
        return;
    }
#endif
    (void)level;
    cubicRows(first, field.stride, wx, wy, 0, n, out);
}

// The motion of the missing field's instant to the fields a field before
// and after it, from the kept field's motion to the frames around (which
// spans two fields either way): half of it, in quarter samples, with the
// per-sample residual of the kept field against each neighbour moved by the
// whole vector (its evidence that the vector holds there). Where one
// neighbour is missing, the motion to the other, mirrored, stands for it
// (the field a field away on that side is the frame's own).
struct MissingFieldMotion {
    const BlockMotion* side[2] = {nullptr, nullptr};  // before, after
    bool mirrored[2] = {false, false};
    // |kept field - the neighbour's kept field moved|, kept field samples.
    float* residual[2] = {nullptr, nullptr};
    float noise = 1.0f;
};

// The residual of kept field row i against side k's neighbour moved by its
// blocks' vectors.
void keptResidualRow(const Field& kept, const Field& neighbour, const BlockMotion& motion,
                     int32_t i, float* out) {
    const float* own = kept.samples + i * kept.stride;
    for (int32_t bx = 0; bx < motion.across; ++bx) {
        const int32_t x0 = bx * kMotionBlockWidth;
        const int32_t x1 = std::min(kept.width, x0 + kMotionBlockWidth);
        const MotionVector v = motion.vectors[motion.blockAt(x0, i)];
        const int32_t sx = x0 + (v.hx >> 1);
        const int32_t sy = i + (v.hy >> 1);
        const float wx = (v.hx & 1) != 0 ? 0.5f : 0.0f;
        const float wy = (v.hy & 1) != 0 ? 0.5f : 0.0f;
        if (sx >= 0 && sy >= 0 && sx + (x1 - x0) + 1 <= neighbour.width &&
            sy + 1 < neighbour.height) {
            const float* top = neighbour.samples + sy * neighbour.stride + sx - x0;
            const float* bottom = top + neighbour.stride;
            for (int32_t x = x0; x < x1; ++x) {
                const float upper = top[x] + wx * (top[x + 1] - top[x]);
                const float lower = bottom[x] + wx * (bottom[x + 1] - bottom[x]);
                out[x] = std::fabs(own[x] - (upper + wy * (lower - upper)));
            }
        } else {
            for (int32_t x = x0; x < x1; ++x) {
                out[x] = std::fabs(own[x] - neighbour.atHalf(x, i, v.hx, v.hy));
            }
        }
    }
}

// How far a residual (or a disagreement) of `t` times the scale of the
// residuals lets the moved fields stand: fully up to kMovedFull, not from
// kMovedNone (chosen on the interlaced sequences of the quality benchmark:
// 1.5 and 3 lose up to 0.16 dB on the noisy slow pan and 0.1 dB on the
// moving objects, and gain 0.02 dB on the noisy moving object; the share
// beside space's error keeps the rest in check).
constexpr float kMovedFull = 3.0f;
constexpr float kMovedNone = 6.0f;
// The error of a field read at 0, 1/4, 1/2 and 3/4 of the way between two
// of its rows, in times that of the value half-way between them from the
// rows around (as 4 t (1 - t), the error of interpolation there).
constexpr float kPhaseError[4] = {0.0f, 0.75f, 1.0f, 0.75f};
// The least scale of the residuals, in levels.
constexpr float kLeastMovedNoise = 0.5f;
// The noise, in times the field's, that neither way's error is told from.
constexpr float kMovedNoise = 0.25f;
inline float agreement(float t) {
    const float w = (kMovedNone - t) / (kMovedNone - kMovedFull);
    return w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
}

// Line y of the missing field at the kept field's instant from the fields a
// field before and after it moved there, into `out`, with how far each
// sample may take it in `confidence` (0 where neither moved field is
// trusted) and the part of the field before in it in `balance`. The kept
// field's rows above and below say how well each vector holds; where both
// sides hold, the two moved fields must also agree with each other.
void movedMissingLine(const FloatPlane& luma, const FieldsAround& fields,
                      const MissingFieldMotion& motion, int32_t parity, int32_t y, float* out,
                      float* confidence, float* balance, float* scratch, VectorLevel level) {
    const int32_t width = luma.width;
    const int32_t j = (y - parity) / 2;  // field row of the missing field
    const Field kept = fieldOf(luma, 1 - parity);
    // The kept field's rows above and below line y.
    const int32_t above = std::clamp(parity == 0 ? j - 1 : j, 0, kept.height - 1);
    const int32_t below = std::clamp(parity == 0 ? j : j + 1, 0, kept.height - 1);
    const FloatPlane* planes[2] = {fields.before, fields.after};
    float* moved[2] = {scratch, scratch + width};
    float* trust[2] = {scratch + 2 * width, scratch + 3 * width};
    float* error[2] = {scratch + 4 * width, scratch + 5 * width};
    float* phase[2] = {scratch + 6 * width, scratch + 7 * width};
    const float scale = 1.0f / (6.0f * motion.noise);
    for (int32_t k = 0; k < 2; ++k) {
        const BlockMotion* m = motion.side[k];
        if (m == nullptr || planes[k] == nullptr) {
            std::fill(trust[k], trust[k] + width, 0.0f);
            std::fill(moved[k], moved[k] + width, 0.0f);
            std::fill(error[k], error[k] + width, 0.0f);
            std::fill(phase[k], phase[k] + width, 0.0f);
            continue;
        }
        const Field field = fieldOf(*planes[k], parity);
        const float* ra = motion.residual[k] + static_cast<int64_t>(above) * width;
        const float* rb = motion.residual[k] + static_cast<int64_t>(below) * width;
        const int32_t sign = motion.mirrored[k] ? -1 : 1;
        for (int32_t bx = 0; bx < m->across; ++bx) {
            const int32_t x0 = bx * kMotionBlockWidth;
            const int32_t x1 = std::min(width, x0 + kMotionBlockWidth);
            const int32_t b = m->blockAt(x0, std::min(j, kept.height - 1));
            const MotionVector v = m->vectors[b];
            movedRun(field, x0, x1, j, sign * v.hx, sign * v.hy, moved[k] + x0, level);
            const float blockWeight = m->weights[b];
            for (int32_t x = x0; x < x1; ++x) {
                const int32_t l = x > 0 ? x - 1 : 0;
                const int32_t r = x + 1 < width ? x + 1 : width - 1;
                const float residual = ra[l] + ra[x] + ra[r] + rb[l] + rb[x] + rb[r];
                trust[k][x] = blockWeight * agreement(residual * scale);
                error[k][x] = residual / 6.0f;
                phase[k][x] = kPhaseError[(sign * v.hy) & 3];
            }
        }
    }
    // How well space predicts the kept rows above and below from the kept
    // rows around them, two field rows apart: the error of the spatial
    // value at twice the distance, beside the residuals of the moved
    // fields over two fields (both errors grow alike with the distance).
    const float* keptRows[2] = {kept.samples + above * kept.stride,
                                kept.samples + below * kept.stride};
    const float* keptAround[2][2] = {
        {kept.samples + std::max(above - 1, 0) * kept.stride,
         kept.samples + std::min(above + 1, kept.height - 1) * kept.stride},
        {kept.samples + std::max(below - 1, 0) * kept.stride,
         kept.samples + std::min(below + 1, kept.height - 1) * kept.stride}};
    for (int32_t x = 0; x < width; ++x) {
        float tb = trust[0][x];
        float ta = trust[1][x];
        float total = tb + ta;
        if (total > 0.0f) {
            const int32_t l = x > 0 ? x - 1 : 0;
            const int32_t r = x + 1 < width ? x + 1 : width - 1;
            float space = 0.0f;
            for (int32_t k = 0; k < 2; ++k) {
                for (const int32_t c : {l, x, r}) {
                    space += std::fabs(keptRows[k][c] -
                                       0.5f * (keptAround[k][0][c] + keptAround[k][1][c]));
                }
            }
            space /= 6.0f;
            // A moved field read between its rows errs as space does there
            // (its rows are as far apart as the kept field's), in
            // proportion to how far between them; two moved fields that
            // both hold halve the noise of one.
            const float time = (tb * (error[0][x] + phase[0][x] * space) +
                                ta * (error[1][x] + phase[1][x] * space)) /
                                   total * (tb > 0.0f && ta > 0.0f ? 0.7f : 1.0f) +
                               kMovedNoise * motion.noise;
            space += kMovedNoise * motion.noise;
            const float share = space * space / (space * space + time * time);
            tb *= share;
            ta *= share;
        }
        total = tb + ta;
        if (total <= 0.0f) {
            out[x] = 0.0f;
            confidence[x] = 0.0f;
            balance[x] = 0.5f;
            continue;
        }
        const float share = tb / total;
        float c = larger(tb, ta);
        if (tb > 0.0f && ta > 0.0f) {
            const int32_t l = x > 0 ? x - 1 : 0;
            const int32_t r = x + 1 < width ? x + 1 : width - 1;
            const float apart = std::fabs(moved[0][l] - moved[1][l]) +
                                std::fabs(moved[0][x] - moved[1][x]) +
                                std::fabs(moved[0][r] - moved[1][r]);
            c *= agreement(apart / (3.0f * motion.noise));
        }
        out[x] = moved[1][x] + share * (moved[0][x] - moved[1][x]);
        confidence[x] = c;
        balance[x] = share;
    }
}

// The neighbours that can lend their fields: those of the same system and
// with a luma plane of the picture's size; the others stand as missing.
HighNeighbours fittingNeighbours(const HighPlanes& planes, const HighNeighbours& neighbours) {
    HighNeighbours around;
    for (const HighPlanes* const* neighbour : {&neighbours.previous, &neighbours.next}) {
        const HighPlanes* n = *neighbour;
        const bool fits = n != nullptr && n->system == planes.system &&
                          n->luma.samples != nullptr && n->luma.width == planes.luma.width &&
                          n->luma.height == planes.luma.height;
        (neighbour == &neighbours.previous ? around.previous : around.next) = fits ? n : nullptr;
    }
    return around;
}

// step(line, worker) for each of `lines` rebuilt lines, on the workers when
// there are.
template <typename Step>
void forEachRebuiltLine(WorkerPool* workers, int32_t lines, Step& step) {
    if (workers != nullptr) {
        workers->run(lines, step);
    } else {
        for (int32_t line = 0; line < lines; ++line) {
            step(line, 0);
        }
    }
}

// The work planes of the luma de-interlace: the weight of the rebuilt value
// at every pixel of the rebuilt lines (the other lines' entries unused), the
// rebuilt lines and, from the stream, the part of time in them for chroma
// (null where it cannot be had: chroma is then left to space alone).
struct RebuiltLuma {
    float* weight = nullptr;
    float* share = nullptr;
    float* rebuilt = nullptr;
    // From the stream with the fields' motion: how far each sample took the
    // moved fields and the part of the field before in them (null without).
    float* moved = nullptr;
    float* balance = nullptr;
};

// The floats of a worker's line buffers: the spatial line, then the lines
// rebuildFromFieldsAround works in, and after it the moved line and the
// eight lines movedMissingLine works in.
constexpr int32_t kLineBuffers = 1 + std::max(kFieldsAroundRows, 9);

// Every rebuilt line of luma into `work`: from the other field in space and,
// with `temporal`, from the fields around in time; its weight from combing
// when adaptive without neighbours, 1 when not adaptive. Each line reads the
// luma plane, which is not changed until they all are made, and writes its
// own rows of the work planes: the lines may be made in any order, on any
// worker, each with its own line of `lineBuffers`.
void rebuildLumaLines(const FloatPlane& luma, const HighNeighbours& around, int32_t parity,
                      int32_t firstParity, bool adaptive, bool temporal,
                      const MissingFieldMotion* motion, const RebuiltLuma& work, float* lineBuffers,
                      WorkerPool* workers, VectorLevel level) {
    const int32_t width = luma.width;
    const FieldsAround lumaFields =
        fieldsAround(luma, around.previous != nullptr ? &around.previous->luma : nullptr,
                     around.next != nullptr ? &around.next->luma : nullptr, parity, firstParity);
    auto rebuildLine = [&](int32_t line, int32_t worker) {
        const int32_t y = parity + 2 * line;
        float* w = work.weight + static_cast<int64_t>(y) * width;
        float* r = work.rebuilt + static_cast<int64_t>(y) * width;
        interpolateLine(luma, y, r, level);
        if (temporal) {
            // The spatial value through the line buffer into the rebuilt one.
            float* spatial = lineBuffers + static_cast<int64_t>(worker) * kLineBuffers * width;
            std::memcpy(spatial, r, sizeof(float) * static_cast<size_t>(width));
            rebuildFromFieldsAround(luma, lumaFields, y, spatial, r, w,
                                    work.share + static_cast<int64_t>(y) * width, spatial + width,
                                    level);
            if (motion != nullptr) {
                // Where the moved fields hold, they replace what space and
                // unmoved time made of the line.
                float* moved = spatial + width;
                float* confidence = work.moved + static_cast<int64_t>(y) * width;
                float* balance = work.balance + static_cast<int64_t>(y) * width;
                movedMissingLine(luma, lumaFields, *motion, parity, y, moved, confidence, balance,
                                 spatial + 2 * width, level);
                // The moved fields also tell motion that the fields around
                // did not show unmoved: the woven line gives way to them
                // as far as they are trusted.
                for (int32_t x = 0; x < width; ++x) {
                    r[x] += confidence[x] * (moved[x] - r[x]);
                }
            }
            return;
        }
        for (int32_t x = 0; x < width; ++x) {
            w[x] = adaptive ? combWeight(luma, y, x, r[x]) : 1.0f;
        }
    };
    forEachRebuiltLine(workers, (luma.height - parity + 1) / 2, rebuildLine);
}

// The combing area of `weight` widened by one pixel across and one line of
// the same field up and down, so that the edges of a moving area are taken
// in whole; left as it is without memory for the widened copy.
void spreadCombing(Heap& heap, float* weight, int32_t width, int32_t height, int32_t parity,
                   WorkerPool* workers) {
    float* spread = allocArray<float>(heap, width * height);
    if (spread == nullptr) {
        return;
    }
    // The most of the three lines at each column, then of three columns (in
    // place, each reading the columns beside it as they were).
    auto spreadLine = [&](int32_t line, int32_t) {
        const int32_t y = parity + 2 * line;
        const float* up = weight + static_cast<int64_t>(y - 2 < 0 ? y : y - 2) * width;
        const float* mid = weight + static_cast<int64_t>(y) * width;
        const float* down = weight + static_cast<int64_t>(y + 2 >= height ? y : y + 2) * width;
        float* out = spread + static_cast<int64_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            out[x] = larger(larger(larger(0.0f, up[x]), mid[x]), down[x]);
        }
        float left = out[0];
        for (int32_t x = 0; x < width; ++x) {
            const float here = out[x];
            out[x] = larger(larger(left, here), out[x + 1 < width ? x + 1 : x]);
            left = here;
        }
    };
    forEachRebuiltLine(workers, (height - parity + 1) / 2, spreadLine);
    std::memcpy(weight, spread, sizeof(float) * static_cast<size_t>(width) * height);
    freeBlock(heap, spread);
}

// The woven luma lines of the rebuilt parity moved toward the rebuilt ones
// by their weight.
void applyRebuiltLuma(FloatPlane& luma, int32_t parity, const RebuiltLuma& work,
                      WorkerPool* workers) {
    const int32_t width = luma.width;
    auto applyLine = [&](int32_t line, int32_t) {
        const int32_t y = parity + 2 * line;
        float* row = luma.row(y);
        const float* w = work.weight + static_cast<int64_t>(y) * width;
        const float* r = work.rebuilt + static_cast<int64_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            row[x] += w[x] * (r[x] - row[x]);
        }
    };
    forEachRebuiltLine(workers, (luma.height - parity + 1) / 2, applyLine);
}

// The spatial value of each sample of 625-line chroma row r (of the rebuilt
// field, DV's siting) into `out`: its line lies a quarter of the field's
// sample spacing before the kept field's sample of the same j (rebuilding
// field 0) or after it (field 1). Returns the rebuilt field's luma line the
// sample lies on or just above (a field-centred sample lies between two).
int32_t sitedChromaRow(const FloatPlane& plane, DvSystem system, ChromaSiting siting, bool cr,
                       int32_t parity, int32_t r, float* out) {
    const int32_t kept = 1 - parity;
    const double line = chromaLine(system, siting, cr, r);
    const double first = chromaLine(system, siting, cr, kept);
    const HighTaps taps = tapsAt((line - first) / 4.0, plane.height / 2, 1.0, kept, 2);
    for (int32_t k = 0; k < plane.width; ++k) {
        float value = 0.0f;
        for (int32_t t = 0; t < taps.count; ++t) {
            value += taps.weights[t] * plane.row(taps.first + 2 * t)[k];
        }
        out[k] = value;
    }
    int32_t y = static_cast<int32_t>(line);
    y -= (y - parity) & 1;
    return y < parity ? parity : y;
}

// Chroma row r of the rebuilt field from side `side`'s field (0 before, 1
// after) into `out`, each run of samples under one luma block (luma field
// row `lumaRow`) moved by that block's vector, rounded to a quarter of the
// chroma field's spacing; the row as it is where that side has no motion.
void movedChromaRow(const FloatPlane& plane, const FieldsAround& fields,
                    const MissingFieldMotion& motion, int32_t side, int32_t parity, int32_t r,
                    int32_t factor, bool pal, int32_t lumaRow, float* out) {
    const FloatPlane* from = side == 0 ? fields.before : fields.after;
    const BlockMotion* m = motion.side[side];
    if (from == nullptr || m == nullptr) {
        std::memcpy(out, plane.row(r), sizeof(float) * static_cast<size_t>(plane.width));
        return;
    }
    const int32_t sign = motion.mirrored[side] ? -1 : 1;
    const auto rounded = [](int32_t q, int32_t d) {
        return q >= 0 ? (2 * q + d) / (2 * d) : -((-2 * q + d) / (2 * d));
    };
    const Field field = fieldOf(*from, parity);
    const int32_t run = kMotionBlockWidth / factor;
    for (int32_t k = 0; k < plane.width; k += run) {
        const MotionVector v = m->vectors[m->blockAt(factor * k, std::max(lumaRow, 0))];
        const int32_t qx = rounded(sign * v.hx, factor);
        const int32_t qy = pal ? rounded(sign * v.hy, 2) : sign * v.hy;
        movedRun(field, k, std::min(plane.width, k + run), (r - parity) / 2, qx, qy, out + k);
    }
}

// The rows of one chroma plane (cb, or cr with `cr`) that belong to the
// rebuilt field, after luma: each sample from its spatial value and, from
// the stream, time by the mean part luma gave it over the sample's columns
// of its luma line, and the moved fields' chroma (by luma's vectors) as far
// as luma took them there; then the woven sample replaced by the most that
// luma was there. `lineBuffer` holds three luma rows.
void deinterlaceChromaPlane(HighPlanes& planes, bool cr, int32_t parity, int32_t firstParity,
                            ChromaSiting siting, const HighNeighbours& around,
                            const MissingFieldMotion* motion, const RebuiltLuma& work,
                            float* lineBuffer, float* woven) {
    const bool pal = planes.system == kSystem625;
    const int32_t width = planes.luma.width;
    FloatPlane& plane = cr ? planes.cr : planes.cb;
    const int32_t factor = pal ? 2 : 4;
    const auto planeOf = [cr](const HighPlanes* p) {
        return p == nullptr ? nullptr : cr ? &p->cr : &p->cb;
    };
    // The moved fields read around each sample, the frame's own woven one
    // among them: from a copy, as the rows are rebuilt in place.
    FloatPlane copy = plane;
    if (motion != nullptr) {
        copy.samples = woven;
        std::memcpy(woven, plane.samples,
                    sizeof(float) * static_cast<size_t>(plane.stride) * plane.height);
    }
    const FieldsAround fields =
        fieldsAround(copy, planeOf(around.previous), planeOf(around.next), parity, firstParity);
    // The row from each moved field, after the spatial row in the buffer.
    float* before = lineBuffer + width;
    float* after = lineBuffer + 2 * width;
    const auto rebuild = [&](int32_t r, int32_t y, int32_t k, float spatial) {
        const int64_t at = static_cast<int64_t>(y) * width + factor * k;
        float m = 0.0f;
        float value = spatial;
        if (work.share != nullptr) {
            float timeShare = 0.0f;
            for (int32_t x = 0; x < factor; ++x) {
                timeShare += work.share[at + x];
            }
            timeShare /= static_cast<float>(factor);
            value += timeShare * (timedChroma(plane, fields, r, k) - spatial);
        }
        if (motion != nullptr) {
            float confidence = 0.0f;
            float balance = 0.0f;
            for (int32_t x = 0; x < factor; ++x) {
                confidence += work.moved[at + x];
                balance += work.balance[at + x];
            }
            confidence /= static_cast<float>(factor);
            balance /= static_cast<float>(factor);
            if (confidence > 0.0f) {
                const float timed = after[k] + balance * (before[k] - after[k]);
                value += confidence * (timed - value);
            }
        }
        for (int32_t x = 0; x < factor; ++x) {
            m = larger(m, work.weight[at + x]);
        }
        float* row = plane.row(r);
        row[k] += m * (value - row[k]);
    };
    for (int32_t r = parity; r < plane.height; r += 2) {
        int32_t y = r;
        if (pal) {
            y = sitedChromaRow(plane, planes.system, siting, cr, parity, r, lineBuffer);
        } else {
            interpolateLine(plane, r, lineBuffer);
        }
        if (motion != nullptr) {
            movedChromaRow(plane, fields, *motion, 0, parity, r, factor, pal, (y - parity) / 2,
                           before);
            movedChromaRow(plane, fields, *motion, 1, parity, r, factor, pal, (y - parity) / 2,
                           after);
        }
        for (int32_t k = 0; k < plane.width; ++k) {
            rebuild(r, y, k, lineBuffer[k]);
        }
    }
}

// The missing field's motion from the kept field's (`kept`: its motion to
// the previous and the next frame), with the residual of the kept field
// against each neighbour into `residual` (two kept fields' samples).
MissingFieldMotion missingFieldMotion(const FloatPlane& luma, const HighNeighbours& around,
                                      const BlockMotion* kept, float noise, int32_t parity,
                                      float* residual, WorkerPool* workers) {
    MissingFieldMotion motion;
    motion.noise = noise;
    const Field keptField = fieldOf(luma, 1 - parity);
    const int64_t samples = static_cast<int64_t>(keptField.height) * luma.width;
    const HighPlanes* frames[2] = {around.previous, around.next};
    for (int32_t k = 0; k < 2; ++k) {
        if (frames[k] == nullptr || !kept[k].found()) {
            continue;
        }
        motion.side[k] = &kept[k];
        motion.residual[k] = residual + k * samples;
        const Field neighbour = fieldOf(frames[k]->luma, 1 - parity);
        auto residualRow = [&](int32_t i, int32_t) {
            keptResidualRow(keptField, neighbour, kept[k], i,
                            motion.residual[k] + static_cast<int64_t>(i) * luma.width);
        };
        forEachRebuiltLine(workers, keptField.height, residualRow);
    }
    // The residual that the kept field's own samples show where the vectors
    // hold, as the scale the moved fields are judged by: the median over
    // both sides (the noise of the two fields, and what reading between
    // samples costs in this picture); the luma noise measured along the
    // lines, which fine texture inflates, bounds it from above.
    uint32_t histogram[1024] = {};  // in 1/16 levels
    int64_t count = 0;
    for (int32_t k = 0; k < 2; ++k) {
        if (motion.residual[k] == nullptr) {
            continue;
        }
        for (int64_t i = 0; i < samples; i += 3) {
            ++histogram[static_cast<size_t>(smaller(motion.residual[k][i] * 16.0f, 1023.0f))];
            ++count;
        }
    }
    int64_t seen = 0;
    for (size_t bin = 0; bin < 1024 && count > 0; ++bin) {
        seen += histogram[bin];
        if (2 * seen >= count) {
            motion.noise = smaller(noise, larger(kLeastMovedNoise, (bin + 0.5f) / 16.0f));
            break;
        }
    }
    // A side without its frame's motion takes the other side's, mirrored.
    for (int32_t k = 0; k < 2; ++k) {
        if (motion.side[k] == nullptr && motion.side[1 - k] != nullptr && !motion.mirrored[1 - k]) {
            motion.side[k] = motion.side[1 - k];
            motion.residual[k] = motion.residual[1 - k];
            motion.mirrored[k] = true;
        }
    }
    return motion;
}

// The neighbours of the same shot: a neighbour none of whose blocks match
// the kept field is of another shot (a cut between the frames) and is left
// out.
HighNeighbours sameShotNeighbours(const HighNeighbours& around, const FieldMotion* motion,
                                  int32_t keptParity) {
    HighNeighbours shot = around;
    if (motion != nullptr) {
        for (int32_t k = 0; k < 2; ++k) {
            const BlockMotion& m = motion->motion[keptParity][k];
            if (m.found() && std::all_of(m.weights, m.weights + m.across * m.down,
                                         [](float w) { return w == 0.0f; })) {
                (k == 0 ? shot.previous : shot.next) = nullptr;
            }
        }
    }
    return shot;
}

// The planes de-interlacing works in: the rebuilt luma's, with the fields'
// motion the residual and the woven chroma, and one set of line buffers per
// worker (the first also the chroma's).
struct DeinterlaceBuffers {
    RebuiltLuma work;
    float* residual = nullptr;
    float* wovenChroma = nullptr;
    float* lineBuffers = nullptr;
};

// Takes every buffer the rebuild needs from `heap`; false if any is missing
// (the others taken all the same, for releaseBuffers).
bool takeBuffers(Heap& heap, const HighPlanes& planes, bool temporal, bool moved, int32_t threads,
                 DeinterlaceBuffers& buffers) {
    const int32_t width = planes.luma.width;
    const int32_t height = planes.luma.height;
    RebuiltLuma& work = buffers.work;
    work.weight = allocArray<float>(heap, width * height);
    work.share = temporal ? allocArray<float>(heap, width * height) : nullptr;
    work.rebuilt = allocArray<float>(heap, width * height);
    work.moved = moved ? allocArray<float>(heap, width * height) : nullptr;
    work.balance = moved ? allocArray<float>(heap, width * height) : nullptr;
    buffers.residual = moved ? allocArray<float>(heap, width * height) : nullptr;
    buffers.wovenChroma =
        moved ? allocArray<float>(heap, planes.cb.stride * planes.cb.height) : nullptr;
    buffers.lineBuffers = allocArray<float>(heap, threads * kLineBuffers * width);
    return !(work.weight == nullptr || work.rebuilt == nullptr || buffers.lineBuffers == nullptr ||
             (temporal && work.share == nullptr) ||
             (moved && (work.moved == nullptr || work.balance == nullptr ||
                        buffers.residual == nullptr || buffers.wovenChroma == nullptr)));
}

// Gives the buffers back, last taken first.
void releaseBuffers(Heap& heap, DeinterlaceBuffers& buffers) {
    freeBlock(heap, buffers.lineBuffers);
    freeBlock(heap, buffers.wovenChroma);
    freeBlock(heap, buffers.residual);
    freeBlock(heap, buffers.work.balance);
    freeBlock(heap, buffers.work.moved);
    freeBlock(heap, buffers.work.rebuilt);
    freeBlock(heap, buffers.work.share);
    freeBlock(heap, buffers.work.weight);
}

}  // namespace

ConvStatus deinterlaceHigh(Heap& heap, HighPlanes& planes, int32_t mode, ChromaSiting siting,
                           const HighNeighbours& neighbours, WorkerPool* workers,
                           const FieldMotion* motion, VectorLevel level, bool evenFieldFirst) {
    if (mode != 1 && mode != 2 && mode != 3) {
        return StatusOk;
    }
    FloatPlane& luma = planes.luma;
    if (luma.samples == nullptr || luma.height < 4) {
        return StatusInvalid;
    }
    level = usableVectorLevel(level);
    const int32_t parity = mode == 3 ? 1 : 0;  // the lines rebuilt
    const int32_t keptParity = 1 - parity;
    const int32_t firstParity = evenFieldFirst ? 0 : 1;
    const bool adaptive = mode != 1;
    const int32_t width = luma.width;
    const int32_t height = luma.height;
    const HighNeighbours around = fittingNeighbours(planes, neighbours);
    const bool temporal = adaptive && (around.previous != nullptr || around.next != nullptr);
    // The kept field's motion to the frames around: as given, or found here.
    FieldMotion own;
    if (temporal && motion == nullptr && luma.width <= 720 && luma.height <= 576) {
        const ConvStatus status =
            findFieldMotion(heap, planes, around, 1 << keptParity, level, &own);
        if (status != StatusOk) {
            return status;
        }
        motion = &own;
    }
    // A neighbour of another shot is left out, and a frame between two cuts
    // is de-interlaced from itself alone.
    const HighNeighbours shot = sameShotNeighbours(around, motion, keptParity);
    if (temporal && shot.previous == nullptr && shot.next == nullptr) {
        releaseFieldMotion(heap, own);
        return deinterlaceHigh(heap, planes, mode, siting, {}, workers, nullptr, level,
                               evenFieldFirst);
    }
    const bool moved = temporal && motion != nullptr &&
                       ((shot.previous != nullptr && motion->motion[keptParity][0].found()) ||
                        (shot.next != nullptr && motion->motion[keptParity][1].found()));
    DeinterlaceBuffers buffers;
    const int32_t threads = workers != nullptr ? workers->threads() : 1;
    const bool taken = takeBuffers(heap, planes, temporal, moved, threads, buffers);
    const auto release = [&] {
        releaseBuffers(heap, buffers);
        releaseFieldMotion(heap, own);
    };
    if (!taken) {
        release();
        return StatusNoMemory;
    }
    RebuiltLuma& work = buffers.work;
    float* lineBuffers = buffers.lineBuffers;
    MissingFieldMotion missing;
    if (moved) {
        missing = missingFieldMotion(luma, shot, motion->motion[keptParity],
                                     larger(1.0f, motion->lumaNoise[keptParity]), parity,
                                     buffers.residual, workers);
    }
    rebuildLumaLines(luma, shot, parity, firstParity, adaptive, temporal,
                     moved ? &missing : nullptr, work, lineBuffers, workers, level);
    if (adaptive) {
        spreadCombing(heap, work.weight, width, height, parity, workers);
    }
    applyRebuiltLuma(luma, parity, work, workers);

    // Chroma where it belongs to the rebuilt field.
    if (planes.system != kSystem625 || sitedByField(siting)) {
        for (const bool cr : {false, true}) {
            deinterlaceChromaPlane(planes, cr, parity, firstParity, siting, shot,
                                   moved ? &missing : nullptr, work, lineBuffers,
                                   buffers.wovenChroma);
        }
    }
    release();
    return StatusOk;
}

}  // namespace zeb
