#include "output/high_deinterlace_avx2.h"

#if defined(ZEB_AVX2)
#include <immintrin.h>
#endif

namespace zeb {

#if defined(ZEB_AVX2)
namespace {

// The mean of row[x - 1], row[x], row[x + 1] for eight x, summed in
// mixFieldsAround's order.
ZEB_AVX2_INLINE __m256 meanOfThree(const float* row, int32_t x) {
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(row + x - 1), _mm256_loadu_ps(row + x)),
                      _mm256_loadu_ps(row + x + 1));
    return _mm256_div_ps(sum, _mm256_set1_ps(3.0f));
}

}  // namespace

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
    for (; x + 8 <= width - 1; x += 8) {
        const __m256 across = meanOfThree(rows.across, x);
        const __m256 kept = _mm256_max_ps(
            _mm256_max_ps(meanOfThree(rows.kept[0], x), meanOfThree(rows.kept[1], x)),
            _mm256_max_ps(meanOfThree(rows.kept[2], x), meanOfThree(rows.kept[3], x)));
        const __m256 motion = _mm256_max_ps(across, kept);
        __m256 w = _mm256_div_ps(_mm256_sub_ps(motion, threshold), band);
        w = _mm256_min_ps(_mm256_max_ps(w, zero), one);
        _mm256_storeu_ps(weight + x, w);
        const __m256 time = _mm256_mul_ps(
            half, _mm256_add_ps(meanOfThree(rows.time[0], x), meanOfThree(rows.time[1], x)));
        const __m256 space = _mm256_mul_ps(
            half, _mm256_add_ps(meanOfThree(rows.space[0], x), meanOfThree(rows.space[1], x)));
        const __m256 timeError = _mm256_mul_ps(
            distrust, _mm256_add_ps(_mm256_max_ps(time, _mm256_mul_ps(half, across)), noise));
        const __m256 spaceError = _mm256_add_ps(space, noise);
        const __m256 spaceSquare = _mm256_mul_ps(spaceError, spaceError);
        const __m256 timeShare = _mm256_div_ps(
            spaceSquare, _mm256_add_ps(spaceSquare, _mm256_mul_ps(timeError, timeError)));
        const __m256 spatial = _mm256_loadu_ps(rows.spatial + x);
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
