#include "reconstruct/placement.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/dif_layout.h"
#include "reconstruct/idct.h"
#include "reconstruct/idct_avx2.h"

namespace zeb {
namespace {

// Row length of the decoder's planes; map positions are row x 736 + column.
constexpr int32_t kStride = 736;

// The eight samples of a chroma row, each twice: the 16 bytes of one plane
// row that they cover in a 4:2:0 picture.
void doubleSamples(const int8_t* samples, uint8_t* doubled) {
#if defined(__SSE2__)
    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(doubled), _mm_unpacklo_epi8(row, row));
#else
    for (int32_t c = 0; c < 8; ++c) {
        doubled[2 * c] = doubled[2 * c + 1] = static_cast<uint8_t>(samples[c]);
    }
#endif
}

// The chroma plane of block 4 (Cr) or 5 (Cb); no plane for a luma index.
RowPlane* chromaPlane(PlaneSet& planes, int32_t block) {
    return block == 4 ? planes.cr : block == 5 ? planes.cb : nullptr;
}

}  // namespace

ConvStatus placeSegment(const int32_t* positions, PlaneSet& planes, int32_t blocksPerMacroblock,
                        BlockWriter writer, const ColumnBlock* blocks, VectorLevel level) {
    if (writer == nullptr || blocks == nullptr || positions == nullptr || blocksPerMacroblock < 4 ||
        blocksPerMacroblock > kBlocksPerMacroblock) {
        return StatusInvalid;
    }
    // The transform's level is settled once for the segment's 30 blocks.
    const bool avx2 = usableVectorLevel(level) == VectorLevel::Avx2;
    for (int32_t m = 0; m < kMacroblocksPerSegment; ++m) {
        const ColumnBlock* macroblock = blocks + m * kBlocksPerMacroblock;
        const int32_t* macroblockPositions = positions + m * kBlocksPerMacroblock;
        alignas(32) int8_t pixels[64];
        for (int32_t b = 0; b < blocksPerMacroblock; ++b) {
            const ColumnBlock& block = macroblock[b];
            if (block.dctMode != 0 && block.dctMode != 1) {
                return StatusInvalid;
            }
            if (block.dcOnly != 0) {
                std::memset(pixels, static_cast<uint8_t>(dcOnlyPixel(block.columns[0])), 64);
            } else if (avx2) {
                inverseDctColumnsAvx2Coded(block.columns, block.dctMode, pixels);
            } else {
                inverseDctColumns(block.columns, block.dctMode, pixels, level);
            }
            const ConvStatus status = writer(planes, b, kStride, pixels, macroblockPositions[b]);
            if (status != StatusOk) {
                return status;
            }
        }
    }
    return StatusOk;
}

ConvStatus writeBlock525(PlaneSet& planes, int32_t block, int32_t /*stride*/, const int8_t* pixels,
                         int32_t position) {
    // A block that a bad map puts outside its plane is skipped by the plane
    // writers; the placement goes on with the next block.
    if (block >= 0 && block < 4) {
        (void)writeBlock8x8(planes.luma, position, pixels, 128);
    } else if (RowPlane* plane = chromaPlane(planes, block)) {
        (void)writeChromaBlock411(plane, position, pixels);
    }
    return StatusOk;
}

ConvStatus writeBlock625(PlaneSet& planes, int32_t block, int32_t stride, const int8_t* pixels,
                         int32_t position) {
    if (block >= 0 && block < 4) {
        (void)writeBlock8x8(planes.luma, position, pixels, 128);
        return StatusOk;
    }
    RowPlane* plane = chromaPlane(planes, block);
    if (plane == nullptr || plane->rowBytes <= 0 || pixels == nullptr || stride <= 0) {
        return StatusOk;
    }
    // Each chroma sample covers 2x2 luma pixels: the block fills 16 bytes of
    // 16 rows. A block any of whose bytes would leave the plane, or wrap from
    // the end of one row into the next, is skipped whole.
    const int64_t last = static_cast<int64_t>(position) + 15 * static_cast<int64_t>(stride) + 15;
    if (position < 0 || last >= plane->totalBytes ||
        position % plane->rowBytes + 16 > plane->rowBytes) {
        return StatusOk;
    }
    const int32_t row0 = position / plane->rowBytes;
    const int32_t col0 = position % plane->rowBytes;
    if (stride == plane->rowBytes && plane->rowTable != nullptr && row0 + 16 <= plane->rowCount) {
        // Rows of the plane are rows of the picture: 16 bytes into each of
        // 16 rows, every sample doubled.
        // The row addresses first, so that the stores cannot be taken to
        // change them.
        uint8_t* rows[16];
#pragma GCC unroll 16
        for (int32_t r = 0; r < 16; ++r) {
            rows[r] = plane->rowTable[row0 + r] + col0;
        }
#pragma GCC unroll 8
        for (int32_t r = 0; r < 8; ++r) {
#if defined(__SSE2__)
            const __m128i samples =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + 8 * r));
            const __m128i doubled = _mm_unpacklo_epi8(samples, samples);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[2 * r]), doubled);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[2 * r + 1]), doubled);
#else
            uint8_t doubled[16];
            doubleSamples(pixels + 8 * r, doubled);
            std::memcpy(rows[2 * r], doubled, 16);
            std::memcpy(rows[2 * r + 1], doubled, 16);
#endif
        }
        return StatusOk;
    }
    for (int32_t r = 0; r < 8; ++r) {
        uint8_t doubled[16];
        doubleSamples(pixels + 8 * r, doubled);
        const int32_t o = position + 2 * r * stride;
        (void)writePlaneBytes(plane, o, doubled, 16);
        (void)writePlaneBytes(plane, o + stride, doubled, 16);
    }
    return StatusOk;
}

ConvStatus finishPlanes525(void* target) {
    if (target == nullptr) {
        return StatusInvalid;
    }
    return finishPlanes525At(*static_cast<PlaneSet*>(target), VectorLevel::Avx2);
}

ConvStatus finishPlanes525At(PlaneSet& planes, VectorLevel level) {
    (void)interpolateChroma411(planes.cr, level);
    (void)interpolateChroma411(planes.cb, level);
    return StatusOk;
}

}  // namespace zeb
