#include "output/high_temporal_avx2.h"

#include <algorithm>

#include "output/high_temporal.h"

#if defined(ZEB_AVX2)
#include <immintrin.h>
#endif

namespace zeb {

#if defined(ZEB_AVX2)
// Eight samples at a time with weighRow's operations in its order (no fused
// multiply-add), each lane with its block's weight; the last block, and
// blocks of another width, the scalar way.
ZEB_AVX2 int64_t weighRowAvx2(const float* up, const float* mid, const float* down,
                              const float* moved, const float* weights, int32_t across,
                              int32_t blockWidth, int32_t width, float scale, float* sum,
                              float* total) {
    if (blockWidth != 16 && blockWidth != 8 && blockWidth != 4) {
        return weighRow(up, mid, down, moved, weights, across, blockWidth, width, scale, sum,
                        total);
    }
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 scales = _mm256_set1_ps(scale);
    const __m256 none = _mm256_set1_ps(kTemporalNoAgreement);
    const __m256 span = _mm256_set1_ps(kTemporalAgreementSpan);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    int64_t count = 0;
    // The blocks before the last, whole, up to a boundary of both blocks
    // and lanes.
    const int32_t step = blockWidth > 8 ? blockWidth : 8;
    int32_t whole = std::min(width, (across - 1) * blockWidth);
    whole -= whole % step;
    int32_t x = 0;
    for (; x + 8 <= whole; x += 8) {
        const __m256 blockWeight =
            blockWidth == 4
                ? _mm256_setr_m128(_mm_set1_ps(weights[x / 4]), _mm_set1_ps(weights[x / 4 + 1]))
                : _mm256_set1_ps(weights[x / blockWidth]);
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
    // The last block takes the rest of the row.
    const int32_t done = x / blockWidth;
    if (done < across) {
        count += weighRow(up + x, mid + x, down + x, moved + x, weights + done, across - done,
                          blockWidth, width - x, scale, sum + x, total + x);
    }
    return count;
}
#endif

}  // namespace zeb
