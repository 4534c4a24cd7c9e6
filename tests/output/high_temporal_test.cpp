// A still averaged with the frames around it: noise taken out where the
// neighbours show the same picture moved (each field followed on its own),
// nothing taken from a neighbour that shows another picture, a moving part
// kept sharp, and the planes untouched without neighbours or buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "output/high_temporal.h"
#include "support/high_planes_support.h"

namespace zeb {
namespace {

using Planes = test::HeapPlanes;

float scene(double x, double y) {
    return test::detailedScene(x, y);
}

// Noise of deviation `sigma` that differs with `seed`.
struct Noise {
    uint64_t state;
    float next(float sigma) {
        // The sum of four uniform values: close enough to normal.
        float sum = 0;
        for (int i = 0; i < 4; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            sum += static_cast<float>(state >> 40) / static_cast<float>(1 << 24) - 0.5f;
        }
        return sum * sigma * 1.732f;
    }
};

// Fills every plane with the scene moved by (dx, dy) frame samples, plus
// noise; chroma from the same scene at its own resolution.
void paint(HighPlanes& planes, double dx, double dy, float sigma, uint64_t seed,
           float (*picture)(double, double) = scene) {
    Noise noise{seed};
    for (FloatPlane* plane : {&planes.luma, &planes.cb, &planes.cr}) {
        const double sx = static_cast<double>(planes.luma.width) / plane->width;
        const double sy = static_cast<double>(planes.luma.height) / plane->height;
        const double offset = plane == &planes.luma ? 0 : plane == &planes.cb ? 1000 : 2000;
        for (int32_t y = 0; y < plane->height; ++y) {
            for (int32_t x = 0; x < plane->width; ++x) {
                const float value = picture(x * sx - dx + offset, y * sy - dy) - 120;
                plane->row(y)[x] =
                    (plane == &planes.luma ? value + 120 : value * 0.5f) + noise.next(sigma);
            }
        }
    }
}

// RMS difference of the luma (away from the borders) from the scene moved
// by (dx, dy), without noise.
double lumaError(const HighPlanes& planes, double dx, double dy) {
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = 48; y < planes.luma.height - 48; ++y) {
        for (int32_t x = 48; x < planes.luma.width - 48; ++x) {
            const double d = planes.luma.row(y)[x] - scene(x - dx, y - dy);
            sum += d * d;
            ++n;
        }
    }
    return std::sqrt(sum / static_cast<double>(n));
}

std::vector<float> lumaOf(const HighPlanes& planes) {
    return std::vector<float>(
        planes.luma.samples,
        planes.luma.samples + static_cast<size_t>(planes.luma.stride) * planes.luma.height);
}

// Each request of `run` refused in turn, until it has all it needs: every
// refusal is StatusNoMemory with nothing held and the luma as `before`; the
// run that succeeds needed more than one request and changed the luma.
template <class Run>
void refuseEachRequest(Heap& heap, const HighPlanes& planes, const std::vector<float>& before,
                       Run run) {
    const int64_t live = heap.liveBlocks();
    int64_t failing = 1;
    for (;; ++failing) {
        heap.failRequest(failing);
        const ConvStatus status = run();
        EXPECT_EQ(heap.liveBlocks(), live);
        if (status == StatusOk) {
            break;
        }
        ASSERT_EQ(status, StatusNoMemory);
        ASSERT_EQ(lumaOf(planes), before) << failing;
    }
    heap.failRequest(0);
    EXPECT_GT(failing, 1);
    EXPECT_NE(lumaOf(planes), before);
}

float otherScene(double x, double y) {
    return 255 - scene(y * 1.7 + 50, x * 0.6);
}

TEST(FramesAround, NoiseAveragesOutWhereTheNeighboursShowThePictureMoved) {
    // Still, a slow pan, and a pan of whole samples of one field and
    // fractions of the other's; both line systems.
    struct Case {
        DvSystem system;
        double dx, dy;  // frame samples per frame
    };
    for (const Case& c : {Case{kSystem625, 0, 0}, Case{kSystem625, 3, 2}, Case{kSystem525, 2.5, 1},
                          Case{kSystem525, -5, 0}}) {
        SCOPED_TRACE(testing::Message() << c.system << " " << c.dx << "," << c.dy);
        Heap heap;
        {
            Planes frame(heap, c.system), previous(heap, c.system), next(heap, c.system);
            paint(frame.planes, 0, 0, 6, 1);
            paint(previous.planes, -c.dx, -c.dy, 6, 2);
            paint(next.planes, c.dx, c.dy, 6, 3);
            const double alone = lumaError(frame.planes, 0, 0);
            TemporalReport report;
            ASSERT_EQ(
                averageFramesAround(heap, frame.planes, {&previous.planes, &next.planes}, &report),
                StatusOk);
            const double averaged = lumaError(frame.planes, 0, 0);
            // Three frames of noise average to 1/sqrt(3) of one; the
            // alignment and the weights give up some of that.
            EXPECT_LT(averaged, 0.75 * alone) << alone;
            EXPECT_GT(report.previousShare, 0.8);
            EXPECT_GT(report.nextShare, 0.8);
            EXPECT_NEAR(report.lumaNoise, 6, 2.5);
        }
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
}

float brighterScene(double x, double y) {
    return scene(x, y) + 60;
}

TEST(FramesAround, AnotherPictureTakesNothingOrDoesNoHarm) {
    // A cut between the frames: the neighbour shows the same picture much
    // brighter (nothing of it fits), or another picture of the same kind of
    // detail (what fits within the noise does no harm).
    Heap heap;
    Planes frame(heap, kSystem625), brighter(heap, kSystem625), other(heap, kSystem625);
    paint(brighter.planes, 0, 0, 4, 2, brighterScene);
    paint(other.planes, 0, 0, 4, 3, otherScene);
    paint(frame.planes, 0, 0, 4, 1);
    const std::vector<float> before = lumaOf(frame.planes);
    const double alone = lumaError(frame.planes, 0, 0);
    TemporalReport report;
    ASSERT_EQ(averageFramesAround(heap, frame.planes, {&brighter.planes, nullptr}, &report),
              StatusOk);
    EXPECT_EQ(lumaOf(frame.planes), before);
    EXPECT_EQ(report.previousShare, 0);
    ASSERT_EQ(averageFramesAround(heap, frame.planes, {nullptr, &other.planes}), StatusOk);
    EXPECT_LE(lumaError(frame.planes, 0, 0), 1.02 * alone);
}

TEST(FramesAround, AMovingPartKeepsTheFramesOwnSamples) {
    // A bright square that the neighbours show elsewhere, over a still
    // picture: the square's samples stay as they are.
    Heap heap;
    Planes frame(heap, kSystem625), previous(heap, kSystem625), next(heap, kSystem625);
    auto square = [](HighPlanes& planes, int32_t left) {
        for (int32_t y = 200; y < 260; ++y) {
            for (int32_t x = left; x < left + 60; ++x) {
                planes.luma.row(y)[x] = 235;
            }
        }
    };
    paint(frame.planes, 0, 0, 4, 1);
    paint(previous.planes, 0, 0, 4, 2);
    paint(next.planes, 0, 0, 4, 3);
    square(frame.planes, 300);
    square(previous.planes, 200);
    square(next.planes, 400);
    ASSERT_EQ(averageFramesAround(heap, frame.planes, {&previous.planes, &next.planes}), StatusOk);
    for (int32_t y = 204; y < 256; ++y) {
        for (int32_t x = 304; x < 356; ++x) {
            ASSERT_EQ(frame.planes.luma.row(y)[x], 235) << x << "," << y;
        }
    }
}

TEST(FramesAround, PlanesStayAsTheyAreWithoutNeighboursOrBuffers) {
    Heap heap;
    Planes frame(heap, kSystem625), previous(heap, kSystem625), other(heap, kSystem525);
    paint(frame.planes, 0, 0, 4, 1);
    paint(previous.planes, 0, 0, 4, 2);
    paint(other.planes, 0, 0, 4, 3);
    const std::vector<float> before = lumaOf(frame.planes);
    EXPECT_EQ(averageFramesAround(heap, frame.planes, {}), StatusOk);
    // A neighbour of the other system is left out.
    EXPECT_EQ(averageFramesAround(heap, frame.planes, {&other.planes, nullptr}), StatusOk);
    EXPECT_EQ(lumaOf(frame.planes), before);
    refuseEachRequest(heap, frame.planes, before, [&] {
        return averageFramesAround(heap, frame.planes, {&previous.planes, nullptr});
    });
}

TEST(FramesAround, TheAvx2AveragingIsTheScalarOne) {
    if (usableVectorLevel(VectorLevel::Avx2) != VectorLevel::Avx2) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    // A pan with noise, whose weights run the whole range from none to all.
    for (const DvSystem system : {kSystem625, kSystem525}) {
        SCOPED_TRACE(testing::Message() << system);
        Heap heap;
        Planes scalar(heap, system), vector(heap, system), previous(heap, system),
            next(heap, system);
        paint(scalar.planes, 0, 0, 4, 1);
        paint(vector.planes, 0, 0, 4, 1);
        paint(previous.planes, -2.5, -1, 4, 2);
        paint(next.planes, 2.5, 1, 4, 3);
        TemporalReport a;
        TemporalReport b;
        ASSERT_EQ(averageFramesAround(heap, scalar.planes, {&previous.planes, &next.planes}, &a,
                                      nullptr, VectorLevel::Scalar),
                  StatusOk);
        ASSERT_EQ(averageFramesAround(heap, vector.planes, {&previous.planes, &next.planes}, &b,
                                      nullptr, VectorLevel::Avx2),
                  StatusOk);
        EXPECT_GT(a.previousShare, 0.5);
        EXPECT_LT(a.previousShare, 1.0);
        EXPECT_EQ(lumaOf(scalar.planes), lumaOf(vector.planes));
        EXPECT_EQ(a.previousShare, b.previousShare);
        EXPECT_EQ(a.nextShare, b.nextShare);
    }
}

// The still parts of an interlaced still averaged with the neighbours'
// fields unmoved, by the motion found to them.
TEST(StillFields, OnlyWhatHoldsStillTakesTheNeighbours) {
    enum class Outcome { Averaged, NoWorse, Untouched };
    struct Case {
        const char* name;
        double dx, dy;  // frame samples per frame
        float (*neighbours)(double, double);
        Outcome outcome;
    };
    const Case cases[] = {
        {"held", 0, 0, scene, Outcome::Averaged},
        // Moved by part of a sample: only where the unmoved neighbours
        // agree within the noise, which does no harm.
        {"creeping", 0.75, 0, scene, Outcome::NoWorse},
        // Moved by a few samples, or another shot: nothing of them.
        {"panning", 3, 2, scene, Outcome::Untouched},
        {"cut", 0, 0, otherScene, Outcome::Untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Heap heap;
        {
            Planes frame(heap, kSystem625), previous(heap, kSystem625), next(heap, kSystem625);
            paint(frame.planes, 0, 0, 5, 1);
            paint(previous.planes, -c.dx, -c.dy, 5, 2, c.neighbours);
            paint(next.planes, c.dx, c.dy, 5, 3, c.neighbours);
            const HighNeighbours around{&previous.planes, &next.planes};
            FieldMotion motion;
            ASSERT_EQ(findFieldMotion(heap, frame.planes, around, 1, VectorLevel::Avx2, &motion),
                      StatusOk);
            const std::vector<float> before = lumaOf(frame.planes);
            const double alone = lumaError(frame.planes, 0, 0);
            ASSERT_EQ(averageStillFields(heap, frame.planes, around, motion), StatusOk);
            const double after = lumaError(frame.planes, 0, 0);
            switch (c.outcome) {
                case Outcome::Averaged:
                    EXPECT_LT(after, 0.75 * alone) << alone;
                    break;
                case Outcome::NoWorse:
                    EXPECT_LE(after, alone);
                    EXPECT_GT(after, 0.9 * alone);
                    break;
                case Outcome::Untouched:
                    EXPECT_EQ(lumaOf(frame.planes), before);
                    break;
            }
            releaseFieldMotion(heap, motion);
        }
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
}

TEST(StillFields, PlanesStayAsTheyAreWithoutMotionOrBuffers) {
    Heap heap;
    Planes frame(heap, kSystem625), previous(heap, kSystem625), next(heap, kSystem625);
    paint(frame.planes, 0, 0, 4, 1);
    paint(previous.planes, 0, 0, 4, 2);
    paint(next.planes, 0, 0, 4, 3);
    const HighNeighbours around{&previous.planes, &next.planes};
    const std::vector<float> before = lumaOf(frame.planes);
    // No motion found to either neighbour: nothing is known to hold still.
    EXPECT_EQ(averageStillFields(heap, frame.planes, around, FieldMotion{}), StatusOk);
    EXPECT_EQ(lumaOf(frame.planes), before);
    FieldMotion motion;
    ASSERT_EQ(findFieldMotion(heap, frame.planes, around, 2, VectorLevel::Avx2, &motion), StatusOk);
    refuseEachRequest(heap, frame.planes, before,
                      [&] { return averageStillFields(heap, frame.planes, around, motion); });
    releaseFieldMotion(heap, motion);
}

}  // namespace
}  // namespace zeb
