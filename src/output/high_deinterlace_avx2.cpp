/*
 * Rebuilds missing lines of an interlaced picture eight float samples at a time: one kernel
 * interpolates along edges within a field, one reads a field between its samples, and one blends
 * ready-made values from time and space by their errors. Each kernel does whole groups of eight
 * and hands what is left, and the line edges where neighbours would run out, to its scalar twin.
 * Results must match that twin to the bit, so operations keep its order and are not fused. The
 * kernels share no state, working only on the caller's rows. Without ZEB_AVX2 nothing is defined
 * here.
 */
#include "output/high_deinterlace_avx2.h"

#include <initializer_list>

#if defined(ZEB_AVX2)
#include <immintrin.h>
#endif

namespace zeb {

#if defined(ZEB_AVX2)
namespace {

// The mean of row[x - 1], row[x], row[x + 1] for eight x, summed in
// mixFieldsAround's order.
ZEB_AVX2_INLINE __m256 meanOfThree(const float* row, int32_t x) {
    // Reads row[x - 1] to row[x + 8], so x must be at least 1 and x + 8 inside the row. Float
    // addition is not associative, so regrouping the sum could change the last bit.
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(row + x - 1), _mm256_loadu_ps(row + x)),
                      _mm256_loadu_ps(row + x + 1));
    // A third has no exact float, so multiplying by a reciprocal could round differently from this
    // division.
    return _mm256_div_ps(sum, _mm256_set1_ps(3.0f));
}

// The sum of |above[x + d + k] - below[x - d + k]| over k = -2 .. 2 for
// eight x, in interpolateRun's order.
ZEB_AVX2_INLINE __m256 directionCost(const float* above, const float* below, int32_t x, int32_t d) {
    // Only the sign bit is set in -0.0f; andnot clears it, which gives the absolute value.
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 sum = _mm256_setzero_ps();
    for (int32_t k = -2; k <= 2; ++k) {
        // With d and k both up to 2, the loads reach four samples before x and four past x + 7.
        const __m256 e =
            _mm256_sub_ps(_mm256_loadu_ps(above + x + d + k), _mm256_loadu_ps(below + x - d + k));
        sum = _mm256_add_ps(sum, _mm256_andnot_ps(sign, e));
    }
    return sum;
}

}  // namespace

// Eight samples at a time inside the line (where every direction's samples
// lie in it), with interpolateRun's choices lane by lane: every
// direction's cost is made, and taken in the scalar order only where the
// lines disagree straight down. The edges and the rest the scalar way.
ZEB_AVX2 void interpolateLineAvx2(const float* above2, const float* above, const float* below,
                                  const float* below2, int32_t width, float* out) {
    // The margin is the largest direction plus the cost's own two pixels, 4 in all. At width 720
    // the groups cover 4 to 715 and the scalar code the four samples at either end.
    const int32_t first = kMaxDirection + 2;
    const int32_t end = width - kMaxDirection - 2;  // the inside samples end here
    if (end - first < 8) {
        interpolateRun(above2, above, below, below2, width, 0, width, out);
        return;
    }
    interpolateRun(above2, above, below, below2, width, 0, first, out);
    const __m256 nine = _mm256_set1_ps(9.0f);
    const __m256 sixteen = _mm256_set1_ps(16.0f);
    const __m256 flat = _mm256_set1_ps(8.0f);
    const __m256 clearer = _mm256_set1_ps(0.3f);
    const __m256 half = _mm256_set1_ps(0.5f);
    int32_t x = first;
    for (; x + 8 <= end; x += 8) {
        const __m256 up = _mm256_loadu_ps(above + x);
        const __m256 down = _mm256_loadu_ps(below + x);
        // Weights -1, 9, 9, -1 over 16 add up to 1: four lines at 100 give (1800 - 200) / 16 =
        // 100.
        const __m256 cubic = _mm256_div_ps(
            _mm256_sub_ps(_mm256_mul_ps(nine, _mm256_add_ps(up, down)),
                          _mm256_add_ps(_mm256_loadu_ps(above2 + x), _mm256_loadu_ps(below2 + x))),
            sixteen);
        const __m256 straight = directionCost(above, below, x, 0);
        // The cost sums five pixels, so 8 means an average difference of 1.6 levels.
        const __m256 edge = _mm256_cmp_ps(straight, flat, _CMP_GT_OQ);
        __m256 best = straight;
        __m256 a = up;
        __m256 b = down;
        __m256 turned = _mm256_setzero_ps();  // lanes whose direction is not 0
        for (int32_t d = 1; d <= kMaxDirection; ++d) {
            // Tried as 1, -1, 2, -2 with a strict comparison, so on equal costs the earlier
            // direction stays.
            for (const int32_t s : {d, -d}) {
                const __m256 c = directionCost(above, below, x, s);
                const __m256 take = _mm256_and_ps(edge, _mm256_cmp_ps(c, best, _CMP_LT_OQ));
                best = _mm256_blendv_ps(best, c, take);
                a = _mm256_blendv_ps(a, _mm256_loadu_ps(above + x + s), take);
                b = _mm256_blendv_ps(b, _mm256_loadu_ps(below + x - s), take);
                turned = _mm256_or_ps(turned, take);
            }
        }
        // With a straight cost of 100, a best cost of 25 is followed, while 40 leaves the cubic
        // value.
        const __m256 follow = _mm256_and_ps(
            turned, _mm256_cmp_ps(best, _mm256_mul_ps(clearer, straight), _CMP_LT_OQ));
        __m256 value = _mm256_mul_ps(half, _mm256_add_ps(a, b));
        const __m256 low = _mm256_min_ps(_mm256_min_ps(up, down), _mm256_min_ps(a, b));
        const __m256 high = _mm256_max_ps(_mm256_max_ps(up, down), _mm256_max_ps(a, b));
        value = _mm256_min_ps(_mm256_max_ps(value, low), high);
        _mm256_storeu_ps(out + x, _mm256_blendv_ps(cubic, value, follow));
    }
    interpolateRun(above2, above, below, below2, width, x, width, out);
}

// Eight samples at a time in cubicRows' order, the rest the scalar way.
ZEB_AVX2 void cubicRowsAvx2(const float* first, int64_t stride, const float* wx, const float* wy,
                            int32_t n, float* out) {
    const __m256 w0 = _mm256_set1_ps(wx[0]);
    const __m256 w1 = _mm256_set1_ps(wx[1]);
    const __m256 w2 = _mm256_set1_ps(wx[2]);
    const __m256 w3 = _mm256_set1_ps(wx[3]);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (int32_t r = 0; r < 4; ++r) {
            // A row of weight 0 is not even read: with wy of 0, 1, 0, 0 only the second row is
            // touched.
            if (wy[r] == 0.0f) {
                continue;
            }
            const float* row = first + r * stride + i;
            // Taps run forward from i, so each row read needs n + 3 samples.
            const __m256 h = _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w0, _mm256_loadu_ps(row)),
                                            _mm256_mul_ps(w1, _mm256_loadu_ps(row + 1))),
                              _mm256_mul_ps(w2, _mm256_loadu_ps(row + 2))),
                _mm256_mul_ps(w3, _mm256_loadu_ps(row + 3)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(wy[r]), h));
        }
        _mm256_storeu_ps(out + i, sum);
    }
    cubicRows(first, stride, wx, wy, i, n, out);
}

// Eight samples at a time with mixFieldsAround's operations in its order
// (no fused multiply-add); the edge samples, whose neighbours are repeated,
// and the rest past the last whole eight the scalar way.
ZEB_AVX2 void mixFieldsAroundAvx2(const FieldsAroundRows& rows, int32_t width, float* out,
                                  float* weight, float* share) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 threshold = _mm256_set1_ps(kMotionThreshold);
    const __m256 band = _mm256_set1_ps(kMotionBand);
    const __m256 distrust = _mm256_set1_ps(kTimeDistrust);
    const __m256 noise = _mm256_set1_ps(kPredictionNoise);
    if (width < 3) {
        mixFieldsAround(rows, width, 0, width, out, weight, share);
        return;
    }
    mixFieldsAround(rows, width, 0, 1, out, weight, share);
    int32_t x = 1;
    // The means read one sample past the group, hence width - 1. At width 720 the groups cover 1
    // to 712, leaving 713 to 719.
    for (; x + 8 <= width - 1; x += 8) {
        const __m256 across = meanOfThree(rows.across, x);
        const __m256 kept = _mm256_max_ps(
            _mm256_max_ps(meanOfThree(rows.kept[0], x), meanOfThree(rows.kept[1], x)),
            _mm256_max_ps(meanOfThree(rows.kept[2], x), meanOfThree(rows.kept[3], x)));
        const __m256 motion = _mm256_max_ps(across, kept);
        // Motion of 2 levels or less gives weight 0, 5 gives 0.5, and 8 or more gives 1.
        __m256 w = _mm256_div_ps(_mm256_sub_ps(motion, threshold), band);
        w = _mm256_min_ps(_mm256_max_ps(w, zero), one);
        _mm256_storeu_ps(weight + x, w);
        const __m256 time = _mm256_mul_ps(
            half, _mm256_add_ps(meanOfThree(rows.time[0], x), meanOfThree(rows.time[1], x)));
        const __m256 space = _mm256_mul_ps(
            half, _mm256_add_ps(meanOfThree(rows.space[0], x), meanOfThree(rows.space[1], x)));
        // Half the difference between the fields before and after is a floor for time's error, so
        // a good match on the kept lines alone does not win trust.
        const __m256 timeError = _mm256_mul_ps(
            distrust, _mm256_add_ps(_mm256_max_ps(time, _mm256_mul_ps(half, across)), noise));
        const __m256 spaceError = _mm256_add_ps(space, noise);
        const __m256 spaceSquare = _mm256_mul_ps(spaceError, spaceError);
        // Space error 5 and time error 1, with across at most 2, give 6 and 3 * 2 = 6, so a share
        // of 0.5. With no error at all the share is 1 / (1 + 9) = 0.1; the noise term keeps the
        // divisor above zero.
        const __m256 timeShare = _mm256_div_ps(
            spaceSquare, _mm256_add_ps(spaceSquare, _mm256_mul_ps(timeError, timeError)));
        const __m256 spatial = _mm256_loadu_ps(rows.spatial + x);
        // Holds the full rebuilt value even where the weight is 0; blending with the woven line is
        // left to the caller.
        _mm256_storeu_ps(
            out + x,
            _mm256_add_ps(
                spatial,
                _mm256_mul_ps(timeShare, _mm256_sub_ps(_mm256_loadu_ps(rows.timed + x), spatial))));
        _mm256_storeu_ps(share + x, timeShare);
    }
    mixFieldsAround(rows, width, x, width, out, weight, share);
}
#endif

}  // namespace zeb
