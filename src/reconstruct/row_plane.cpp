#include "reconstruct/row_plane.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zeb {
namespace {

// Width and height of the picture that a 4:1:1 chroma plane carries.
constexpr int32_t kPictureColumns411 = 720;
constexpr int32_t kPictureRows411 = 480;

// Frees the rows that were allocated (the rest are null), then the table and
// the record.
void releasePlane(Heap& heap, RowPlane*& plane) {
    if (plane->rowTable != nullptr) {
        for (int32_t i = 0; i < plane->rowCount; ++i) {
            freeBlock(heap, plane->rowTable[i]);
        }
        freeBlock(heap, plane->rowTable);
    }
    freeBlock(heap, plane);
}

bool usable(const RowPlane* plane) {
    return plane != nullptr && plane->rowTable != nullptr && plane->rowBytes > 0;
}

// True when [offset, offset + count) lies inside the plane's bytes.
bool rangeInside(const RowPlane* plane, int64_t offset, int64_t count) {
    return offset >= 0 && offset + count <= plane->totalBytes;
}

// True when the rectangle of `rows` x `columns` bytes whose top-left byte is
// at (row, column) lies inside the plane without leaving any of its rows.
bool rectangleInside(const RowPlane* plane, int64_t row, int64_t column, int64_t rows,
                     int64_t columns) {
    return row >= 0 && column >= 0 && row + rows <= plane->rowCount &&
           column + columns <= plane->rowBytes;
}

}  // namespace

RowPlane* createRowPlane(Heap& heap, int32_t rowBytes, int32_t rowCount, ConvStatus* status,
                         bool clear) {
    if (status != nullptr) {
        *status = StatusNoMemory;
    }
    // totalBytes must hold the plane's size.
    if (rowBytes <= 0 || rowCount <= 0 || static_cast<int64_t>(rowBytes) * rowCount > INT32_MAX) {
        return nullptr;
    }
    RowPlane* plane = allocArray<RowPlane>(heap, 1);
    if (plane == nullptr) {
        return nullptr;
    }
    plane->rowBytes = rowBytes;
    plane->rowCount = rowCount;
    plane->totalBytes = 0;
    plane->rowTable = allocArray<uint8_t*>(heap, rowCount);
    if (plane->rowTable == nullptr) {
        freeBlock(heap, plane);
        return nullptr;
    }
    // Once one row cannot be had, the rest are not asked for.
    bool complete = true;
    for (int32_t i = 0; i < rowCount; ++i) {
        uint8_t* row = complete ? allocArray<uint8_t>(heap, rowBytes) : nullptr;
        if (row == nullptr) {
            complete = false;
        } else {
            // Cleared, so that picture areas no block reaches (a short or
            // unsound map) read as Y 0 and no colour, not as old heap data.
            if (clear) {
                std::memset(row, 0, static_cast<size_t>(rowBytes));
            }
            plane->totalBytes += rowBytes;
        }
        plane->rowTable[i] = row;
    }
    if (!complete) {
        releasePlane(heap, plane);
        return nullptr;
    }
    if (status != nullptr) {
        *status = StatusOk;
    }
    return plane;
}

void clearPlaneRectangle(RowPlane* plane, int32_t row, int32_t column, int32_t rows,
                         int32_t columns) {
    if (!usable(plane)) {
        return;
    }
    const int32_t firstRow = std::max(row, 0);
    const auto endRow = static_cast<int32_t>(
        std::min(static_cast<int64_t>(row) + rows, static_cast<int64_t>(plane->rowCount)));
    const int32_t firstColumn = std::max(column, 0);
    const auto endColumn = static_cast<int32_t>(
        std::min(static_cast<int64_t>(column) + columns, static_cast<int64_t>(plane->rowBytes)));
    for (int32_t r = firstRow; r < endRow && firstColumn < endColumn; ++r) {
        std::memset(plane->rowTable[r] + firstColumn, 0,
                    static_cast<size_t>(endColumn - firstColumn));
    }
}

void destroyRowPlane(Heap& heap, RowPlane*& plane) {
    if (plane != nullptr) {
        releasePlane(heap, plane);
    }
    plane = nullptr;
}

namespace {

// Calls copy(row address, column, bytes done so far, piece length) for each
// piece of the linear range [offset, offset + count) that lies within one
// row: a range that runs past the end of a row continues at column 0 of the
// next one. The range must have been checked with rangeInside.
template <class CopyPiece>
void forEachRowPiece(const RowPlane* plane, int32_t offset, int32_t count, CopyPiece copy) {
    for (int32_t done = 0; done < count;) {
        const int32_t o = offset + done;
        const int32_t column = o % plane->rowBytes;
        const int32_t piece = std::min(count - done, plane->rowBytes - column);
        copy(plane->rowTable[o / plane->rowBytes] + column, done, piece);
        done += piece;
    }
}

}  // namespace

ConvStatus writePlaneBytes(RowPlane* plane, int32_t offset, const uint8_t* source, int32_t count) {
    if (!usable(plane) || source == nullptr || !rangeInside(plane, offset, count)) {
        return StatusInvalid;
    }
    forEachRowPiece(plane, offset, count, [&](uint8_t* row, int32_t done, int32_t piece) {
        std::memcpy(row, source + done, static_cast<size_t>(piece));
    });
    return StatusOk;
}

ConvStatus readPlaneBytes(const RowPlane* plane, int32_t offset, uint8_t* destination,
                          int32_t count) {
    if (!usable(plane) || destination == nullptr || !rangeInside(plane, offset, count)) {
        return StatusInvalid;
    }
    forEachRowPiece(plane, offset, count, [&](const uint8_t* row, int32_t done, int32_t piece) {
        std::memcpy(destination + done, row, static_cast<size_t>(piece));
    });
    return StatusOk;
}

ConvStatus orPlaneByte(RowPlane* plane, int32_t offset, uint8_t bits) {
    if (!usable(plane) || !rangeInside(plane, offset, 1)) {
        return StatusInvalid;
    }
    plane->rowTable[offset / plane->rowBytes][offset % plane->rowBytes] |= bits;
    return StatusOk;
}

ConvStatus writeBlock8x8(RowPlane* plane, int32_t position, const int8_t* pixels, int32_t bias) {
    if (!usable(plane) || pixels == nullptr || position < 0) {
        return StatusInvalid;
    }
    const int32_t row0 = position / plane->rowBytes;
    const int32_t col0 = position % plane->rowBytes;
    if (!rectangleInside(plane, row0, col0, 8, 8)) {
        return StatusInvalid;
    }
#if defined(__SSE2__)
    // Two rows at a time, the bias added to each byte modulo 256.
    // The row addresses first: stores into the rows could otherwise be taken
    // to change the row table and force it to be read again after each one.
    // Both loops written out: a block is written some 6,500 times a frame.
    uint8_t* target[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        target[r] = plane->rowTable[row0 + r] + col0;
    }
    const __m128i biasBytes = _mm_set1_epi8(static_cast<char>(static_cast<uint8_t>(bias)));
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        const __m128i rows = _mm_add_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 8 * r)), biasBytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target[r]), rows);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target[r + 1]), _mm_unpackhi_epi64(rows, rows));
    }
#else
    // Eight bytes at a time: each byte gets the bias added modulo 256, the
    // low seven bits added and the top bit set by exclusive or, so that no
    // carry crosses into the next byte.
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kTop = 0x8080808080808080ull;
    const uint64_t biasBytes = 0x0101010101010101ull * static_cast<uint8_t>(bias);
    for (int r = 0; r < 8; ++r) {
        uint64_t samples;
        std::memcpy(&samples, pixels + 8 * r, sizeof(samples));
        const uint64_t sum =
            ((samples & kLow7) + (biasBytes & kLow7)) ^ ((samples ^ biasBytes) & kTop);
        std::memcpy(plane->rowTable[row0 + r] + col0, &sum, sizeof(sum));
    }
#endif
    return StatusOk;
}

ConvStatus writeChromaBlock411(RowPlane* plane, int32_t position, const int8_t* pixels) {
#if defined(__SSE2__)
    // A block whose eight sample columns all lie left of the fold, with the
    // 32 bytes from its first column inside each of its 8 rows: each row's
    // samples are spread to every fourth byte and merged into the row's 32
    // bytes, the bytes between them kept.
    if (usable(plane) && pixels != nullptr && position >= 0) {
        const int32_t row0 = position / plane->rowBytes;
        const int32_t col0 = position % plane->rowBytes;
        if (col0 + 28 < kPictureColumns411 && rectangleInside(plane, row0, col0, 8, 32)) {
            uint8_t* rows[8];
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r) {
                rows[r] = plane->rowTable[row0 + r] + col0;
            }
            const __m128i zero = _mm_setzero_si128();
            const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r) {
                const __m128i samples = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + 8 * r)), zero);
                const __m128i first = _mm_unpacklo_epi16(samples, zero);
                const __m128i second = _mm_unpackhi_epi16(samples, zero);
                auto* at = reinterpret_cast<__m128i*>(rows[r]);
                _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keep), first));
                _mm_storeu_si128(
                    at + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at + 1), keep), second));
            }
            return StatusOk;
        }
    }
#endif
    return writeChromaBlock411Scalar(plane, position, pixels);
}

ConvStatus writeChromaBlock411Scalar(RowPlane* plane, int32_t position, const int8_t* pixels) {
    if (!usable(plane) || pixels == nullptr || position < 0) {
        return StatusInvalid;
    }
    const int32_t row0 = position / plane->rowBytes;
    const int32_t col0 = position % plane->rowBytes;
    // Sample column c lands at column col0 + 4c of rows row0..row0 + 7, or,
    // past the picture's right edge, 16 columns left and 8 rows lower: the
    // right-most 16x16 macroblocks of a 525-line picture carry their chroma
    // as two 4-sample halves, one per 8-row half of the macroblock.
    int32_t targetRow[8];
    int32_t targetColumn[8];
    for (int c = 0; c < 8; ++c) {
        const int32_t x = col0 + 4 * c;
        const bool folded = x >= kPictureColumns411;
        targetRow[c] = folded ? row0 + 8 : row0;
        targetColumn[c] = folded ? x - 16 : x;
        if (!rectangleInside(plane, targetRow[c], targetColumn[c], 8, 1)) {
            return StatusInvalid;
        }
    }
    // Each sample column's first row, then its 8 rows one below the other;
    // the row addresses are all taken before any byte is stored.
    uint8_t* const* table = plane->rowTable;
    for (int c = 0; c < 8; ++c) {
        uint8_t* rows[8];
        for (int r = 0; r < 8; ++r) {
            rows[r] = table[targetRow[c] + r] + targetColumn[c];
        }
        for (int r = 0; r < 8; ++r) {
            *rows[r] = static_cast<uint8_t>(pixels[8 * r + c]);
        }
    }
    return StatusOk;
}

namespace {

// The 4:1:1 interpolation of one row from column `from` (a sample column)
// to its end, one group of four at a time. Samples sit at every fourth
// column, 0..716; the step is truncated toward zero once and then
// accumulated. No sample lies right of column 716: 717..719 repeat it.
void finishRow411(uint8_t* row, int32_t from) {
    for (int32_t x = from; x + 4 < kPictureColumns411; x += 4) {
        const int32_t a = static_cast<int8_t>(row[x]);
        const int32_t b = static_cast<int8_t>(row[x + 4]);
        const int32_t step = (b - a) / 4;
        for (int32_t j = 1; j < 4; ++j) {
            row[x + j] = static_cast<uint8_t>(a + j * step);
        }
    }
    for (int32_t x = kPictureColumns411 - 3; x < kPictureColumns411; ++x) {
        row[x] = row[kPictureColumns411 - 4];
    }
}

#if defined(__SSE2__)

// interpolateChroma411 on a usable plane of at least 720 columns.
void interpolateChroma411Sse2(RowPlane* plane) {
    // Four samples per 32-bit lane group: each lane takes its sample a from
    // column 4k and the next one b from column 4k + 4, and rewrites columns
    // 4k .. 4k + 3 as a, a + s, a + 2s, a + 3s with s = (b - a) / 4 truncated
    // toward zero (the sums stay between a and b, so bytes hold them). Only
    // sample columns are read, and they are written back unchanged, so the
    // order of the groups does not matter. Samples 0..175 go this way, the
    // last three and the copied columns one at a time.
    constexpr int32_t kVectorSamples = 176;
    const int32_t rows = std::min(plane->rowCount, kPictureRows411);
    for (int32_t i = 0; i < rows; ++i) {
        uint8_t* row = plane->rowTable[i];
        for (int32_t x = 0; x < 4 * kVectorSamples; x += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 4));
            const __m128i a = _mm_srai_epi32(_mm_slli_epi32(here, 24), 24);
            const __m128i b = _mm_srai_epi32(_mm_slli_epi32(next, 24), 24);
            const __m128i d = _mm_sub_epi32(b, a);
            const __m128i step =
                _mm_srai_epi32(_mm_add_epi32(d, _mm_srli_epi32(_mm_srai_epi32(d, 31), 30)), 2);
            const __m128i mask = _mm_set1_epi32(0xFF);
            const __m128i one = _mm_add_epi32(a, step);
            const __m128i two = _mm_add_epi32(one, step);
            const __m128i three = _mm_add_epi32(two, step);
            const __m128i bytes = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(a, mask), _mm_slli_epi32(_mm_and_si128(one, mask), 8)),
                _mm_or_si128(_mm_slli_epi32(_mm_and_si128(two, mask), 16),
                             _mm_slli_epi32(three, 24)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), bytes);
        }
        finishRow411(row, 4 * kVectorSamples);
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// interpolateChroma411Sse2 with 256-bit registers: eight samples per step,
// each 32-bit lane computing what the SSE2 lane computes.
__attribute__((target("avx2"))) void interpolateChroma411Avx2(RowPlane* plane) {
    constexpr int32_t kVectorSamples = 176;
    const int32_t rows = std::min(plane->rowCount, kPictureRows411);
    const __m256i mask = _mm256_set1_epi32(0xFF);
    for (int32_t i = 0; i < rows; ++i) {
        uint8_t* row = plane->rowTable[i];
        for (int32_t x = 0; x < 4 * kVectorSamples; x += 32) {
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 4));
            const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(here, 24), 24);
            const __m256i b = _mm256_srai_epi32(_mm256_slli_epi32(next, 24), 24);
            const __m256i d = _mm256_sub_epi32(b, a);
            const __m256i step = _mm256_srai_epi32(
                _mm256_add_epi32(d, _mm256_srli_epi32(_mm256_srai_epi32(d, 31), 30)), 2);
            const __m256i one = _mm256_add_epi32(a, step);
            const __m256i two = _mm256_add_epi32(one, step);
            const __m256i three = _mm256_add_epi32(two, step);
            const __m256i bytes =
                _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(a, mask),
                                                _mm256_slli_epi32(_mm256_and_si256(one, mask), 8)),
                                _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(two, mask), 16),
                                                _mm256_slli_epi32(three, 24)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), bytes);
        }
        finishRow411(row, 4 * kVectorSamples);
    }
}
#endif

}  // namespace

ConvStatus interpolateChroma411(RowPlane* plane, VectorLevel level) {
#if defined(__SSE2__)
    const VectorLevel usableLevel = usableVectorLevel(level);
    if (usableLevel != VectorLevel::Scalar) {
        if (!usable(plane) || plane->rowBytes < kPictureColumns411) {
            return StatusInvalid;
        }
#if defined(__x86_64__) || defined(__i386__)
        if (usableLevel == VectorLevel::Avx2) {
            interpolateChroma411Avx2(plane);
            return StatusOk;
        }
#endif
        interpolateChroma411Sse2(plane);
        return StatusOk;
    }
#else
    (void)level;
#endif
    return interpolateChroma411Scalar(plane);
}

ConvStatus interpolateChroma411Scalar(RowPlane* plane) {
    // The picture is 720 columns wide; a narrower plane cannot hold it.
    if (!usable(plane) || plane->rowBytes < kPictureColumns411) {
        return StatusInvalid;
    }
    const int32_t rows = std::min(plane->rowCount, kPictureRows411);
    for (int32_t i = 0; i < rows; ++i) {
        finishRow411(plane->rowTable[i], 0);
    }
    return StatusOk;
}

}  // namespace zeb
