// The vector 4:1:1 chroma interpolation against the column-by-column one:
// every byte of planes of random samples, of the decoder's size and of the
// smallest sizes it accepts, comes out the same.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base/memory.h"
#include "reconstruct/row_plane.h"

namespace zeb {
namespace {

struct PlaneSize {
    int32_t rowBytes;
    int32_t rows;
};

TEST(VectorChroma411, InterpolatesAsTheScalarVersion) {
    std::mt19937 random(411);
    // The decoder's planes, a plane of exactly the picture's width, and one
    // with fewer rows than a 525-line picture.
    const PlaneSize sizes[] = {{736, 576}, {720, 480}, {720, 37}};
    for (const PlaneSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.rowBytes) + " x " + std::to_string(size.rows));
        Heap heap;
        RowPlane* fast = createRowPlane(heap, size.rowBytes, size.rows, nullptr);
        RowPlane* scalar = createRowPlane(heap, size.rowBytes, size.rows, nullptr);
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(scalar, nullptr);
        for (int round = 0; round < 4; ++round) {
            for (int32_t r = 0; r < size.rows; ++r) {
                for (int32_t x = 0; x < size.rowBytes; ++x) {
                    // Round 0 uses the extremes only, so that every step size
                    // and sign of the difference is met.
                    const uint32_t bits = random();
                    fast->rowTable[r][x] =
                        round == 0 ? ((bits & 1) != 0 ? 0x7F : 0x80) : static_cast<uint8_t>(bits);
                    scalar->rowTable[r][x] = fast->rowTable[r][x];
                }
            }
            ASSERT_EQ(interpolateChroma411Scalar(scalar), StatusOk);
            for (const VectorLevel level : {VectorLevel::Sse2, VectorLevel::Avx2}) {
                RowPlane* copy = createRowPlane(heap, size.rowBytes, size.rows, nullptr);
                ASSERT_NE(copy, nullptr);
                for (int32_t r = 0; r < size.rows; ++r) {
                    std::memcpy(copy->rowTable[r], fast->rowTable[r], size.rowBytes);
                }
                ASSERT_EQ(interpolateChroma411(copy, level), StatusOk);
                for (int32_t r = 0; r < size.rows; ++r) {
                    ASSERT_EQ(std::memcmp(copy->rowTable[r], scalar->rowTable[r], size.rowBytes), 0)
                        << "round " << round << ", row " << r << ", level "
                        << static_cast<int>(level);
                }
                destroyRowPlane(heap, copy);
            }
        }
        destroyRowPlane(heap, fast);
        destroyRowPlane(heap, scalar);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
}

// The block writer's merged rows against the sample-by-sample writer: the
// same plane bytes and status for blocks at every kind of place (aligned or
// not, next to the fold, folded, at the plane's last rows and columns,
// partly or wholly outside), over planes whose bytes are all set, so that
// a byte written that should not be shows.
TEST(VectorChroma411, BlockWriterMergesAsTheSampleBySampleWriter) {
    std::mt19937 random(4110);
    const PlaneSize sizes[] = {{736, 576}, {720, 480}, {723, 20}};
    for (const PlaneSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.rowBytes) + " x " + std::to_string(size.rows));
        Heap heap;
        RowPlane* merged = createRowPlane(heap, size.rowBytes, size.rows, nullptr);
        RowPlane* scalar = createRowPlane(heap, size.rowBytes, size.rows, nullptr);
        ASSERT_NE(merged, nullptr);
        ASSERT_NE(scalar, nullptr);
        for (int32_t r = 0; r < size.rows; ++r) {
            for (int32_t x = 0; x < size.rowBytes; ++x) {
                merged->rowTable[r][x] = static_cast<uint8_t>(random());
                scalar->rowTable[r][x] = merged->rowTable[r][x];
            }
        }
        const int32_t total = size.rowBytes * size.rows;
        int32_t written = 0;
        for (int round = 0; round < 3000; ++round) {
            int8_t pixels[64];
            for (int8_t& p : pixels) {
                p = static_cast<int8_t>(random());
            }
            int32_t position = 0;
            switch (round % 4) {
                case 0:  // anywhere, the ends of the plane included
                    position = static_cast<int32_t>(random() % (total + 64)) - 32;
                    break;
                case 1: {  // columns around the fold and the row's end
                    const int32_t row = static_cast<int32_t>(random() % size.rows);
                    position = row * size.rowBytes + 660 + static_cast<int32_t>(random() % 63);
                    break;
                }
                case 2: {  // macroblock places
                    const int32_t row = 8 * static_cast<int32_t>(random() % (size.rows / 8 + 1));
                    position = row * size.rowBytes + 32 * static_cast<int32_t>(random() % 23);
                    break;
                }
                default:  // the last rows
                    position =
                        (size.rows - 8 + static_cast<int32_t>(random() % 3)) * size.rowBytes +
                        static_cast<int32_t>(random() % size.rowBytes);
                    break;
            }
            const ConvStatus a = writeChromaBlock411(merged, position, pixels);
            const ConvStatus b = writeChromaBlock411Scalar(scalar, position, pixels);
            ASSERT_EQ(a, b) << "position " << position;
            written += a == StatusOk ? 1 : 0;
            for (int32_t r = 0; r < size.rows; ++r) {
                ASSERT_EQ(std::memcmp(merged->rowTable[r], scalar->rowTable[r], size.rowBytes), 0)
                    << "round " << round << ", position " << position << ", row " << r;
            }
        }
        EXPECT_GT(written, 1000);
        destroyRowPlane(heap, merged);
        destroyRowPlane(heap, scalar);
    }
}

}  // namespace
}  // namespace zeb
