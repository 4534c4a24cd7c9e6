// Block motion of a frame's fields to the frames around: a picture moved by
// a known amount is found at it, field by field, and one of another shot
// matches nowhere; the AVX2 block difference and every motion found with it
// are the scalar ones, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "output/field_motion.h"
#include "support/high_planes_support.h"

namespace zeb {
namespace {

using Planes = test::HeapPlanes;

float scene(double x, double y) {
    return test::detailedScene(x, y);
}
float otherScene(double x, double y) {
    return static_cast<float>(100 + 60 * std::cos(x * 0.02 - y * 0.07) +
                              20 * std::sin(x * 0.3 + y * 0.5));
}

// Luma of `picture` moved by (dx, dy) frame samples, with noise of a
// deviation of about `sigma` that changes with `seed`.
void paint(HighPlanes& planes, double dx, double dy, float sigma, uint64_t seed,
           float (*picture)(double, double) = scene) {
    uint64_t state = seed;
    for (int32_t y = 0; y < planes.luma.height; ++y) {
        for (int32_t x = 0; x < planes.luma.width; ++x) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const float noise = (static_cast<float>(state >> 40) / 16777216.0f - 0.5f) * 3.46f;
            planes.luma.row(y)[x] = picture(x - dx, y - dy) + sigma * noise;
        }
    }
}

TEST(FieldMotion, APictureMovedIsFoundFieldByFieldAndAnotherShotNowhere) {
    Heap heap;
    Planes current(heap, kSystem625);
    Planes previous(heap, kSystem625);
    Planes next(heap, kSystem625);
    Planes other(heap, kSystem625);
    // 3 samples right and 2 frame lines (one field line) down a frame: the
    // previous frame shows the picture 3 left and 2 up, the next the other
    // way; (-6, -2) and (6, 2) half samples of the field.
    paint(current.planes, 0, 0, 1.5f, 1);
    paint(previous.planes, -3, -2, 1.5f, 2);
    paint(next.planes, 3, 2, 1.5f, 3);
    paint(other.planes, 0, 0, 1.5f, 4, otherScene);
    const int64_t planes = heap.liveBlocks();
    for (const VectorLevel level : {VectorLevel::Scalar, VectorLevel::Avx2}) {
        FieldMotion motion;
        ASSERT_EQ(findFieldMotion(heap, current.planes, {&previous.planes, &next.planes}, 3, level,
                                  &motion),
                  StatusOk);
        for (int32_t parity = 0; parity < 2; ++parity) {
            for (int32_t k = 0; k < 2; ++k) {
                const BlockMotion& m = motion.motion[parity][k];
                ASSERT_TRUE(m.found());
                const MotionVector want = k == 0 ? MotionVector{-6, -2} : MotionVector{6, 2};
                int32_t right = 0;
                int32_t matched = 0;
                // The blocks away from the edges, where the picture moved
                // in from outside.
                for (int32_t by = 1; by + 1 < m.down; ++by) {
                    for (int32_t bx = 1; bx + 1 < m.across; ++bx) {
                        const int32_t b = by * m.across + bx;
                        right += m.vectors[b].hx == want.hx && m.vectors[b].hy == want.hy;
                        matched += m.weights[b] > 0.0f;
                    }
                }
                const int32_t inner = (m.across - 2) * (m.down - 2);
                EXPECT_GE(right, inner * 95 / 100) << "parity " << parity << " side " << k;
                EXPECT_GE(matched, inner * 95 / 100) << "parity " << parity << " side " << k;
            }
        }
        releaseFieldMotion(heap, motion);
        // Another shot on one side, nothing on the other.
        ASSERT_EQ(
            findFieldMotion(heap, current.planes, {&other.planes, nullptr}, 1, level, &motion),
            StatusOk);
        const BlockMotion& cut = motion.motion[0][0];
        ASSERT_TRUE(cut.found());
        for (int32_t b = 0; b < cut.across * cut.down; ++b) {
            ASSERT_EQ(cut.weights[b], 0.0f) << b;
        }
        EXPECT_FALSE(motion.motion[0][1].found());
        EXPECT_FALSE(motion.motion[1][0].found());
        releaseFieldMotion(heap, motion);
    }
    EXPECT_EQ(heap.liveBlocks(), planes);
}

TEST(FieldMotion, TheAvx2KernelIsTheScalarOne) {
    if (usableVectorLevel(VectorLevel::Avx2) != VectorLevel::Avx2) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    Heap heap;
    Planes current(heap, kSystem525);
    Planes neighbour(heap, kSystem525);
    paint(current.planes, 0, 0, 4.0f, 7);
    paint(neighbour.planes, 1.3, -0.7, 4.0f, 8);
    uint64_t state = 99;
    const auto random = [&state](int32_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int32_t>((state >> 33) % static_cast<uint64_t>(n));
    };
    for (int32_t parity = 0; parity < 2; ++parity) {
        const Field own = fieldOf(current.planes.luma, parity);
        const Field other = fieldOf(neighbour.planes.luma, parity);
        // Blocks anywhere (the edge ones partly outside the field, which
        // both levels take the scalar way), at every half-sample phase.
        for (int32_t i = 0; i < 4000; ++i) {
            const int32_t x = 16 * random(45);
            const int32_t y = 8 * random(30);
            const MotionVector v{random(129) - 64, random(65) - 32};
            float scalarBias = 0;
            float vectorBias = 0;
            const float scalar =
                blockDifference(own, other, x, y, v, &scalarBias, VectorLevel::Scalar);
            const float vector =
                blockDifference(own, other, x, y, v, &vectorBias, VectorLevel::Avx2);
            ASSERT_EQ(scalar, vector) << x << "," << y << " by " << v.hx << "," << v.hy;
            ASSERT_EQ(scalarBias, vectorBias) << x << "," << y << " by " << v.hx << "," << v.hy;
        }
    }
    // And so the same motion, block for block.
    Planes next(heap, kSystem525);
    paint(next.planes, -2.1, 1.4, 4.0f, 9);
    FieldMotion scalar;
    FieldMotion vector;
    ASSERT_EQ(findFieldMotion(heap, current.planes, {&neighbour.planes, &next.planes}, 3,
                              VectorLevel::Scalar, &scalar),
              StatusOk);
    ASSERT_EQ(findFieldMotion(heap, current.planes, {&neighbour.planes, &next.planes}, 3,
                              VectorLevel::Avx2, &vector),
              StatusOk);
    for (int32_t parity = 0; parity < 2; ++parity) {
        for (int32_t k = 0; k < 2; ++k) {
            const BlockMotion& a = scalar.motion[parity][k];
            const BlockMotion& b = vector.motion[parity][k];
            ASSERT_TRUE(a.found() && b.found());
            for (int32_t i = 0; i < a.across * a.down; ++i) {
                ASSERT_EQ(a.vectors[i].hx, b.vectors[i].hx) << i;
                ASSERT_EQ(a.vectors[i].hy, b.vectors[i].hy) << i;
                ASSERT_EQ(a.weights[i], b.weights[i]) << i;
            }
        }
    }
    releaseFieldMotion(heap, scalar);
    releaseFieldMotion(heap, vector);
}

TEST(FieldMotion, RefusedBuffersHoldNothing) {
    Heap heap;
    Planes current(heap, kSystem625);
    Planes previous(heap, kSystem625);
    Planes next(heap, kSystem625);
    paint(current.planes, 0, 0, 1.0f, 1);
    paint(previous.planes, 1, 0, 1.0f, 2);
    paint(next.planes, -1, 0, 1.0f, 3);
    const int64_t planes = heap.liveBlocks();
    for (int64_t n = 1; n <= 8; ++n) {
        heap.failRequest(n);
        FieldMotion motion;
        EXPECT_EQ(findFieldMotion(heap, current.planes, {&previous.planes, &next.planes}, 3,
                                  VectorLevel::Avx2, &motion),
                  StatusNoMemory)
            << n;
        EXPECT_EQ(heap.liveBlocks(), planes) << n;
        heap.failRequest(0);
    }
}

}  // namespace
}  // namespace zeb
