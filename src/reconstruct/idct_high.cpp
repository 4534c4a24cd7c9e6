#include "reconstruct/idct_high.h"

#include <cmath>
#include <numbers>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zeb {
namespace {

#define ZEB_ALWAYS_INLINE inline __attribute__((always_inline))

// Eight float lanes: rows of a block's pixels or of its basis functions.
typedef float Lanes __attribute__((vector_size(32)));
typedef float LooseLanes __attribute__((vector_size(32), aligned(4)));
typedef int32_t IntLanes __attribute__((vector_size(32)));
typedef int32_t LooseIntLanes __attribute__((vector_size(32), aligned(4)));

// Basis rows with the inverse weighting folded in: eight[u][s] is the value
// at sample s of frequency u, a(u) cos((2s + 1) u pi / 16) / (sqrt 2 w(u)),
// with a(0) = 1 / sqrt 2, computed in double and rounded once to float. The
// product of a vertical and a horizontal entry is then a(v) a(h) / (4 W(v,
// h)) per unit of weighted coefficient for every coefficient but the DC,
// whose weight is half of w(0) w(0) / 2: it is doubled before the transform.
struct Bases {
    alignas(32) float eight[8][8];      // 8-point, both passes of 8-8, horizontal of 2-4-8
    alignas(32) float fieldPair[8][8];  // vertical of 2-4-8: rows 0..3 sum, 4..7 difference field
};

double eightPointEntry(int u, int s) {
    if (u == 0) {
        return 0.5;  // exactly: a(0) / sqrt 2
    }
    return std::cos((2 * s + 1) * u * std::numbers::pi / 16) / (std::numbers::sqrt2 * dvWeight(u));
}

// Frequency u of a four-point field transform at field row n, weighted as
// frequency 2u of the eight-point one.
double fourPointEntry(int u, int n) {
    if (u == 0) {
        return 0.5;
    }
    return std::cos((2 * n + 1) * u * std::numbers::pi / 8) /
           (std::numbers::sqrt2 * dvWeight(2 * u));
}

Bases makeBases() {
    Bases b{};
    for (int u = 0; u < 8; ++u) {
        for (int s = 0; s < 8; ++s) {
            b.eight[u][s] = static_cast<float>(eightPointEntry(u, s));
        }
    }
    // Pixel row 2n + p of a 2-4-8 block: sum field row n plus (p = 0) or
    // minus (p = 1) difference field row n.
    for (int u = 0; u < 4; ++u) {
        for (int n = 0; n < 4; ++n) {
            const auto e = static_cast<float>(fourPointEntry(u, n));
            b.fieldPair[u][2 * n] = e;
            b.fieldPair[u][2 * n + 1] = e;
            b.fieldPair[u + 4][2 * n] = e;
            b.fieldPair[u + 4][2 * n + 1] = -e;
        }
    }
    return b;
}

const Bases& bases() {
    static const Bases table = makeBases();
    return table;
}

// The vertical pass gives each coefficient column that holds anything its
// eight pixel rows (lanes over y); the horizontal pass gives each pixel row
// (lanes over x) as the sum over those columns. Every product and sum is a
// float operation in a fixed order, multiplication and addition apart
// (never fused), so the generic build (SSE2 pairs or plain floats) and the
// AVX2 one give the same bits. Bit h of `filled` is set for each
// coefficient column h that holds anything: an empty column adds nothing to
// any pixel.
ZEB_ALWAYS_INLINE void transformToFloat(const int32_t* columns, int32_t mode, float* out,
                                        ptrdiff_t stride, float bias, uint32_t filled) {
    const Bases& b = bases();
    const float(*vertical)[8] = mode == 0 ? b.eight : b.fieldPair;
    alignas(32) float t[8][8];  // t[i][y]: used column i's vertical pass
    int32_t used[8];
    int32_t count = 0;
    while (filled != 0) {
        const int h = __builtin_ctz(filled);
        filled &= filled - 1;
        const IntLanes c = *reinterpret_cast<const LooseIntLanes*>(columns + 8 * h);
        alignas(32) float k[8];
        *reinterpret_cast<Lanes*>(k) = __builtin_convertvector(c, Lanes);
        if (h == 0) {
            k[0] *= 2.0f;  // the DC's weight is half that of the formula
        }
        Lanes sum = k[0] * *reinterpret_cast<const Lanes*>(vertical[0]);
#pragma GCC unroll 8
        for (int v = 1; v < 8; ++v) {
            sum += k[v] * *reinterpret_cast<const Lanes*>(vertical[v]);
        }
        *reinterpret_cast<Lanes*>(t[count]) = sum;
        used[count++] = h;
    }
    const Lanes offset = {bias, bias, bias, bias, bias, bias, bias, bias};
    if (count == 0) {
        for (int y = 0; y < 8; ++y) {
            *reinterpret_cast<LooseLanes*>(out + y * stride) = offset;
        }
        return;
    }
    // Row y's sum over the used columns in their order, all eight rows side
    // by side; the first column's products start the sums (0 + x is x).
    Lanes rows[8];
    const Lanes first = *reinterpret_cast<const Lanes*>(b.eight[used[0]]);
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        rows[y] = t[0][y] * first;
    }
    for (int i = 1; i < count; ++i) {
        const Lanes basisRow = *reinterpret_cast<const Lanes*>(b.eight[used[i]]);
#pragma GCC unroll 8
        for (int y = 0; y < 8; ++y) {
            rows[y] += t[i][y] * basisRow;
        }
    }
    for (int y = 0; y < 8; ++y) {
        *reinterpret_cast<LooseLanes*>(out + y * stride) = rows[y] + offset;
    }
}

void transformGeneric(const int32_t* columns, int32_t mode, float* out, ptrdiff_t stride,
                      float bias) {
    uint32_t filled = 0;
    for (int h = 0; h < 8; ++h) {
        int32_t any = 0;
        for (int v = 0; v < 8; ++v) {
            any |= columns[8 * h + v];
        }
        filled |= any != 0 ? 1u << h : 0u;
    }
    transformToFloat(columns, mode, out, stride, bias, filled);
}

#if defined(__x86_64__) || defined(__i386__)
// The filled columns found by one test of each column's eight coefficients.
__attribute__((target("avx2"))) void transformAvx2(const int32_t* columns, int32_t mode, float* out,
                                                   ptrdiff_t stride, float bias) {
    uint32_t filled = 0;
    for (int h = 0; h < 8; ++h) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + 8 * h));
        filled |= _mm256_testz_si256(c, c) == 0 ? 1u << h : 0u;
    }
    transformToFloat(columns, mode, out, stride, bias, filled);
}
#endif

}  // namespace

double dvWeight(int32_t frequency) {
    const auto cs = [](int m) { return std::cos(m * std::numbers::pi / 16); };
    switch (frequency) {
        case 0:
            return 1.0;
        case 1:
            return cs(4) / (4.0 * cs(7) * cs(2));
        case 2:
            return cs(4) / (2.0 * cs(6));
        case 3:
            return 1.0 / (2.0 * cs(5));
        case 4:
            return 7.0 / 8.0;
        case 5:
            return cs(4) / cs(3);
        case 6:
            return cs(4) / cs(2);
        case 7:
            return cs(4) / cs(1);
        default:
            return 1.0;
    }
}

void inverseDctHigh(const int32_t* columns, int32_t mode, float* out, ptrdiff_t stride, float bias,
                    VectorLevel level) {
    if (columns == nullptr || out == nullptr) {
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    if (usableVectorLevel(level) == VectorLevel::Avx2) {
        transformAvx2(columns, mode, out, stride, bias);
        return;
    }
#else
    (void)level;
#endif
    transformGeneric(columns, mode, out, stride, bias);
}

}  // namespace zeb
