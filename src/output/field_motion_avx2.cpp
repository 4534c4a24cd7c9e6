/*
 * Scores one 16 x 8 block against a neighbour's field displaced by a half-sample vector, as a mean
 * absolute difference and, on request, a mean signed one.
 */
#include "output/field_motion_avx2.h"

#if defined(ZEB_AVX2)
#include <immintrin.h>
#endif

namespace zeb {

#if defined(ZEB_AVX2)
// The scalar kernel's arithmetic in the same order: each of the 16 columns
// summed in a lane of its own over the rows, the lanes then added left to
// right, with no fused multiply-add, so the sums are the scalar ones.
ZEB_AVX2 float blockDifferenceAvx2(const Field& current, const Field& neighbour, int32_t x,
                                   int32_t y, MotionVector v, float* bias) {
    // The shift rounds down and the low bit keeps the half, so negative vectors work too: hx = -3
    // gives -2 whole samples plus 0.5.
    const int32_t x0 = x + (v.hx >> 1);
    const int32_t y0 = y + (v.hy >> 1);
    const __m256 wx = _mm256_set1_ps((v.hx & 1) != 0 ? 0.5f : 0.0f);
    const __m256 wy = _mm256_set1_ps((v.hy & 1) != 0 ? 0.5f : 0.0f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 lanes[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    __m256 signedLanes[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int32_t r = 0; r < kMotionBlockHeight; ++r) {
        const float* own = current.samples + (y + r) * current.stride + x;
        const float* top = neighbour.samples + (y0 + r) * neighbour.stride + x0;
        // The row below and the column to the right are loaded even at weight 0, so 17 x 9 samples
        // from (x0, y0) must be readable.
        const float* bottom = top + neighbour.stride;
        for (int32_t half = 0; half < 2; ++half) {
            const int32_t c = 8 * half;
            const __m256 t0 = _mm256_loadu_ps(top + c);
            const __m256 t1 = _mm256_loadu_ps(top + c + 1);
            const __m256 b0 = _mm256_loadu_ps(bottom + c);
            const __m256 b1 = _mm256_loadu_ps(bottom + c + 1);
            // With both weights 0.5, samples 10, 20 over 30, 40 give 15 and 35, then 25.
            const __m256 upper = _mm256_add_ps(t0, _mm256_mul_ps(wx, _mm256_sub_ps(t1, t0)));
            const __m256 lower = _mm256_add_ps(b0, _mm256_mul_ps(wx, _mm256_sub_ps(b1, b0)));
            const __m256 moved =
                _mm256_add_ps(upper, _mm256_mul_ps(wy, _mm256_sub_ps(lower, upper)));
            const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(own + c), moved);
            // Clearing the sign bit gives the absolute value.
            lanes[half] = _mm256_add_ps(lanes[half], _mm256_andnot_ps(sign, d));
            signedLanes[half] = _mm256_add_ps(signedLanes[half], d);
        }
    }
    // The aligned stores need addresses that are multiples of 32.
    alignas(32) float sums[16];
    alignas(32) float signedSums[16];
    _mm256_store_ps(sums, lanes[0]);
    _mm256_store_ps(sums + 8, lanes[1]);
    _mm256_store_ps(signedSums, signedLanes[0]);
    _mm256_store_ps(signedSums + 8, signedLanes[1]);
    float sum = 0;
    float signedSum = 0;
    for (int32_t c = 0; c < 16; ++c) {
        sum += sums[c];
        signedSum += signedSums[c];
    }
    constexpr float kSamples = static_cast<float>(kMotionBlockWidth * kMotionBlockHeight);
    // Equal numbers of +2 and -2 give a bias of 0 but a result of 2.
    if (bias != nullptr) {
        *bias = signedSum / kSamples;
    }
    return sum / kSamples;
}
#endif

}  // namespace zeb
