#include "reconstruct/idct_accurate.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace zeb {
namespace {

// Four double lanes. The generic build runs them as pairs of SSE2 (or plain)
// operations, the AVX2 build as one instruction; either way every lane sees
// the same multiplications and additions in the same order, so both give the
// same bits.
typedef double Lanes __attribute__((vector_size(32)));
typedef double LooseLanes __attribute__((vector_size(32), aligned(8)));

#define ZEB_ALWAYS_INLINE inline __attribute__((always_inline))

// Basis columns with the inverse weighting folded in: table[u][s] is the
// value at sample s of frequency u, a(u) cos((2s + 1) u pi / 16) / (sqrt 2
// w(u)), with a(0) = 1 / sqrt 2. The product of a vertical and a horizontal
// entry is then a(v) a(h) / (4 W(v, h)) per unit of weighted coefficient for
// every coefficient but the DC, whose weight is half of w(0) w(0) / 2: it
// is doubled before the transform.
struct Bases {
    alignas(32) double eight[8][8];      // 8-point, both passes of 8-8, horizontal of 2-4-8
    alignas(32) double fieldPair[8][8];  // vertical of 2-4-8: rows 0..3 sum, 4..7 difference field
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
            b.eight[u][s] = eightPointEntry(u, s);
        }
    }
    // Pixel row 2n + p of a 2-4-8 block: sum field row n plus (p = 0) or
    // minus (p = 1) difference field row n.
    for (int u = 0; u < 4; ++u) {
        for (int n = 0; n < 4; ++n) {
            const double e = fourPointEntry(u, n);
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

// out[8y + x]: the vertical pass column by column (a coefficient column is
// contiguous in column order; zero coefficients and empty columns are
// skipped, which changes no sum), then the horizontal pass row by row.
ZEB_ALWAYS_INLINE void transformBody(const int32_t* columns, int32_t mode, double* out) {
    const Bases& b = bases();
    const double(*vertical)[8] = mode == 0 ? b.eight : b.fieldPair;
    alignas(32) double t[8][8];  // t[h][y]
    int32_t used[8];
    int32_t count = 0;
    for (int h = 0; h < 8; ++h) {
        const int32_t* c = columns + 8 * h;
        Lanes low = {0, 0, 0, 0};
        Lanes high = {0, 0, 0, 0};
        bool any = false;
        for (int v = 0; v < 8; ++v) {
            if (c[v] == 0) {
                continue;
            }
            any = true;
            const double k = (h == 0 && v == 0) ? 2.0 * c[0] : static_cast<double>(c[v]);
            low += k * *reinterpret_cast<const LooseLanes*>(vertical[v]);
            high += k * *reinterpret_cast<const LooseLanes*>(vertical[v] + 4);
        }
        if (any) {
            *reinterpret_cast<LooseLanes*>(t[count]) = low;
            *reinterpret_cast<LooseLanes*>(t[count] + 4) = high;
            used[count++] = h;
        }
    }
    for (int y = 0; y < 8; ++y) {
        Lanes low = {0, 0, 0, 0};
        Lanes high = {0, 0, 0, 0};
        for (int i = 0; i < count; ++i) {
            const double s = t[i][y];
            low += s * *reinterpret_cast<const LooseLanes*>(b.eight[used[i]]);
            high += s * *reinterpret_cast<const LooseLanes*>(b.eight[used[i]] + 4);
        }
        *reinterpret_cast<LooseLanes*>(out + 8 * y) = low;
        *reinterpret_cast<LooseLanes*>(out + 8 * y + 4) = high;
    }
}

ZEB_ALWAYS_INLINE void transformToFloat(const int32_t* columns, int32_t mode, float* out,
                                        ptrdiff_t stride, float bias) {
    alignas(32) double values[64];
    transformBody(columns, mode, values);
    const double offset = bias;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            out[y * stride + x] = static_cast<float>(values[8 * y + x] + offset);
        }
    }
}

void transformGeneric(const int32_t* columns, int32_t mode, float* out, ptrdiff_t stride,
                      float bias) {
    transformToFloat(columns, mode, out, stride, bias);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void transformAvx2(const int32_t* columns, int32_t mode, float* out,
                                                   ptrdiff_t stride, float bias) {
    transformToFloat(columns, mode, out, stride, bias);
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

void inverseDctAccurate(const int32_t* columns, int32_t mode, float* out, ptrdiff_t stride,
                        float bias, VectorLevel level) {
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

void inverseDctAccurateDouble(const int32_t* columns, int32_t mode, double* out) {
    if (columns == nullptr || out == nullptr) {
        return;
    }
    transformBody(columns, mode, out);
}

}  // namespace zeb
