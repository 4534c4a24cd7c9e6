#include "output/high_temporal_avx2.h"

#include "output/high_temporal.h"

#if defined(ZEB_AVX2)
#include <immintrin.h>
#endif

namespace zeb {

#if defined(ZEB_AVX2)
// Eight samples at a time with weighRow's operations in its order (no fused
// multiply-add); the rest of the row, past the last whole eight, the scalar
// way.
ZEB_AVX2 int64_t weighLumaRowAvx2(const float* up, const float* mid, const float* down,
                                  const float* moved, const float* weights, int32_t across,
                                  int32_t width, float scale, float* sum, float* total) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 scales = _mm256_set1_ps(scale);
    const __m256 none = _mm256_set1_ps(kTemporalNoAgreement);
    const __m256 span = _mm256_set1_ps(kTemporalAgreementSpan);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    int64_t count = 0;
    int32_t x = 0;
    // The blocks before the last, whose 16 samples are whole.
    for (int32_t bx = 0; bx + 1 < across && x + 16 <= width; ++bx) {
        const __m256 blockWeight = _mm256_set1_ps(weights[bx]);
        for (int32_t half = 0; half < 2; ++half, x += 8) {
            const __m256 three =
                _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(up + x), _mm256_loadu_ps(mid + x)),
                              _mm256_loadu_ps(down + x));
            const __m256 t = _mm256_mul_ps(_mm256_andnot_ps(sign, three), scales);
            __m256 agree = _mm256_mul_ps(_mm256_sub_ps(none, t), span);
            agree = _mm256_min_ps(_mm256_max_ps(agree, zero), one);
            const __m256 w = _mm256_mul_ps(blockWeight, agree);
            _mm256_storeu_ps(sum + x, _mm256_add_ps(_mm256_loadu_ps(sum + x),
                                                    _mm256_mul_ps(w, _mm256_loadu_ps(moved + x))));
            _mm256_storeu_ps(total + x, _mm256_add_ps(_mm256_loadu_ps(total + x), w));
            const int mask = _mm256_movemask_ps(_mm256_cmp_ps(w, zero, _CMP_GT_OQ));
            count += __builtin_popcount(static_cast<unsigned>(mask));
        }
    }
    // The last block takes the rest of the row.
    const int32_t done = x / 16;
    if (done < across) {
        count += weighRow(up + x, mid + x, down + x, moved + x, weights + done, across - done, 16,
                          width - x, scale, sum + x, total + x);
    }
    return count;
}
#endif

}  // namespace zeb
