// The siting measure with 256-bit registers. The scalar form puts each
// candidate's chroma planes whole onto the luma grid and then walks the
// frame once per candidate and plane; this one walks the frame once, line by
// line, keeping of each candidate's chroma on the luma grid only the lines
// the correlations still read (three, and sixteen of their steps down the
// fields), and finds the luma edges of a line once for all of them.
//
// Every sum is the scalar form's: a chroma sample on the luma grid is
// summed tap by tap in the scalar order (eight samples of one phase side by
// side, with the weights and taps that phase's columns share; the columns
// near the ends, whose taps are cut back, one by one); a correlation keeps
// one lane per lag, each adding its terms edge by edge in the scalar order,
// with the same cubic weights multiplied and added (never fused) as the
// scalar form does.
#include "base/cpu.h"
#include "output/high_output.h"
#include "output/siting_measure.h"

#if defined(ZEB_AVX2)

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

namespace zeb {
namespace {

constexpr int32_t kColumns = kSitingColumns;
// Floats of every work line: the columns and slack for the vector reads
// past the last one (whose lanes are never kept).
constexpr int32_t kLine = kColumns + 16;
constexpr int32_t kGridLines = 3;   // luma-grid lines y - 2 .. y
constexpr int32_t kStepLines = 16;  // steps down the fields, y - 6 .. y + 6 of a measured line
constexpr int32_t kSlots = kSitingCandidates * 2;

struct Work {
    SitingColumnTaps columns[kSitingCandidates];
    float grid[kSlots][kGridLines][kLine];
    float steps[kSlots][kStepLines][kLine];
    float chromaLine[kLine];  // 625 lines: a chroma line interpolated down
    float gradients[kLine];
    float lumaSteps[kLine];
    int32_t alongPlaces[kColumns];
    float alongWeights[kColumns];
    int32_t downPlaces[kColumns];
    float downWeights[kColumns];
};

ZEB_AVX2_INLINE __m256 absolute(__m256 v) {
    return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
}

// Columns factor * m + p of phase p's eight samples (m = 0 .. 7) into
// `out` in column order: two phases (625 lines) or four (525).
ZEB_AVX2_INLINE void interleavePhases(const __m256 (&phases)[kSitingPhases], int32_t factor,
                                      float* out) {
    if (factor == 2) {
        const __m256 low = _mm256_unpacklo_ps(phases[0], phases[1]);
        const __m256 high = _mm256_unpackhi_ps(phases[0], phases[1]);
        _mm256_storeu_ps(out, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(low, high, 0x31));
        return;
    }
    const __m256 t0 = _mm256_unpacklo_ps(phases[0], phases[1]);
    const __m256 t1 = _mm256_unpackhi_ps(phases[0], phases[1]);
    const __m256 t2 = _mm256_unpacklo_ps(phases[2], phases[3]);
    const __m256 t3 = _mm256_unpackhi_ps(phases[2], phases[3]);
    // Each half of u holds the four phases of one sample: m and m + 4.
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(u0, u1, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
}

// Line y of a chroma plane on the luma grid, as chromaOnLumaGrid makes it.
ZEB_AVX2 void gridLine(const FloatPlane& plane, DvSystem system, ChromaSiting siting, bool cr,
                       int32_t y, const SitingColumnTaps& columns, TapMemo& memo, float* line,
                       float* out) {
    const float* source = plane.row(y);
    if (system == kSystem625) {
        const int32_t rowStep = sitedByField(siting) ? 2 : 1;
        const HighTaps taps = chromaLineTaps(system, siting, cr, y, &memo);
        int32_t k = 0;
        for (; k + 8 <= plane.width; k += 8) {
            __m256 sum = _mm256_setzero_ps();
            for (int32_t t = 0; t < taps.count; ++t) {
                const float* row = plane.row(taps.first + t * rowStep);
                sum = _mm256_add_ps(
                    sum, _mm256_mul_ps(_mm256_set1_ps(taps.weights[t]), _mm256_loadu_ps(row + k)));
            }
            _mm256_storeu_ps(line + k, sum);
        }
        for (; k < plane.width; ++k) {
            float sum = 0.0f;
            for (int32_t t = 0; t < taps.count; ++t) {
                sum += taps.weights[t] * plane.row(taps.first + t * rowStep)[k];
            }
            line[k] = sum;
        }
        source = line;
    }
    // Eight chroma samples on of each phase side by side, then put in
    // column order; columns off their phase's pattern one by one.
    const int32_t factor = columns.factor;
    const int32_t block = 8 * factor;
    for (int32_t b = 0; b * block < kColumns; ++b) {
        const int32_t x0 = b * block;
        if (b < kColumns / 16 && columns.regular[b]) {
            __m256 phases[kSitingPhases];
            const int32_t m0 = x0 / factor;
            for (int32_t p = 0; p < factor; ++p) {
                const float* from = source + m0 + columns.first[p];
                __m256 sum = _mm256_setzero_ps();
                for (int32_t t = 0; t < columns.count[p]; ++t) {
                    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(columns.weight[p][t]),
                                                           _mm256_loadu_ps(from + t)));
                }
                phases[p] = sum;
            }
            interleavePhases(phases, factor, out + x0);
            continue;
        }
        for (int32_t x = x0; x < x0 + block && x < kColumns; ++x) {
            const HighTaps& taps = columns.columns[x];
            float sum = 0.0f;
            for (int32_t t = 0; t < taps.count; ++t) {
                sum += taps.weights[t] * source[taps.first + t];
            }
            out[x] = sum;
        }
    }
}

// |b - a| of two work lines, the first `count` columns (a multiple of 8).
ZEB_AVX2 void stepsBetween(const float* a, const float* b, float* out, int32_t count) {
    for (int32_t x = 0; x < count; x += 8) {
        _mm256_storeu_ps(out + x,
                         absolute(_mm256_sub_ps(_mm256_loadu_ps(b + x), _mm256_loadu_ps(a + x))));
    }
}

// The correlation along a line: the gradients `values` (sample x of the
// correlated part at values[x]) at every lag of every edge place. Lane w of
// vector q holds lag 4 w + q: whole sample w - 3 and the fraction q / 4.
ZEB_AVX2 void correlateAlong(const int32_t* places, const float* weights, int32_t used,
                             const float* values, double* sums) {
    if (used == 0) {
        return;
    }
    __m256 w[4][4];
    for (int32_t q = 0; q < 4; ++q) {
        int32_t whole = 0;
        float cubic[4];
        sitingCubicWeights(kSitingCentreLag + q, 1.0, &whole, cubic);
        for (int32_t j = 0; j < 4; ++j) {
            w[q][j] = _mm256_set1_ps(cubic[j]);
        }
    }
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                     _mm256_setzero_ps()};
    for (int32_t i = 0; i < used; ++i) {
        const float* v = values + places[i];
        const __m256 weight = _mm256_set1_ps(weights[i]);
        const __m256 a = _mm256_loadu_ps(v - 4);
        const __m256 b = _mm256_loadu_ps(v - 3);
        const __m256 c = _mm256_loadu_ps(v - 2);
        const __m256 d = _mm256_loadu_ps(v - 1);
#pragma GCC unroll 4
        for (int32_t q = 0; q < 4; ++q) {
            __m256 sum = _mm256_add_ps(_mm256_mul_ps(w[q][0], a), _mm256_mul_ps(w[q][1], b));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(w[q][2], c));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(w[q][3], d));
            acc[q] = _mm256_add_ps(acc[q], _mm256_mul_ps(weight, sum));
        }
    }
    alignas(32) float lanes[4][8];
    for (int32_t q = 0; q < 4; ++q) {
        _mm256_store_ps(lanes[q], acc[q]);
    }
    for (int32_t l = 0; l < kSitingLags; ++l) {
        sums[l] += lanes[l % 4][l / 4];
    }
}

// The correlation down the fields at one measured line: `rows[r]` is the
// line of steps 2 (r - 3) lines from it. Lane m of vector g holds lag
// 8 g + m; its four samples are picked from the seven lines' values of a
// column.
struct DownLags {
    __m256i pick[4][4];
    __m256 weight[4][4];
};

ZEB_AVX2 DownLags downLags() {
    DownLags lags;
    for (int32_t g = 0; g < 4; ++g) {
        alignas(32) int32_t pick[4][8] = {};
        alignas(32) float weight[4][8] = {};
        for (int32_t m = 0; m < 8; ++m) {
            const int32_t l = 8 * g + m;
            if (l >= kSitingLags) {
                continue;
            }
            int32_t whole = 0;
            float cubic[4];
            sitingCubicWeights(l, 0.5, &whole, cubic);
            for (int32_t j = 0; j < 4; ++j) {
                pick[j][m] = whole + 2 + j;
                weight[j][m] = cubic[j];
            }
        }
        for (int32_t j = 0; j < 4; ++j) {
            lags.pick[g][j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick[j]));
            lags.weight[g][j] = _mm256_load_ps(weight[j]);
        }
    }
    return lags;
}

ZEB_AVX2 void correlateDown(const DownLags& lags, const int32_t* places, const float* weights,
                            int32_t used, const float* const (&rows)[7], double* sums) {
    if (used == 0) {
        return;
    }
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                     _mm256_setzero_ps()};
    for (int32_t i = 0; i < used; ++i) {
        const int32_t x = places[i];
        const __m256 column = _mm256_setr_ps(rows[0][x], rows[1][x], rows[2][x], rows[3][x],
                                             rows[4][x], rows[5][x], rows[6][x], 0.0f);
        const __m256 weight = _mm256_set1_ps(weights[i]);
#pragma GCC unroll 4
        for (int32_t g = 0; g < 4; ++g) {
            const __m256 a = _mm256_permutevar8x32_ps(column, lags.pick[g][0]);
            const __m256 b = _mm256_permutevar8x32_ps(column, lags.pick[g][1]);
            const __m256 c = _mm256_permutevar8x32_ps(column, lags.pick[g][2]);
            const __m256 d = _mm256_permutevar8x32_ps(column, lags.pick[g][3]);
            __m256 sum = _mm256_add_ps(_mm256_mul_ps(lags.weight[g][0], a),
                                       _mm256_mul_ps(lags.weight[g][1], b));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(lags.weight[g][2], c));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(lags.weight[g][3], d));
            acc[g] = _mm256_add_ps(acc[g], _mm256_mul_ps(weight, sum));
        }
    }
    alignas(32) float lanes[4][8];
    for (int32_t g = 0; g < 4; ++g) {
        _mm256_store_ps(lanes[g], acc[g]);
    }
    for (int32_t l = 0; l < kSitingLags; ++l) {
        sums[l] += lanes[l / 8][l % 8];
    }
}

// Appends the columns of `mask` (bit i: column x0 + i) below `end`, less
// `first`, with their weights from `values`, in column order.
ZEB_AVX2_INLINE int32_t keepEdges(uint32_t mask, int32_t x0, int32_t first, int32_t end,
                                  __m256 values, int32_t* places, float* kept, int32_t used) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, values);
    while (mask != 0) {
        const int32_t i = __builtin_ctz(mask);
        mask &= mask - 1;
        if (x0 + i < end) {
            places[used] = x0 + i - first;
            kept[used] = lanes[i];
            ++used;
        }
    }
    return used;
}

ZEB_AVX2_INLINE __m256 edgeOf(__m256 step, __m256 before, __m256 after) {
    const __m256 edge = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(step, _mm256_set1_ps(kSitingLumaEdge), _CMP_GE_OQ),
                      _mm256_cmp_ps(step, before, _CMP_GT_OQ)),
        _mm256_cmp_ps(step, after, _CMP_GE_OQ));
    return edge;
}

// The luma edges along a line (sitingEdgeWeights') within the correlated
// columns kSitingMargin .. kColumns - kSitingMargin - 1, as places from the
// first of them; `steps` takes the line's steps.
ZEB_AVX2 int32_t alongEdges(const float* luma, float* steps, int32_t* places, float* kept) {
    int32_t x = 0;
    for (; x + 8 < kColumns; x += 8) {
        _mm256_storeu_ps(steps + x, absolute(_mm256_sub_ps(_mm256_loadu_ps(luma + x + 1),
                                                           _mm256_loadu_ps(luma + x))));
    }
    for (; x + 1 < kColumns; ++x) {
        steps[x] = std::fabs(luma[x + 1] - luma[x]);
    }
    steps[kColumns - 1] = 0.0f;
    int32_t used = 0;
    const int32_t end = kColumns - kSitingMargin;
    for (int32_t x0 = kSitingMargin; x0 < end; x0 += 8) {
        const __m256 step = _mm256_loadu_ps(steps + x0);
        const __m256 edge =
            edgeOf(step, _mm256_loadu_ps(steps + x0 - 1), _mm256_loadu_ps(steps + x0 + 1));
        used = keepEdges(static_cast<uint32_t>(_mm256_movemask_ps(edge)), x0, kSitingMargin, end,
                         step, places, kept, used);
    }
    return used;
}

// The luma edges down the fields at line y (sitingDownEdge's), every column.
ZEB_AVX2 int32_t downEdges(const FloatPlane& luma, int32_t y, int32_t* places, float* kept) {
    const float* rows[4] = {luma.row(y - 2), luma.row(y), luma.row(y + 2), luma.row(y + 4)};
    int32_t used = 0;
    for (int32_t x0 = 0; x0 < kColumns; x0 += 8) {
        const __m256 a = _mm256_loadu_ps(rows[0] + x0);
        const __m256 b = _mm256_loadu_ps(rows[1] + x0);
        const __m256 c = _mm256_loadu_ps(rows[2] + x0);
        const __m256 d = _mm256_loadu_ps(rows[3] + x0);
        const __m256 step = absolute(_mm256_sub_ps(c, b));
        const __m256 edge =
            edgeOf(step, absolute(_mm256_sub_ps(b, a)), absolute(_mm256_sub_ps(d, c)));
        used = keepEdges(static_cast<uint32_t>(_mm256_movemask_ps(edge)), x0, 0, kColumns, step,
                         places, kept, used);
    }
    return used;
}

}  // namespace

ZEB_AVX2 ConvStatus correlateSitingsAvx2(Heap& heap, const HighPlanes& planes, int32_t height,
                                         SitingEvidence& evidence) {
    const DvSystem system = planes.system;
    const bool pal = system == kSystem625;
    ConvStatus status = StatusOk;
    auto* work = static_cast<Work*>(allocBlock(heap, static_cast<int32_t>(sizeof(Work)), &status));
    if (work == nullptr) {
        return status;
    }
    // The slack past the columns is read and never kept; zeroed all the same.
    std::memset(static_cast<void*>(work), 0, sizeof(Work));
    bool measured[kSitingCandidates] = {};
    for (int32_t c = 0; c < kSitingCandidates; ++c) {
        measured[c] = sitingCandidateOf(system, c);
        if (measured[c]) {
            makeSitingColumnTaps(system, static_cast<ChromaSiting>(c), planes.cb.width,
                                 work->columns[c]);
        }
    }
    TapMemo memo[kSlots];
    const DownLags lags = downLags();
    const FloatPlane* chroma[2] = {&planes.cb, &planes.cr};
    const FloatPlane& luma = planes.luma;
    // A line of down-field steps is measured once the lines 6 below it are
    // in: when grid line y is made, steps line y - 2 is, and line y - 8
    // measured; the measured lines are those of the scalar form.
    constexpr int32_t kDownFirst = 2 * kSitingMargin;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t alongUsed =
            alongEdges(luma.row(y), work->lumaSteps, work->alongPlaces, work->alongWeights);
        const int32_t measuredLine = y - 8;
        const bool downNow =
            pal && measuredLine >= kDownFirst && measuredLine + kDownFirst < height;
        const int32_t downUsed =
            downNow ? downEdges(luma, measuredLine, work->downPlaces, work->downWeights) : 0;
        for (int32_t c = 0; c < kSitingCandidates; ++c) {
            if (!measured[c]) {
                continue;
            }
            const auto siting = static_cast<ChromaSiting>(c);
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t slot = 2 * c + k;
                float* grid = work->grid[slot][y % kGridLines];
                gridLine(*chroma[k], system, siting, k == 1, y, work->columns[c], memo[slot],
                         work->chromaLine, grid);
                stepsBetween(grid, grid + 1, work->gradients, kColumns);
                work->gradients[kColumns - 1] = 0.0f;
                correlateAlong(work->alongPlaces, work->alongWeights, alongUsed,
                               work->gradients + kSitingMargin,
                               evidence.correlation[c][0][2 * k + (y & 1)]);
                if (!pal) {
                    continue;
                }
                if (y >= 2) {
                    stepsBetween(work->grid[slot][(y - 2) % kGridLines], grid,
                                 work->steps[slot][(y - 2) % kStepLines], kColumns);
                }
                if (downNow) {
                    const float* rows[7];
                    for (int32_t r = 0; r < 7; ++r) {
                        rows[r] = work->steps[slot][(measuredLine + 2 * (r - 3)) % kStepLines];
                    }
                    correlateDown(lags, work->downPlaces, work->downWeights, downUsed, rows,
                                  evidence.correlation[c][1][2 * k + (measuredLine & 1)]);
                }
            }
        }
    }
    freeBlock(heap, work);
    return StatusOk;
}

}  // namespace zeb

#endif
