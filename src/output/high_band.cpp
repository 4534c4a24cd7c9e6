#include "output/high_band.h"

#include <cstring>

#include "base/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zeb {
namespace {

constexpr int32_t kBand = kHighBandRows;

// Eight float lanes, one per row of a band; built as SSE2 pairs or one AVX2
// register, lane for lane the same arithmetic.
typedef float Lanes __attribute__((vector_size(32)));
typedef float LooseLanes __attribute__((vector_size(32), aligned(4)));
typedef int32_t IntLanes __attribute__((vector_size(32)));
typedef int32_t LooseIntLanes __attribute__((vector_size(32), aligned(4)));

#define ZEB_ALWAYS_INLINE inline __attribute__((always_inline))

// The tap widths the kernels are built for: 1 (on the samples), 6 (Lanczos-3
// between samples) and 7 (widened a little for a narrowing); any other
// table runs at its own width.
constexpr int32_t paddedTapCount(int32_t count) {
    return count <= 1 ? 1 : count <= 6 ? 6 : count;
}

// sum = the sum over t < n of weights[t] x column t of the band from
// `column`, in that order. The first product starts it: 0 + x is x but for
// the sign of a zero, which no level shows (the colour conversion adds
// luma and chroma and rounds).
template <int32_t N>
ZEB_ALWAYS_INLINE void filterAt(const float* column, const float* weights, int32_t n, Lanes& sum) {
    const int32_t count = N != 0 ? N : n;
    sum = weights[0] * *reinterpret_cast<const LooseLanes*>(column);
#pragma GCC unroll 8
    for (int32_t t = 1; t < count; ++t) {
        sum += weights[t] * *reinterpret_cast<const LooseLanes*>(column + kBand * t);
    }
}

// A colour value rounded to nearest and clamped to 0..255, in this order so
// that a value that is not a number (which only damaged coefficients could
// make) comes out as 0.
ZEB_ALWAYS_INLINE void toLevel(const Lanes& value, IntLanes& level) {
    Lanes v = value;
    const Lanes half = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const Lanes zero = {};
    const Lanes top = {255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f};
    v += half;
    v = v > zero ? v : zero;
    v = v < top ? v : top;
    level = __builtin_convertvector(v, IntLanes);
}

// Output pixel j of all eight band rows into words[j * 8 + k], B | G << 8 |
// R << 16. L and C: the luma and chroma tap widths, 0 for the table's own.
template <int32_t L, int32_t C>
ZEB_ALWAYS_INLINE void bandBody(const BandSources& in, const BandTaps& lumaTaps,
                                const BandTaps& chromaTaps, int32_t width, int32_t* words) {
    const int32_t ln = L != 0 ? L : lumaTaps.count;
    const int32_t cn = C != 0 ? C : chromaTaps.count;
    const Lanes black = {16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f};
    for (int32_t j = 0; j < width; ++j) {
        Lanes y;
        filterAt<L>(in.luma + static_cast<int64_t>(lumaTaps.first[j]) * kBand,
                    lumaTaps.weights + static_cast<int64_t>(j) * ln, ln, y);
        const int64_t chromaAt = static_cast<int64_t>(chromaTaps.first[j]) * kBand;
        const float* chromaWeights = chromaTaps.weights + static_cast<int64_t>(j) * cn;
        Lanes cb;
        Lanes cr;
        filterAt<C>(in.value[0] + chromaAt, chromaWeights, cn, cb);
        filterAt<C>(in.value[1] + chromaAt, chromaWeights, cn, cr);
        if (in.slope[0] != nullptr) {
            Lanes slope;
            filterAt<C>(in.slope[0] + chromaAt, chromaWeights, cn, slope);
            cb += slope * y;
        }
        if (in.slope[1] != nullptr) {
            Lanes slope;
            filterAt<C>(in.slope[1] + chromaAt, chromaWeights, cn, slope);
            cr += slope * y;
        }
        const Lanes luma = kHighYScale * (y - black);
        const Lanes r = luma + kHighCrToR * cr;
        const Lanes g = luma - kHighCbToG * cb - kHighCrToG * cr;
        const Lanes b = luma + kHighCbToB * cb;
        IntLanes qr;
        IntLanes qg;
        IntLanes qb;
        toLevel(r, qr);
        toLevel(g, qg);
        toLevel(b, qb);
        *reinterpret_cast<LooseIntLanes*>(words + static_cast<int64_t>(j) * kBand) =
            qb | (qg << 8) | (qr << 16);
    }
}

// Columns from..width-1 of the packed words into the rows' bytes.
void packTail(const int32_t* words, int32_t from, int32_t width, int32_t rows, uint8_t* out,
              int32_t stride) {
    for (int32_t k = 0; k < rows; ++k) {
        uint8_t* row = out + static_cast<int64_t>(k) * stride;
        for (int32_t j = from; j < width; ++j) {
            const auto word = static_cast<uint32_t>(words[static_cast<int64_t>(j) * kBand + k]);
            row[3 * j] = static_cast<uint8_t>(word);
            row[3 * j + 1] = static_cast<uint8_t>(word >> 8);
            row[3 * j + 2] = static_cast<uint8_t>(word >> 16);
        }
    }
}

void transposeTail(const float* const* rows, int32_t from, int32_t width, float* band) {
    for (int32_t k = 0; k < kBand; ++k) {
        const float* row = rows[k];
        for (int32_t x = from; x < width; ++x) {
            band[static_cast<int64_t>(x) * kBand + k] = row[x];
        }
    }
}

using BandKernel = void (*)(const BandSources&, const BandTaps&, const BandTaps&, int32_t,
                            int32_t*);

template <int32_t L, int32_t C>
void bandGeneric(const BandSources& in, const BandTaps& lumaTaps, const BandTaps& chromaTaps,
                 int32_t width, int32_t* words) {
    bandBody<L, C>(in, lumaTaps, chromaTaps, width, words);
}

// The kernel for the tables' widths: those built for, else the tables' own.
template <template <int32_t, int32_t> class Kernels>
BandKernel pickKernel(int32_t lumaCount, int32_t chromaCount) {
    if (chromaCount == 6) {
        switch (lumaCount) {
            case 1:
                return Kernels<1, 6>::run;
            case 6:
                return Kernels<6, 6>::run;
            case 7:
                return Kernels<7, 6>::run;
            default:
                break;
        }
    }
    return Kernels<0, 0>::run;
}

template <int32_t L, int32_t C>
struct GenericKernels {
    static constexpr BandKernel run = bandGeneric<L, C>;
};

#if defined(__x86_64__) || defined(__i386__)
template <int32_t L, int32_t C>
ZEB_AVX2 void bandAvx2(const BandSources& in, const BandTaps& lumaTaps, const BandTaps& chromaTaps,
                       int32_t width, int32_t* words) {
    bandBody<L, C>(in, lumaTaps, chromaTaps, width, words);
}

template <int32_t L, int32_t C>
struct Avx2Kernels {
    static constexpr BandKernel run = bandAvx2<L, C>;
};

// The 8 x 8 transpose of eight rows of eight 32-bit values.
ZEB_AVX2 inline void transpose8x8(__m256 r[8]) {
    __m256 t[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_ps(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    __m256 u[8];
    for (int i = 0; i < 2; ++i) {
        u[4 * i] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
        u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0xEE);
        u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
        u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
}

ZEB_AVX2 void transposeAvx2(const float* const* rows, int32_t width, float* band) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256 r[8];
        for (int k = 0; k < kBand; ++k) {
            r[k] = _mm256_loadu_ps(rows[k] + x);
        }
        transpose8x8(r);
        for (int i = 0; i < 8; ++i) {
            _mm256_storeu_ps(band + static_cast<int64_t>(x + i) * kBand, r[i]);
        }
    }
    transposeTail(rows, x, width, band);
}

// Eight columns at a time: their words transposed to one vector per row,
// each 128-bit half's four words packed into its low 12 bytes and stored
// with 16-byte stores whose last 4 bytes the next columns overwrite. The
// columns whose stores would reach past the row's pixels go byte by byte.
ZEB_AVX2 void packAvx2(const int32_t* words, int32_t width, int32_t rows, uint8_t* out,
                       int32_t stride) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int32_t j = 0;
    for (; 3 * (j + 8) + 4 <= 3 * width; j += 8) {
        __m256 r[8];
        for (int i = 0; i < 8; ++i) {
            r[i] = _mm256_loadu_ps(reinterpret_cast<const float*>(words) +
                                   static_cast<int64_t>(j + i) * kBand);
        }
        transpose8x8(r);
        for (int32_t k = 0; k < rows; ++k) {
            const __m256i packed = _mm256_shuffle_epi8(_mm256_castps_si256(r[k]), pack);
            uint8_t* at = out + static_cast<int64_t>(k) * stride + 3 * j;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 12),
                             _mm256_extracti128_si256(packed, 1));
        }
    }
    packTail(words, j, width, rows, out, stride);
}
#endif

}  // namespace

void transposeIntoBand(const float* const* rows, int32_t width, float* band, VectorLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    if (usableVectorLevel(level) == VectorLevel::Avx2) {
        transposeAvx2(rows, width, band);
        return;
    }
#else
    (void)level;
#endif
    transposeTail(rows, 0, width, band);
}

ConvStatus makeBandTaps(Heap& heap, const HighTaps* taps, int32_t outputs, int32_t inputCount,
                        BandTaps* table) {
    *table = BandTaps{};
    if (taps == nullptr || outputs <= 0 || inputCount <= 0) {
        return StatusInvalid;
    }
    int32_t widest = 1;
    for (int32_t j = 0; j < outputs; ++j) {
        widest = taps[j].count > widest ? taps[j].count : widest;
    }
    const int32_t count = paddedTapCount(widest);
    if (count > inputCount) {
        return StatusInvalid;
    }
    table->first = allocArray<int32_t>(heap, outputs);
    table->weights = allocArray<float>(heap, outputs * count);
    if (table->first == nullptr || table->weights == nullptr) {
        releaseBandTaps(heap, *table);
        return StatusNoMemory;
    }
    table->count = count;
    for (int32_t j = 0; j < outputs; ++j) {
        const HighTaps& from = taps[j];
        if (from.count < 0 || from.first < 0 || from.first + from.count > inputCount) {
            releaseBandTaps(heap, *table);
            return StatusInvalid;
        }
        const int32_t first = from.first + count <= inputCount ? from.first : inputCount - count;
        float* weights = table->weights + static_cast<int64_t>(j) * count;
        std::memset(weights, 0, sizeof(float) * static_cast<size_t>(count));
        for (int32_t t = 0; t < from.count; ++t) {
            weights[from.first - first + t] = from.weights[t];
        }
        table->first[j] = first;
    }
    return StatusOk;
}

void releaseBandTaps(Heap& heap, BandTaps& table) {
    freeBlock(heap, table.first);
    freeBlock(heap, table.weights);
    table.count = 0;
}

void writeHighBand(const BandSources& in, const BandTaps& lumaTaps, const BandTaps& chromaTaps,
                   int32_t width, int32_t rows, int32_t* words, uint8_t* out, int32_t stride,
                   VectorLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    if (usableVectorLevel(level) == VectorLevel::Avx2) {
        pickKernel<Avx2Kernels>(lumaTaps.count, chromaTaps.count)(in, lumaTaps, chromaTaps, width,
                                                                  words);
        packAvx2(words, width, rows, out, stride);
        return;
    }
#else
    (void)level;
#endif
    pickKernel<GenericKernels>(lumaTaps.count, chromaTaps.count)(in, lumaTaps, chromaTaps, width,
                                                                 words);
    packTail(words, 0, width, rows, out, stride);
}

}  // namespace zeb
