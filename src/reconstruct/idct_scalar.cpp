// The fixed-point inverse DCT of DV one row and one column at a time: the
// live transform where the processor has no AVX2 (or a lower vector level is
// asked for), and the twin that the AVX2 transform is compared with bit for
// bit.
#include <algorithm>

#include "reconstruct/idct.h"
#include "reconstruct/idct_factors.h"

namespace zeb {
namespace {

// A signed 32-bit intermediate of the transform, carried in an unsigned word
// so that sums, differences and constant products wrap modulo 2^32 instead
// of overflowing: the transform's results are those of 32-bit words that
// wrap, and the vector transform's lanes wrap the same way. Damaged blocks
// do reach this: a coefficient beyond about 724 at horizontal frequency 2
// already leaves 16 bits. The value is read as signed only where its sign
// matters: the shifts, the 16-bit narrowings and the final clamp.
using Word = uint32_t;

constexpr Word word(int32_t v) {
    return static_cast<Word>(v);
}
constexpr int32_t value(Word w) {
    return static_cast<int32_t>(w);
}

// a x k modulo 2^32, shifted right by `shift` with the sign (floor).
constexpr Word mulShr(Word a, int32_t k, int shift) {
    return word(value(a * word(k)) >> shift);
}

// Bits 16..31 of a x k modulo 2^32, as a signed 16-bit value.
constexpr Word mulHi(Word a, int32_t k) {
    return word(static_cast<int16_t>((a * word(k)) >> 16));
}

// The low 16 bits, as a signed value.
constexpr Word wrap16(Word a) {
    return word(static_cast<int16_t>(a));
}

// The eight-point inverse transform of prescaled inputs p (frequency order).
void eightPoint(const Word p[8], Word o[8]) {
    // Even half: frequencies 0, 4, 2, 6.
    const Word t0 = p[0] + p[4];
    const Word t1 = p[0] - p[4];
    const Word s = mulHi(p[2] + p[6], kCosPi4);
    const Word d = p[2] - p[6];
    const Word e0 = t0 + s;
    const Word e1 = t1 + (d - s);
    const Word e2 = t1 - (d - s);
    const Word e3 = t0 - s;
    // Odd half: frequencies 1, 7, 3, 5.
    const Word u = mulShr(p[1] + p[7], kSqrt2Cos3Pi8, 15);
    const Word q = (p[1] - p[7]) - u;
    const Word w = mulShr(p[3] + p[5], kSqrt2CosPi8, 15);
    const Word z = p[3] - w - p[5];
    const Word m = mulHi(w + u, kCosPi4);
    const Word n = mulHi(z + q, kCosPi4);
    const Word g = u - w - n;
    const Word k = q - z - m;
    o[0] = e0 + m;
    o[1] = e1 + n;
    o[2] = e2 + g;
    o[3] = e3 + k;
    o[4] = e3 - k;
    o[5] = e2 - g;
    o[6] = e1 - n;
    o[7] = e0 - m;
}

// The four-point transform of one field (the even half of eightPoint, with
// the prescaling of frequencies 1 and 2 folded in).
void fourPoint(Word q0, Word q1, Word q2, Word q3, Word r[4]) {
    const Word q1s = wrap16(q1 * 2u);
    const Word q2s = mulHi(q2, kEightSevenths);
    const Word t0 = q0 + q2s;
    const Word t1 = q0 - q2s;
    const Word s = mulHi(q1s + q3, kCosPi4);
    const Word d = q1s - q3;
    r[0] = t0 + s;
    r[1] = t1 + (d - s);
    r[2] = t1 - (d - s);
    r[3] = t0 - s;
}

// Final scaling: floor(a / 128), limited to the signed pixel range.
int8_t pixelOut(Word a) {
    return static_cast<int8_t>(std::clamp(value(a) >> 7, -128, 127));
}

// Rows of raster coefficients to the 16-bit intermediate R[v][x].
void horizontalPass(const int32_t* raster, int16_t* rows) {
    for (int v = 0; v < 8; ++v) {
        const int32_t* c = raster + 8 * v;
        // Only the block's DC is scaled by 64; every other row's first
        // coefficient, the difference field's DC included, by 32.
        const Word p[8] = {
            word(c[0]) * (v == 0 ? 64u : 32u),
            mulShr(word(c[1]), kCosPi8, 9),
            word(c[2]) * 64u,
            mulShr(word(c[3]), kCosPi4, 10),
            mulShr(word(c[4]), kEightSevenths, 11),
            word(c[5]) * 32u,
            word(c[6]) * 32u,
            word(c[7]) * 32u,
        };
        Word o[8];
        eightPoint(p, o);
        for (int x = 0; x < 8; ++x) {
            rows[8 * v + x] = static_cast<int16_t>(o[x]);
        }
    }
}

void verticalPass88(const int16_t* rows, int8_t* pixels) {
    for (int x = 0; x < 8; ++x) {
        const auto r = [&](int v) { return word(rows[8 * v + x]); };
        const Word p[8] = {
            r(0),
            mulShr(r(1), kCosPi8, 14),
            wrap16(r(2) * 2u),
            mulShr(r(3), kCosPi4, 15),
            mulHi(r(4), kEightSevenths),
            r(5),
            r(6),
            r(7),
        };
        Word o[8];
        eightPoint(p, o);
        for (int y = 0; y < 8; ++y) {
            pixels[8 * y + x] = pixelOut(o[y]);
        }
    }
}

// Rows 0..3 of R are the sum field, rows 4..7 the difference field; even
// pixel rows are sum plus difference, odd rows sum minus difference.
void verticalPass248(const int16_t* rows, int8_t* pixels) {
    for (int x = 0; x < 8; ++x) {
        const auto r = [&](int v) { return word(rows[8 * v + x]); };
        Word sum[4];
        Word difference[4];
        fourPoint(r(0), r(1), r(2), r(3), sum);
        fourPoint(r(4), r(5), r(6), r(7), difference);
        for (int n = 0; n < 4; ++n) {
            pixels[8 * (2 * n) + x] = pixelOut(sum[n] + difference[n]);
            pixels[8 * (2 * n + 1) + x] = pixelOut(sum[n] - difference[n]);
        }
    }
}

}  // namespace

void inverseDctScalar(const int32_t* raster, int32_t mode, int8_t* pixels) {
    if (raster == nullptr || pixels == nullptr) {
        return;
    }
    int16_t rows[64];
    horizontalPass(raster, rows);
    if (mode == 0) {
        verticalPass88(rows, pixels);
    } else {
        verticalPass248(rows, pixels);
    }
}

}  // namespace zeb
