// The adaptive de-interlace with vectors: the pictures of
// deinterlaceAdaptiveScalar, byte for byte, from other working data. The
// motion marks are one bit per pixel (12 words of 64 bits per row) instead
// of a byte plane; combing is found 16 (SSE2) or 32 (AVX2) pixels at a time;
// runs are followed word by word; the rebuilt pixels are blended in 16 at a
// time where a group holds any.
#include <cstring>

#include "base/cpu.h"
#include "output/deinterlace.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "format/geometry.h"

namespace zeb {

#if defined(__SSE2__)
namespace {

constexpr int32_t kWordsPerRow = 12;  // 768 bits: a row of up to 768 pixels
constexpr int32_t kMaxWidth = 64 * kWordsPerRow;

using Bits = uint64_t;

// The first x in [from, limit) whose bit is `value`, or limit.
int32_t findBit(const Bits* row, int32_t from, int32_t limit, bool value) {
    int32_t x = from;
    while (x < limit) {
        Bits word = row[x >> 6];
        if (!value) {
            word = ~word;
        }
        word &= ~Bits{0} << (x & 63);
        if (word != 0) {
            const int32_t found = (x & ~63) + __builtin_ctzll(word);
            return found < limit ? found : limit;
        }
        x = (x & ~63) + 64;
    }
    return limit;
}

// True when any bit of [start, end) is set.
bool anyBit(const Bits* row, int32_t start, int32_t end) {
    for (int32_t x = start; x < end;) {
        const int32_t top = (x & ~63) + 64 < end ? (x & ~63) + 64 : end;
        Bits word = row[x >> 6] >> (x & 63);
        const int32_t count = top - x;
        if (count < 64) {
            word &= (Bits{1} << count) - 1;
        }
        if (word != 0) {
            return true;
        }
        x = top;
    }
    return false;
}

void setBits(Bits* row, int32_t start, int32_t end) {
    for (int32_t x = start; x < end; ++x) {
        row[x >> 6] |= Bits{1} << (x & 63);
    }
}

// One pixel of a 16-pixel group per byte: 0xFF where the bit is set.
struct ByteMasks {
    uint64_t of[256];
    ByteMasks() {
        for (int32_t v = 0; v < 256; ++v) {
            uint64_t m = 0;
            for (int32_t b = 0; b < 8; ++b) {
                if ((v >> b) & 1) {
                    m |= uint64_t{0xFF} << (8 * b);
                }
            }
            of[v] = m;
        }
    }
};
const ByteMasks kByteMasks;

// Bit k of the result: the pixel at column x + k combs (see combs() in
// deinterlace.cpp) in any of the three planes.
inline uint32_t combGroupSse2(const uint8_t* const* above, const uint8_t* const* here,
                              const uint8_t* const* below, int32_t x) {
    __m128i most = _mm_setzero_si128();
    for (int p = 0; p < 3; ++p) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above[p] + x));
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here[p] + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below[p] + x));
        // Both neighbours at least 2 above, or both at least 2 below.
        const __m128i rise = _mm_min_epu8(_mm_subs_epu8(a, h), _mm_subs_epu8(b, h));
        const __m128i fall = _mm_min_epu8(_mm_subs_epu8(h, a), _mm_subs_epu8(h, b));
        most = _mm_max_epu8(most, _mm_max_epu8(rise, fall));
    }
    const __m128i below2 =
        _mm_cmpeq_epi8(_mm_subs_epu8(most, _mm_set1_epi8(1)), _mm_setzero_si128());
    return ~static_cast<uint32_t>(_mm_movemask_epi8(below2)) & 0xFFFFu;
}

#if defined(ZEB_AVX2)
ZEB_AVX2 inline uint32_t combGroupAvx2(const uint8_t* const* above, const uint8_t* const* here,
                                       const uint8_t* const* below, int32_t x) {
    __m256i most = _mm256_setzero_si256();
    for (int p = 0; p < 3; ++p) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above[p] + x));
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(here[p] + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below[p] + x));
        const __m256i rise = _mm256_min_epu8(_mm256_subs_epu8(a, h), _mm256_subs_epu8(b, h));
        const __m256i fall = _mm256_min_epu8(_mm256_subs_epu8(h, a), _mm256_subs_epu8(h, b));
        most = _mm256_max_epu8(most, _mm256_max_epu8(rise, fall));
    }
    const __m256i below2 =
        _mm256_cmpeq_epi8(_mm256_subs_epu8(most, _mm256_set1_epi8(1)), _mm256_setzero_si256());
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(below2));
}

// The comb bits of one target row, 32 pixels at a time.
ZEB_AVX2 void combRowAvx2(const uint8_t* const* above, const uint8_t* const* here,
                          const uint8_t* const* below, int32_t width, Bits* row) {
    for (int32_t x = 0; x < width; x += 32) {
        const Bits group = combGroupAvx2(above, here, below, x);
        row[x >> 6] |= group << (x & 63);
    }
}
#endif

void combRowSse2(const uint8_t* const* above, const uint8_t* const* here,
                 const uint8_t* const* below, int32_t width, Bits* row) {
    for (int32_t x = 0; x < width; x += 16) {
        const Bits group = combGroupSse2(above, here, below, x);
        row[x >> 6] |= group << (x & 63);
    }
}

// Rebuilds the pixels of the middle row of `rows` (above, target, below for
// each plane) whose bits are set in the 16-pixel group at x: luma the rounded mean of the rows
// around it, chroma the rounded mean of signed samples truncated toward zero (chromaRoundedMean).
void rebuildGroup(uint8_t* const* rows, int32_t x, uint32_t bits) {
    const __m128i mask = _mm_set_epi64x(static_cast<int64_t>(kByteMasks.of[(bits >> 8) & 0xFF]),
                                        static_cast<int64_t>(kByteMasks.of[bits & 0xFF]));
    const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i one = _mm_set1_epi8(1);
    for (int p = 0; p < 3; ++p) {
        uint8_t* const* plane = rows + 3 * p;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane[0] + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane[2] + x));
        __m128i mean;
        if (p == 0) {
            mean = _mm_avg_epu8(a, b);
        } else {
            // With both samples offset by 128, avg gives floor((a + b + 1) / 2)
            // + 128; a negative odd sum a + b + 1 wants one more to round
            // toward zero. The sum is odd when a and b have the same lowest
            // bit, negative when the offset mean is below 128.
            const __m128i offset = _mm_avg_epu8(_mm_xor_si128(a, top), _mm_xor_si128(b, top));
            const __m128i negative =
                _mm_and_si128(_mm_srli_epi16(_mm_andnot_si128(offset, top), 7), one);
            const __m128i odd = _mm_andnot_si128(_mm_xor_si128(a, b), one);
            mean = _mm_xor_si128(_mm_add_epi8(offset, _mm_and_si128(negative, odd)), top);
        }
        uint8_t* target = plane[1] + x;
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target),
                         _mm_or_si128(_mm_and_si128(mask, mean), _mm_andnot_si128(mask, old)));
    }
}

// Narrows `height` and `width` to what the three planes hold, as the scalar
// path narrows them to its planes and plane-sized mask; false where a plane
// is missing or the picture cannot be taken in groups of 32 pixels.
bool narrowToPlanes(const RowPlane* const* all, int32_t& height, int32_t& width) {
    height = height < kPlaneRows ? height : kPlaneRows;
    width = width < kPlaneRowBytes ? width : kPlaneRowBytes;
    for (int p = 0; p < 3; ++p) {
        const RowPlane* plane = all[p];
        if (plane == nullptr || plane->rowTable == nullptr) {
            return false;
        }
        height = height < plane->rowCount ? height : plane->rowCount;
        width = width < plane->rowBytes ? width : plane->rowBytes;
    }
    // Groups of 32 pixels are read up to the next multiple of 32 columns.
    const int32_t readWidth = (width + 31) & ~31;
    for (int p = 0; p < 3; ++p) {
        if (readWidth > all[p]->rowBytes) {
            return false;
        }
    }
    return height > 0 && width >= 3 && width <= kMaxWidth;
}

// The combing marks of target row r (its rows above and below in all three
// planes), with the widest vectors `usable` allows. Bits are made for whole
// groups; only those of columns 1 .. width - 2 are ever read.
void markCombingRow(const RowPlane* const* all, int32_t r, int32_t width, VectorLevel usable,
                    Bits* row) {
    const uint8_t* above[3];
    const uint8_t* here[3];
    const uint8_t* below[3];
    for (int p = 0; p < 3; ++p) {
        above[p] = all[p]->rowTable[r - 1];
        here[p] = all[p]->rowTable[r];
        below[p] = all[p]->rowTable[r + 1];
    }
#if defined(ZEB_AVX2)
    if (usable == VectorLevel::Avx2) {
        combRowAvx2(above, here, below, width, row);
    } else {
        combRowSse2(above, here, below, width, row);
    }
#else
    (void)usable;
    combRowSse2(above, here, below, width, row);
#endif
}

// Target row r: its runs of combing pixels at least two long with combing
// two rows above or below somewhere along them are rebuilt, 16 pixels at a
// time where a group holds any. `comb` is the row's marks within `marks`.
void rebuildCombedRow(const RowPlane* const* all, const Bits* comb, int32_t r, int32_t height,
                      int32_t width) {
    Bits rebuilt[kWordsPerRow];
    Bits near[kWordsPerRow];
    for (int32_t w = 0; w < kWordsPerRow; ++w) {
        near[w] = (r >= 2 ? comb[w - 2 * kWordsPerRow] : 0) |
                  (r + 2 < height ? comb[w + 2 * kWordsPerRow] : 0);
        rebuilt[w] = 0;
    }
    bool any = false;
    for (int32_t x = 1; x <= width - 2;) {
        const int32_t start = findBit(comb, x, width - 1, true);
        if (start >= width - 1) {
            break;
        }
        const int32_t end = findBit(comb, start, width - 1, false);
        if (end - start >= 2 && anyBit(near, start, end)) {
            setBits(rebuilt, start, end);
            any = true;
        }
        x = end;
    }
    if (!any) {
        return;
    }
    uint8_t* rows[9];
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < 3; ++k) {
            rows[3 * p + k] = all[p]->rowTable[r - 1 + k];
        }
    }
    for (int32_t x = 0; x < width; x += 16) {
        const uint32_t bits = static_cast<uint32_t>(rebuilt[x >> 6] >> (x & 63)) & 0xFFFFu;
        if (bits != 0) {
            rebuildGroup(rows, x, bits);
        }
    }
}

}  // namespace

bool deinterlaceAdaptiveVector(Heap& heap, PlaneSet& planes, int32_t mode, int32_t height,
                               int32_t width, VectorLevel level) {
    const VectorLevel usable = usableVectorLevel(level);
    if (usable == VectorLevel::Scalar) {
        return false;
    }
    const RowPlane* all[3] = {planes.luma, planes.cb, planes.cr};
    if (!narrowToPlanes(all, height, width)) {
        return false;
    }
    if (mode != 2 && mode != 3) {
        return true;
    }
    const int32_t parity = mode == 2 ? 0 : 1;
    auto* marks = allocArray<Bits>(heap, height * kWordsPerRow);
    if (marks == nullptr) {
        // Without memory for the marks the picture is written as decoded.
        return true;
    }
    std::memset(marks, 0, sizeof(Bits) * static_cast<size_t>(height) * kWordsPerRow);
    auto isTarget = [&](int32_t r) { return r >= 1 && r <= height - 2 && r % 2 == parity; };

    // The marks of every target row before any pixel changes.
    for (int32_t r = 1; r <= height - 2; ++r) {
        if (isTarget(r)) {
            markCombingRow(all, r, width, usable, marks + r * kWordsPerRow);
        }
    }
    for (int32_t r = 1; r <= height - 2; ++r) {
        if (isTarget(r)) {
            rebuildCombedRow(all, marks + r * kWordsPerRow, r, height, width);
        }
    }
    freeBlock(heap, marks);
    return true;
}

namespace {

// The means of averageLines for 16 pixels: luma floor((a + b) / 2); chroma
// (a + b) / 2 truncated toward zero on signed samples. With both samples
// offset by 128, avg less the odd bit gives floor((a + b) / 2) + 128; a
// negative odd sum wants one more.
inline __m128i lumaMean(__m128i a, __m128i b) {
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
}

inline __m128i chromaMean(__m128i a, __m128i b) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i one = _mm_set1_epi8(1);
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), one);
    const __m128i floorMean =
        _mm_sub_epi8(_mm_avg_epu8(_mm_xor_si128(a, top), _mm_xor_si128(b, top)), odd);
    const __m128i negative =
        _mm_and_si128(_mm_srli_epi16(_mm_andnot_si128(floorMean, top), 7), one);
    return _mm_xor_si128(_mm_add_epi8(floorMean, _mm_and_si128(negative, odd)), top);
}

}  // namespace

bool averageLinesVector(PlaneSet& planes, int32_t height, int32_t width, VectorLevel level) {
    if (usableVectorLevel(level) == VectorLevel::Scalar) {
        return false;
    }
    RowPlane* all[3] = {planes.luma, planes.cb, planes.cr};
    for (const RowPlane* plane : all) {
        if (plane == nullptr || plane->rowTable == nullptr) {
            return false;
        }
        height = height < plane->rowCount ? height : plane->rowCount;
        width = width < plane->rowBytes ? width : plane->rowBytes;
    }
    if (height < 2 || width <= 0) {
        return false;
    }
    // Groups of 16 pixels read and written up to the next multiple of 16;
    // the bytes past `width` are written back as they were.
    const int32_t groups = (width + 15) / 16;
    for (const RowPlane* plane : all) {
        if (16 * groups > plane->rowBytes) {
            return false;
        }
    }
    // Keeps the bytes of a group's last pixels past `width`.
    auto store = [&](uint8_t* at, int32_t x, __m128i value) {
        if (x + 16 <= width) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
            return;
        }
        alignas(16) uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), value);
        for (int32_t k = 0; x + k < width; ++k) {
            at[k] = bytes[k];
        }
    };
    auto load = [](const uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    // The top row pairs row 1 with an all-zero row above the picture.
    const __m128i zero = _mm_setzero_si128();
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t x = 16 * g;
        store(all[0]->rowTable[0] + x, x, lumaMean(load(all[0]->rowTable[1] + x), zero));
        for (int p = 1; p < 3; ++p) {
            store(all[p]->rowTable[0] + x, x, chromaMean(load(all[p]->rowTable[1] + x), zero));
        }
    }
    if (height <= 3) {
        return true;
    }
    const int32_t pairs = (height - 2) / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        const int32_t r = 2 * k + 1;
        for (int p = 0; p < 3; ++p) {
            const uint8_t* above = all[p]->rowTable[r];
            const uint8_t* below = all[p]->rowTable[r + 2];
            uint8_t* target = all[p]->rowTable[r + 1];
            for (int32_t g = 0; g < groups; ++g) {
                const int32_t x = 16 * g;
                const __m128i a = load(above + x);
                const __m128i b = load(below + x);
                store(target + x, x, p == 0 ? lumaMean(a, b) : chromaMean(a, b));
            }
        }
    }
    return true;
}

#else

bool averageLinesVector(PlaneSet&, int32_t, int32_t, VectorLevel) {
    return false;
}

bool deinterlaceAdaptiveVector(Heap&, PlaneSet&, int32_t, int32_t, int32_t, VectorLevel) {
    return false;
}

#endif

}  // namespace zeb
