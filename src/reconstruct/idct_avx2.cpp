// The fixed-point inverse DCT with eight 32-bit lanes: the horizontal pass
// transforms the eight coefficient rows at once (one lane per row), the
// vertical pass the eight pixel columns at once (one lane per column), with an
// 8x8 transpose between them. Lanes wrap modulo 2^32 exactly as the words of
// inverseDctScalar do, vpmulld gives the low 32 bits of each product
// and arithmetic shifts give the floor, so every intermediate equals its
// scalar counterpart bit for bit, whatever the input.
#include "reconstruct/idct_avx2.h"

#include "base/cpu.h"
#include "reconstruct/idct.h"
#include "reconstruct/idct_factors.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

namespace zeb {
namespace {

using Lanes = __m256i;

ZEB_AVX2 inline Lanes add(Lanes a, Lanes b) {
    return _mm256_add_epi32(a, b);
}
ZEB_AVX2 inline Lanes sub(Lanes a, Lanes b) {
    return _mm256_sub_epi32(a, b);
}
// a x k modulo 2^32, shifted right with the sign.
ZEB_AVX2 inline Lanes mulShr(Lanes a, int32_t k, int shift) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(k)), shift);
}
// Bits 16..31 of a x k modulo 2^32, as a signed 16-bit value.
ZEB_AVX2 inline Lanes mulHi(Lanes a, int32_t k) {
    return mulShr(a, k, 16);
}
// The low 16 bits, as a signed value.
ZEB_AVX2 inline Lanes wrap16(Lanes a) {
    return _mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16);
}

// The eight-point core on prescaled inputs p[0..7], in place.
ZEB_AVX2 inline void eightPoint(Lanes p[8]) {
    const Lanes t0 = add(p[0], p[4]);
    const Lanes t1 = sub(p[0], p[4]);
    const Lanes s = mulHi(add(p[2], p[6]), kCosPi4);
    const Lanes d = sub(p[2], p[6]);
    const Lanes e0 = add(t0, s);
    const Lanes e1 = add(t1, sub(d, s));
    const Lanes e2 = sub(t1, sub(d, s));
    const Lanes e3 = sub(t0, s);
    const Lanes u = mulShr(add(p[1], p[7]), kSqrt2Cos3Pi8, 15);
    const Lanes q = sub(sub(p[1], p[7]), u);
    const Lanes w = mulShr(add(p[3], p[5]), kSqrt2CosPi8, 15);
    const Lanes z = sub(sub(p[3], w), p[5]);
    const Lanes m = mulHi(add(w, u), kCosPi4);
    const Lanes n = mulHi(add(z, q), kCosPi4);
    const Lanes g = sub(sub(u, w), n);
    const Lanes k = sub(sub(q, z), m);
    p[0] = add(e0, m);
    p[1] = add(e1, n);
    p[2] = add(e2, g);
    p[3] = add(e3, k);
    p[4] = sub(e3, k);
    p[5] = sub(e2, g);
    p[6] = sub(e1, n);
    p[7] = sub(e0, m);
}

// The four-point core of one field: r[0..3] from q0..q3.
ZEB_AVX2 inline void fourPoint(Lanes q0, Lanes q1, Lanes q2, Lanes q3, Lanes r[4]) {
    const Lanes q1s = wrap16(add(q1, q1));
    const Lanes q2s = mulHi(q2, kEightSevenths);
    const Lanes t0 = add(q0, q2s);
    const Lanes t1 = sub(q0, q2s);
    const Lanes s = mulHi(add(q1s, q3), kCosPi4);
    const Lanes d = sub(q1s, q3);
    r[0] = add(t0, s);
    r[1] = add(t1, sub(d, s));
    r[2] = sub(t1, sub(d, s));
    r[3] = sub(t0, s);
}

// Rows become columns.
ZEB_AVX2 inline void transpose(Lanes r[8]) {
    const Lanes t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const Lanes t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const Lanes t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const Lanes t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const Lanes t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    const Lanes t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const Lanes t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    const Lanes t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const Lanes u0 = _mm256_unpacklo_epi64(t0, t2);
    const Lanes u1 = _mm256_unpackhi_epi64(t0, t2);
    const Lanes u2 = _mm256_unpacklo_epi64(t1, t3);
    const Lanes u3 = _mm256_unpackhi_epi64(t1, t3);
    const Lanes u4 = _mm256_unpacklo_epi64(t4, t6);
    const Lanes u5 = _mm256_unpackhi_epi64(t4, t6);
    const Lanes u6 = _mm256_unpacklo_epi64(t5, t7);
    const Lanes u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// floor(a / 128) limited to -128..127 for the 64 pixels, row y from o[y]:
// the two saturating packs clamp exactly, the permutation undoes their
// interleaving of the 128-bit halves.
ZEB_AVX2 inline void storePixels(const Lanes o[8], int8_t* pixels) {
    Lanes s[8];
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        s[y] = _mm256_srai_epi32(o[y], 7);
    }
    const Lanes order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const Lanes top =
        _mm256_packs_epi16(_mm256_packs_epi32(s[0], s[1]), _mm256_packs_epi32(s[2], s[3]));
    const Lanes bottom =
        _mm256_packs_epi16(_mm256_packs_epi32(s[4], s[5]), _mm256_packs_epi32(s[6], s[7]));
    _mm256_storeu_si256(reinterpret_cast<Lanes*>(pixels), _mm256_permutevar8x32_epi32(top, order));
    _mm256_storeu_si256(reinterpret_cast<Lanes*>(pixels + 32),
                        _mm256_permutevar8x32_epi32(bottom, order));
}

// The whole transform from x[h] = C[0..7][h] (one lane per coefficient row).
// kDcShortcut: a block whose only coefficient is C[0][0] takes the short
// way to the one value it transforms into (every butterfly passes the DC
// through and adds zeros); without it such a block goes through the
// butterflies to the same pixels.
template <bool kDcShortcut>
ZEB_AVX2 __attribute__((always_inline)) inline void transform(Lanes x[8], int32_t mode,
                                                              int8_t* pixels) {
    if (kDcShortcut) {
        Lanes ac = _mm256_and_si256(x[0], _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1));
#pragma GCC unroll 8
        for (int h = 1; h < 8; ++h) {
            ac = _mm256_or_si256(ac, x[h]);
        }
        if (_mm256_testz_si256(ac, ac) != 0) {
            std::memset(pixels, static_cast<uint8_t>(dcOnlyPixel(_mm256_cvtsi256_si32(x[0]))), 64);
            return;
        }
    }

    // Horizontal pass: prescale, eight-point core, 16-bit intermediates.
    Lanes p[8];
    p[0] = _mm256_sllv_epi32(x[0], _mm256_setr_epi32(6, 5, 5, 5, 5, 5, 5, 5));
    p[1] = mulShr(x[1], kCosPi8, 9);
    p[2] = _mm256_slli_epi32(x[2], 6);
    p[3] = mulShr(x[3], kCosPi4, 10);
    p[4] = mulShr(x[4], kEightSevenths, 11);
    p[5] = _mm256_slli_epi32(x[5], 5);
    p[6] = _mm256_slli_epi32(x[6], 5);
    p[7] = _mm256_slli_epi32(x[7], 5);
    eightPoint(p);
    transpose(p);  // p[v] now holds R[v][0..7], one lane per pixel column
    Lanes r[8];
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        r[v] = wrap16(p[v]);
    }

    Lanes o[8];
    if (mode == 0) {
        o[0] = r[0];
        o[1] = mulShr(r[1], kCosPi8, 14);
        o[2] = wrap16(add(r[2], r[2]));
        o[3] = mulShr(r[3], kCosPi4, 15);
        o[4] = mulHi(r[4], kEightSevenths);
        o[5] = r[5];
        o[6] = r[6];
        o[7] = r[7];
        eightPoint(o);
    } else {
        Lanes sum[4];
        Lanes difference[4];
        fourPoint(r[0], r[1], r[2], r[3], sum);
        fourPoint(r[4], r[5], r[6], r[7], difference);
#pragma GCC unroll 8
        for (int n = 0; n < 4; ++n) {
            o[2 * n] = add(sum[n], difference[n]);
            o[2 * n + 1] = sub(sum[n], difference[n]);
        }
    }
    storePixels(o, pixels);
}

}  // namespace

ZEB_AVX2 void inverseDctColumnsAvx2(const int32_t* columns, int32_t mode, int8_t* pixels) {
    Lanes x[8];
#pragma GCC unroll 8
    for (int h = 0; h < 8; ++h) {
        x[h] = _mm256_loadu_si256(reinterpret_cast<const Lanes*>(columns + 8 * h));
    }
    transform<true>(x, mode, pixels);
}

ZEB_AVX2 void inverseDctColumnsAvx2Coded(const int32_t* columns, int32_t mode, int8_t* pixels) {
    Lanes x[8];
#pragma GCC unroll 8
    for (int h = 0; h < 8; ++h) {
        x[h] = _mm256_loadu_si256(reinterpret_cast<const Lanes*>(columns + 8 * h));
    }
    transform<false>(x, mode, pixels);
}

ZEB_AVX2 void inverseDctRasterAvx2(const int32_t* raster, int32_t mode, int8_t* pixels) {
    Lanes x[8];
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        x[v] = _mm256_loadu_si256(reinterpret_cast<const Lanes*>(raster + 8 * v));
    }
    transpose(x);
    transform<true>(x, mode, pixels);
}

}  // namespace zeb

#else

namespace zeb {

// Never called where the processor is not x86 (inverseDct checks first).
void inverseDctColumnsAvx2(const int32_t*, int32_t, int8_t*) {}
void inverseDctColumnsAvx2Coded(const int32_t*, int32_t, int8_t*) {}
void inverseDctRasterAvx2(const int32_t*, int32_t, int8_t*) {}

}  // namespace zeb

#endif
