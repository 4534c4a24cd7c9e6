#include "output/high_temporal_avx2.h"

#include <algorithm>
#include <cstring>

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

// Eight samples at a time in moveRun's order, the rest the scalar way.
ZEB_AVX2 void moveRunAvx2(const float* upper, const float* lower, const float* own, int32_t count,
                          float wx, float wy, float* moved, float* difference) {
    const __m256 across = _mm256_set1_ps(wx);
    const __m256 down = _mm256_set1_ps(wy);
    int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256 u = _mm256_loadu_ps(upper + x);
        const __m256 l = _mm256_loadu_ps(lower + x);
        const __m256 a = _mm256_add_ps(
            u, _mm256_mul_ps(across, _mm256_sub_ps(_mm256_loadu_ps(upper + x + 1), u)));
        const __m256 b = _mm256_add_ps(
            l, _mm256_mul_ps(across, _mm256_sub_ps(_mm256_loadu_ps(lower + x + 1), l)));
        const __m256 m = _mm256_add_ps(a, _mm256_mul_ps(down, _mm256_sub_ps(b, a)));
        _mm256_storeu_ps(moved + x, m);
        _mm256_storeu_ps(difference + x, _mm256_sub_ps(_mm256_loadu_ps(own + x), m));
    }
    moveRun(upper + x, lower + x, own + x, count - x, wx, wy, moved + x, difference + x);
}

// The sums into a row of their own, then back: each sum reads the samples
// beside it as they were.
ZEB_AVX2 void sumThreeAcrossAvx2(float* row, int32_t width) {
    constexpr int32_t kWidest = 720;
    if (width < 3 || width > kWidest) {
        sumThreeAcross(row, width);
        return;
    }
    float sums[kWidest];
    sums[0] = row[0] + row[0] + row[1];
    int32_t x = 1;
    for (; x + 8 <= width - 1; x += 8) {
        _mm256_storeu_ps(sums + x, _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(row + x - 1),
                                                               _mm256_loadu_ps(row + x)),
                                                 _mm256_loadu_ps(row + x + 1)));
    }
    for (; x < width; ++x) {
        sums[x] = row[x - 1] + row[x] + row[x + 1 < width ? x + 1 : width - 1];
    }
    std::memcpy(row, sums, sizeof(float) * static_cast<size_t>(width));
}

ZEB_AVX2 void divideRowAvx2(const float* sum, const float* total, int32_t count, float* out) {
    int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        _mm256_storeu_ps(out + x,
                         _mm256_div_ps(_mm256_loadu_ps(sum + x), _mm256_loadu_ps(total + x)));
    }
    divideRow(sum + x, total + x, count - x, out + x);
}
#endif

}  // namespace zeb
