// The band resampler's vector path with 256-bit registers: the lanes of
// resampler_planes.cpp's SSE2 kernel, for output pixel j in the low half and
// j + 1 in the high half. Every instruction below works within its half, so
// each half computes exactly what the SSE2 kernel computes for its pixel.
#include "output/resampler_avx2.h"

#include "base/cpu.h"
#include "output/colour_matrix.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace zeb {
namespace {

// The offset is already in bytes, 8 per source column, so it is added unscaled: column 5 sits at
// offset 40. The 8 bytes loaded are that column's 8 band rows, and the upper half of the register
// is zero.
ZEB_AVX2_INLINE __m128i loadColumn(const uint8_t* plane, uint16_t offset) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + offset));
}

// Two taps of two pixels: in each half, the 8 rows of tap a and tap b
// interleaved.
ZEB_AVX2_INLINE __m256i tapPair(const uint8_t* plane, const uint16_t* low, const uint16_t* high,
                                int a, int b) {
    const __m128i first = _mm_unpacklo_epi8(loadColumn(plane, low[a]), loadColumn(plane, low[b]));
    const __m128i second =
        _mm_unpacklo_epi8(loadColumn(plane, high[a]), loadColumn(plane, high[b]));
    // The cast leaves the upper 128 bits undefined; the insert then fills them with pixel j + 1's
    // taps.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

// Weighted sum of the five taps for 8 rows of two pixels, one 16-bit lane per row, in 0..255. The
// unpacks split each half into rows 0-3 and 4-7, and the pack at the end, also working within
// halves, puts them back in row order.
ZEB_AVX2_INLINE __m256i filterColumns(const uint8_t* plane, const uint16_t* low,
                                      const uint16_t* high, __m256i w01, __m256i w23, __m256i w4) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i t01 = tapPair(plane, low, high, 0, 1);
    const __m256i t23 = tapPair(plane, low, high, 2, 3);
    const __m256i t44 = tapPair(plane, low, high, 4, 4);  // the second of each pair weighs 0
    __m256i rows03 = _mm256_madd_epi16(_mm256_unpacklo_epi8(t01, zero), w01);
    __m256i rows47 = _mm256_madd_epi16(_mm256_unpackhi_epi8(t01, zero), w01);
    rows03 = _mm256_add_epi32(rows03, _mm256_madd_epi16(_mm256_unpacklo_epi8(t23, zero), w23));
    rows47 = _mm256_add_epi32(rows47, _mm256_madd_epi16(_mm256_unpackhi_epi8(t23, zero), w23));
    rows03 = _mm256_add_epi32(rows03, _mm256_madd_epi16(_mm256_unpacklo_epi8(t44, zero), w4));
    rows47 = _mm256_add_epi32(rows47, _mm256_madd_epi16(_mm256_unpackhi_epi8(t44, zero), w4));
    // The arithmetic shift rounds down, so a sum of -300 becomes -2 and clamps to 0, while 70000
    // becomes 273 and clamps to 255. Saturating to 16 bits first cannot change either outcome.
    const __m256i sums =
        _mm256_packs_epi32(_mm256_srai_epi32(rows03, 8), _mm256_srai_epi32(rows47, 8));
    return _mm256_min_epi16(_mm256_max_epi16(sums, zero), _mm256_set1_epi16(255));
}

// (a x p + b x q) >> 16 in each lane, summed exactly in 32 bits and rounded down, so a sum of -1
// gives -1, not 0.
ZEB_AVX2_INLINE __m256i mulAddHigh(__m256i a, __m256i b, __m256i pq) {
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pq);
    const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pq);
    return _mm256_packs_epi32(_mm256_srai_epi32(low, 16), _mm256_srai_epi32(high, 16));
}

// p goes in the low 16 bits and q in the high, matching the order in which the unpacks interleave
// a and b. The cast of p to unsigned keeps a negative p from overwriting q: (-1, 2) gives
// 0x0002FFFF.
ZEB_AVX2_INLINE __m256i pair(int16_t p, int16_t q) {
    return _mm256_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(q)) << 16) | static_cast<uint16_t>(p)));
}

// t selects a pair of weights, not a tap. Entry j + 1 is read too, so it must lie below
// taps.width.
ZEB_AVX2_INLINE __m256i weights(const ColumnTaps& taps, int32_t j, int t) {
    return _mm256_inserti128_si256(_mm256_set1_epi32(taps.weightPairs[j][t]),
                                   _mm_set1_epi32(taps.weightPairs[j + 1][t]), 1);
}

ZEB_AVX2_INLINE void storeRow(uint8_t* at, __m128i twoPixels) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), twoPixels);
}

}  // namespace

ZEB_AVX2 int32_t resampleColumnPairsAvx2(const uint8_t* work, int32_t sourceWidth,
                                         const ColumnTaps& taps, int32_t first, uint8_t* output,
                                         int32_t outputStride) {
    const uint8_t* luma = work;
    // Each plane takes 8 x sourceWidth bytes: with 720 columns, Cb starts at byte 5760 and Cr at
    // 11520.
    const uint8_t* cb = work + 8 * sourceWidth;
    const uint8_t* cr = work + 16 * sourceWidth;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i black = _mm256_set1_epi16(static_cast<int16_t>(kYccToRgb.black));
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i redFactors = pair(kSplitLuma.low, kSplitCrToRed.low);
    const __m256i blueFactors = pair(kSplitLuma.low, kSplitCbToBlue.low);
    const __m256i greenFactors = pair(kSplitLuma.low, kSplitCrToGreen.low);
    const __m256i greenCb = pair(kSplitCbToGreen.low, 0);
    // Row k of pixel j next to row k of pixel j + 1, then B, G, R of each
    // without the fourth byte: 6 bytes of one output row per 64-bit half.
    const __m256i pairUp = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Shuffles each half separately; an index of -1 writes a zero byte.
    const __m256i squeeze =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, -1, -1, 8, 9, 10, 12, 13, 14, -1, -1, 0, 1, 2, 4, 5, 6,
                         -1, -1, 8, 9, 10, 12, 13, 14, -1, -1);
    int32_t j = first;
    // The strict bound keeps the spill inside the row: the store ends at byte 3j + 7, the second
    // byte of pixel j + 2. With width 720 from pixel 0, the last pair is 716 and 717, and 718 is
    // returned.
    for (; j + 2 < taps.width; j += 2) {
        const uint16_t* low = taps.columns[j];
        const uint16_t* high = taps.columns[j + 1];
        const __m256i w01 = weights(taps, j, 0);
        const __m256i w23 = weights(taps, j, 1);
        const __m256i w4 = weights(taps, j, 2);
        const __m256i y = _mm256_sub_epi16(filterColumns(luma, low, high, w01, w23, w4), black);
        const __m256i u = _mm256_sub_epi16(filterColumns(cb, low, high, w01, w23, w4), half);
        const __m256i v = _mm256_sub_epi16(filterColumns(cr, low, high, w01, w23, w4), half);

        // The additions supply the multiples of 65536 left out of the low factors: one y and two
        // v. Being whole after the shift, they do not disturb its rounding.
        const __m256i red = _mm256_add_epi16(mulAddHigh(y, v, redFactors),
                                             _mm256_add_epi16(y, _mm256_add_epi16(v, v)));
        const __m256i blue = _mm256_add_epi16(mulAddHigh(y, u, blueFactors),
                                              _mm256_add_epi16(y, _mm256_add_epi16(u, u)));
        // All three products are summed before the shift, since shifting them apart could lose a
        // carry: 40000 + 40000 gives 1, but 0 + 0 separately.
        const __m256i greenLow =
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(y, v), greenFactors),
                             _mm256_madd_epi16(_mm256_unpacklo_epi16(u, u), greenCb));
        const __m256i greenHigh =
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(y, v), greenFactors),
                             _mm256_madd_epi16(_mm256_unpackhi_epi16(u, u), greenCb));
        const __m256i green = _mm256_add_epi16(
            _mm256_packs_epi32(_mm256_srai_epi32(greenLow, 16), _mm256_srai_epi32(greenHigh, 16)),
            _mm256_sub_epi16(y, v));

        // Saturates to 0..255, leaving in each half 8 blue bytes followed by 8 green ones.
        const __m256i blueGreen = _mm256_packus_epi16(blue, green);
        const __m256i bgr =
            _mm256_unpacklo_epi8(blueGreen, _mm256_unpackhi_epi64(blueGreen, blueGreen));
        const __m256i r0 = _mm256_unpacklo_epi8(_mm256_packus_epi16(red, red), zero);
        // The unpack makes one B, G, R, 0 word per row, with pixel j's rows in the low half and
        // pixel j + 1's in the high. The permute has to cross the halves to bring the two words of
        // a row together.
        const __m256i rows03 = _mm256_shuffle_epi8(
            _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi16(bgr, r0), pairUp), squeeze);
        const __m256i rows47 = _mm256_shuffle_epi8(
            _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi16(bgr, r0), pairUp), squeeze);
        // Each 8-byte store covers pixels j and j + 1 of its row and 2 bytes
        // of pixel j + 2, written after them.
        uint8_t* pixel = output + 3 * j;
        // Each 128-bit part now holds two output rows, the even one in its low 8 bytes.
        const __m128i r01 = _mm256_castsi256_si128(rows03);
        const __m128i r23 = _mm256_extracti128_si256(rows03, 1);
        const __m128i r45 = _mm256_castsi256_si128(rows47);
        const __m128i r67 = _mm256_extracti128_si256(rows47, 1);
        storeRow(pixel, r01);
        storeRow(pixel + outputStride, _mm_unpackhi_epi64(r01, r01));
        storeRow(pixel + 2 * outputStride, r23);
        storeRow(pixel + 3 * outputStride, _mm_unpackhi_epi64(r23, r23));
        storeRow(pixel + 4 * outputStride, r45);
        storeRow(pixel + 5 * outputStride, _mm_unpackhi_epi64(r45, r45));
        storeRow(pixel + 6 * outputStride, r67);
        storeRow(pixel + 7 * outputStride, _mm_unpackhi_epi64(r67, r67));
    }
    // The caller's one-pixel loop carries on from here and overwrites the last spill.
    return j;
}

}  // namespace zeb

#else

namespace zeb {

// Makes no pixels: returning first unchanged leaves all of them to the caller.
int32_t resampleColumnPairsAvx2(const uint8_t*, int32_t, const ColumnTaps&, int32_t first, uint8_t*,
                                int32_t) {
    return first;
}

}  // namespace zeb

#endif
