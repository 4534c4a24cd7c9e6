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
            ASSERT_EQ(interpolateChroma411(fast, VectorLevel::Sse2), StatusOk);
            ASSERT_EQ(interpolateChroma411Scalar(scalar), StatusOk);
            for (int32_t r = 0; r < size.rows; ++r) {
                ASSERT_EQ(std::memcmp(fast->rowTable[r], scalar->rowTable[r], size.rowBytes), 0)
                    << "round " << round << ", row " << r;
            }
        }
        destroyRowPlane(heap, fast);
        destroyRowPlane(heap, scalar);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
}

}  // namespace
}  // namespace zeb
