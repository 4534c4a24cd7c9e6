// The band resampler's vector path, SSE2: a band of 8 rows is laid out by
// column, so that one output pixel's five taps and weights are applied to
// the 8 rows at once (one 16-bit lane per row, pmaddwd summing two taps into
// 32 bits exactly), and the colour conversion runs on the same lanes. Every
// product and sum is the integer the scalar resampler computes; only the
// order in which the lanes hold them differs.
#include "output/resampler.h"

#include "base/cpu.h"
#include "output/colour_matrix.h"
#include "output/resampler_avx2.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zeb {

namespace {

constexpr int32_t kRows = 8;
constexpr int32_t kTaps = 5;

bool planesHold(const PlaneSet& planes, int32_t firstRow, int32_t planeHeight, int32_t width) {
    for (const RowPlane* plane : {planes.luma, planes.cb, planes.cr}) {
        if (plane == nullptr || plane->rowTable == nullptr || width > plane->rowBytes) {
            return false;
        }
        const int64_t bottom = static_cast<int64_t>(planeHeight) - 1 - firstRow;
        if (bottom >= plane->rowCount || bottom - (kRows - 1) < 0) {
            return false;
        }
    }
    return true;
}

#if defined(__SSE2__)

// Rows bottom..bottom-7 of one plane, columns 0..width-1, into work[8x + k]
// (k the band row); `flip` is 0x80 to turn signed chroma into chroma + 128.
void transposeRows(const RowPlane& plane, int32_t bottom, int32_t width, uint8_t flip,
                   uint8_t* work) {
    const uint8_t* rows[kRows];
#pragma GCC unroll 8
    for (int32_t k = 0; k < kRows; ++k) {
        rows[k] = plane.rowTable[bottom - k];
    }
    const __m128i bias = _mm_set1_epi8(static_cast<char>(flip));
    for (int32_t x = 0; x < width; x += 16) {
        __m128i r[kRows];
#pragma GCC unroll 8
        for (int32_t k = 0; k < kRows; ++k) {
            r[k] =
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x)), bias);
        }
        // Three rounds of interleaving turn 8 rows of 16 bytes into 16
        // columns of 8 bytes.
        const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]);
        const __m128i a1 = _mm_unpackhi_epi8(r[0], r[1]);
        const __m128i a2 = _mm_unpacklo_epi8(r[2], r[3]);
        const __m128i a3 = _mm_unpackhi_epi8(r[2], r[3]);
        const __m128i a4 = _mm_unpacklo_epi8(r[4], r[5]);
        const __m128i a5 = _mm_unpackhi_epi8(r[4], r[5]);
        const __m128i a6 = _mm_unpacklo_epi8(r[6], r[7]);
        const __m128i a7 = _mm_unpackhi_epi8(r[6], r[7]);
        const __m128i b0 = _mm_unpacklo_epi16(a0, a2);
        const __m128i b1 = _mm_unpackhi_epi16(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi16(a1, a3);
        const __m128i b3 = _mm_unpackhi_epi16(a1, a3);
        const __m128i b4 = _mm_unpacklo_epi16(a4, a6);
        const __m128i b5 = _mm_unpackhi_epi16(a4, a6);
        const __m128i b6 = _mm_unpacklo_epi16(a5, a7);
        const __m128i b7 = _mm_unpackhi_epi16(a5, a7);
        __m128i* out = reinterpret_cast<__m128i*>(work + 8 * x);
        _mm_storeu_si128(out + 0, _mm_unpacklo_epi32(b0, b4));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(b0, b4));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi32(b1, b5));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(b1, b5));
        _mm_storeu_si128(out + 4, _mm_unpacklo_epi32(b2, b6));
        _mm_storeu_si128(out + 5, _mm_unpackhi_epi32(b2, b6));
        _mm_storeu_si128(out + 6, _mm_unpacklo_epi32(b3, b7));
        _mm_storeu_si128(out + 7, _mm_unpackhi_epi32(b3, b7));
    }
}

inline __m128i loadColumn(const uint8_t* plane, uint16_t offset) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + offset));
}

// sum over t of w_t x column_t for the 8 rows, shifted down by 8 and clamped
// to 0..255: one 16-bit lane per row.
inline __m128i filterColumn(const uint8_t* plane, const uint16_t* columns, __m128i w01, __m128i w23,
                            __m128i w4) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i t01 =
        _mm_unpacklo_epi8(loadColumn(plane, columns[0]), loadColumn(plane, columns[1]));
    const __m128i t23 =
        _mm_unpacklo_epi8(loadColumn(plane, columns[2]), loadColumn(plane, columns[3]));
    const __m128i t4 = loadColumn(plane, columns[4]);
    const __m128i t44 = _mm_unpacklo_epi8(t4, t4);  // the second of each pair weighs 0
    __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(t01, zero), w01);
    __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(t01, zero), w01);
    low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi8(t23, zero), w23));
    high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi8(t23, zero), w23));
    low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi8(t44, zero), w4));
    high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi8(t44, zero), w4));
    // Saturating to 16 bits first leaves the clamp to 0..255 unchanged.
    const __m128i sums = _mm_packs_epi32(_mm_srai_epi32(low, 8), _mm_srai_epi32(high, 8));
    return _mm_min_epi16(_mm_max_epi16(sums, zero), _mm_set1_epi16(255));
}

// (a x p + b x q) >> 16 for the 8 lanes of (a, b) pairs: floor division of
// an exact 32-bit sum, saturated back to 16 bits (the results are small).
inline __m128i mulAddHigh(__m128i a, __m128i b, __m128i pq) {
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pq);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pq);
    return _mm_packs_epi32(_mm_srai_epi32(low, 16), _mm_srai_epi32(high, 16));
}

inline __m128i pair(int16_t p, int16_t q) {
    return _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(q)) << 16) | static_cast<uint16_t>(p)));
}

#endif  // __SSE2__

}  // namespace

ConvStatus prepareColumnTaps(ResamplerCache& cache, Heap& heap, float ratio, int32_t outputWidth,
                             int32_t sourceWidth, ColumnTaps* taps) {
    if (taps == nullptr) {
        return StatusFailed;
    }
    taps->width = 0;
    // The calls resampleBand makes for every band, in its order.
    const int32_t stepFixed = static_cast<int32_t>(static_cast<double>(ratio) * 256.0);
    const int32_t* weights = nullptr;
    ConvStatus status = buildTapWeights(cache, heap, ratio, outputWidth, &weights);
    if (status != StatusOk) {
        return status;
    }
    const int32_t* offsets = nullptr;
    status = buildTapOffsets(cache, heap, outputWidth, sourceWidth, 3, stepFixed, &offsets);
    if (status != StatusOk) {
        return status;
    }
#if defined(__SSE2__)
    if (outputWidth <= 0 || outputWidth > kMaxColumnTapsWidth || sourceWidth <= 0 ||
        8 * sourceWidth > 0xFFFF) {
        return StatusOk;
    }
    for (int32_t j = 0; j < outputWidth; ++j) {
        for (int32_t t = 0; t < kTaps; ++t) {
            const int32_t offset = offsets[kTaps * j + t];
            const int32_t weight = weights[kTaps * j + t];
            if (offset < 0 || offset % 3 != 0 || offset / 3 >= sourceWidth || weight < -32768 ||
                weight > 32767) {
                return StatusOk;  // not for the vector path
            }
            taps->columns[j][t] = static_cast<uint16_t>(8 * (offset / 3));
        }
        const auto half = [&](int32_t t) {
            return static_cast<uint32_t>(static_cast<uint16_t>(weights[kTaps * j + t]));
        };
        taps->weightPairs[j][0] = static_cast<int32_t>(half(0) | (half(1) << 16));
        taps->weightPairs[j][1] = static_cast<int32_t>(half(2) | (half(3) << 16));
        taps->weightPairs[j][2] = static_cast<int32_t>(half(4));
    }
    taps->width = outputWidth;
#endif
    return StatusOk;
}

bool resamplePlanesBand(const PlaneSet& planes, int32_t firstRow, int32_t planeHeight,
                        int32_t sourceWidth, const ColumnTaps& taps, uint8_t* work, uint8_t* output,
                        int32_t outputStride, BandLanes lanes) {
#if defined(__SSE2__)
    const int32_t width = taps.width;
    if (width <= 0 || work == nullptr || output == nullptr || sourceWidth <= 0 ||
        sourceWidth % 16 != 0 || outputStride < 3 * width ||
        !planesHold(planes, firstRow, planeHeight, sourceWidth)) {
        return false;
    }
    const int32_t bottom = planeHeight - 1 - firstRow;
    uint8_t* luma = work;
    uint8_t* cb = work + 8 * sourceWidth;
    uint8_t* cr = work + 16 * sourceWidth;
    transposeRows(*planes.luma, bottom, sourceWidth, 0x00, luma);
    transposeRows(*planes.cb, bottom, sourceWidth, 0x80, cb);
    transposeRows(*planes.cr, bottom, sourceWidth, 0x80, cr);

    const __m128i zero = _mm_setzero_si128();
    const __m128i black = _mm_set1_epi16(static_cast<int16_t>(kYccToRgb.black));
    const __m128i half = _mm_set1_epi16(128);
    // (Y - 16) x luma + (Cr - 128) x crToRed and the like, with each factor
    // split into a 16-bit part and a multiple of 65536 (colour_matrix.h):
    // floor(sum / 65536) is the 16-bit parts' sum shifted down plus the
    // multiples' lane sums.
    const __m128i redFactors = pair(kSplitLuma.low, kSplitCrToRed.low);
    const __m128i blueFactors = pair(kSplitLuma.low, kSplitCbToBlue.low);
    const __m128i greenFactors = pair(kSplitLuma.low, kSplitCrToGreen.low);
    const __m128i greenCb = pair(kSplitCbToGreen.low, 0);
    int32_t j = 0;
    if (lanes == BandLanes::Widest && processorVectorLevel() == VectorLevel::Avx2) {
        j = resampleColumnPairsAvx2(work, sourceWidth, taps, 0, output, outputStride);
    }
    for (; j < width; ++j) {
        const uint16_t* columns = taps.columns[j];
        const __m128i w01 = _mm_set1_epi32(taps.weightPairs[j][0]);
        const __m128i w23 = _mm_set1_epi32(taps.weightPairs[j][1]);
        const __m128i w4 = _mm_set1_epi32(taps.weightPairs[j][2]);
        const __m128i y = _mm_sub_epi16(filterColumn(luma, columns, w01, w23, w4), black);
        const __m128i u = _mm_sub_epi16(filterColumn(cb, columns, w01, w23, w4), half);
        const __m128i v = _mm_sub_epi16(filterColumn(cr, columns, w01, w23, w4), half);

        const __m128i red =
            _mm_add_epi16(mulAddHigh(y, v, redFactors), _mm_add_epi16(y, _mm_add_epi16(v, v)));
        const __m128i blue =
            _mm_add_epi16(mulAddHigh(y, u, blueFactors), _mm_add_epi16(y, _mm_add_epi16(u, u)));
        const __m128i greenLow =
            _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(y, v), greenFactors),
                          _mm_madd_epi16(_mm_unpacklo_epi16(u, u), greenCb));
        const __m128i greenHigh =
            _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(y, v), greenFactors),
                          _mm_madd_epi16(_mm_unpackhi_epi16(u, u), greenCb));
        const __m128i green = _mm_add_epi16(
            _mm_packs_epi32(_mm_srai_epi32(greenLow, 16), _mm_srai_epi32(greenHigh, 16)),
            _mm_sub_epi16(y, v));

        // Clamped to bytes, then B, G, R, 0 per row as one 32-bit word; the
        // fourth byte lands on the next pixel, written after this one.
        const __m128i blueGreen = _mm_packus_epi16(blue, green);
        const __m128i bgr = _mm_unpacklo_epi8(blueGreen, _mm_unpackhi_epi64(blueGreen, blueGreen));
        const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(red, red), zero);
        __m128i rows03 = _mm_unpacklo_epi16(bgr, r0);
        __m128i rows47 = _mm_unpackhi_epi16(bgr, r0);
        uint8_t* pixel = output + 3 * j;
        uint32_t words[kRows];
        for (int32_t k = 0; k < 4; ++k) {
            words[k] = static_cast<uint32_t>(_mm_cvtsi128_si32(rows03));
            words[k + 4] = static_cast<uint32_t>(_mm_cvtsi128_si32(rows47));
            rows03 = _mm_srli_si128(rows03, 4);
            rows47 = _mm_srli_si128(rows47, 4);
        }
        if (j + 1 < width) {
            for (int32_t k = 0; k < kRows; ++k) {
                std::memcpy(pixel + k * outputStride, &words[k], 4);
            }
        } else {
            // The row's last pixel: exactly its three bytes.
            for (int32_t k = 0; k < kRows; ++k) {
                std::memcpy(pixel + k * outputStride, &words[k], 3);
            }
        }
    }
    return true;
#else
    (void)planes;
    (void)firstRow;
    (void)planeHeight;
    (void)sourceWidth;
    (void)taps;
    (void)work;
    (void)output;
    (void)outputStride;
    (void)lanes;
    return false;
#endif
}

}  // namespace zeb
