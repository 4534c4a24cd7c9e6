// The de-interlacers' vector paths (adaptive: bit marks, groups of 16 or 32
// pixels; line averaging: 16 pixels a step) against their scalar twins
// (byte mask, pixel by pixel): the same planes at every level, on the decoded fixtures (photographs
// and the interlaced pan among them) and on random planes with combing of every length and
// strength, for pictures of every height and width the planes hold.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "format/containers.h"
#include "output/deinterlace.h"
#include "output_planes.h"
#include "pipeline/decoder_context.h"
#include "pipeline/frame_decoder.h"
#include "support/block_maps.h"
#include "support/test_support.h"

namespace zeb {
namespace {

// Every byte of every row of the three planes.
std::vector<uint8_t> snapshot(const PlaneSet& planes) {
    std::vector<uint8_t> bytes;
    for (const RowPlane* plane : {planes.luma, planes.cb, planes.cr}) {
        for (int32_t r = 0; r < plane->rowCount; ++r) {
            bytes.insert(bytes.end(), plane->rowTable[r], plane->rowTable[r] + plane->rowBytes);
        }
    }
    return bytes;
}

void restore(PlaneSet& planes, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    for (RowPlane* plane : {planes.luma, planes.cb, planes.cr}) {
        for (int32_t r = 0; r < plane->rowCount; ++r) {
            std::memcpy(plane->rowTable[r], bytes.data() + at, plane->rowBytes);
            at += plane->rowBytes;
        }
    }
}

// Runs both paths from the same planes and compares every byte; also that
// the picture changed at all where `expectChange` says it must.
// (A picture of fewer than 8 rows may have no pixel to rebuild: a run is
// confirmed only by combing two rows away in the same field.)
void expectLevelsAgree(Heap& heap, PlaneSet& planes, int32_t height, int32_t width,
                       bool expectChange) {
    const std::vector<uint8_t> before = snapshot(planes);
    for (const int32_t mode : {2, 3}) {
        restore(planes, before);
        deinterlaceAdaptiveScalar(heap, planes, mode, height, width);
        const std::vector<uint8_t> scalar = snapshot(planes);
        if (expectChange) {
            EXPECT_TRUE(scalar != before) << "mode " << mode << " rebuilt nothing";
        }
        for (const VectorLevel level : {VectorLevel::Sse2, VectorLevel::Avx2}) {
            if (usableVectorLevel(level) != level) {
                continue;
            }
            restore(planes, before);
            EXPECT_TRUE(deinterlaceAdaptiveVector(heap, planes, mode, height, width, level));
            EXPECT_TRUE(snapshot(planes) == scalar)
                << "mode " << mode << ", level " << static_cast<int>(level) << ", " << height
                << " x " << width;
            restore(planes, before);
            deinterlaceAdaptive(heap, planes, mode, height, width, level);
            EXPECT_TRUE(snapshot(planes) == scalar) << "through deinterlaceAdaptive";
        }
    }
    // Mode 1, line averaging: always changes a picture of two rows or more.
    restore(planes, before);
    averageLinesScalar(planes, height, width);
    const std::vector<uint8_t> averaged = snapshot(planes);
    if (expectChange) {
        EXPECT_TRUE(averaged != before) << "mode 1 rebuilt nothing";
    }
    for (const VectorLevel level : {VectorLevel::Sse2, VectorLevel::Avx2}) {
        if (usableVectorLevel(level) != level) {
            continue;
        }
        restore(planes, before);
        averageLines(planes, height, width, level);
        EXPECT_TRUE(snapshot(planes) == averaged)
            << "mode 1, level " << static_cast<int>(level) << ", " << height << " x " << width;
    }
    restore(planes, before);
}

struct Fixture {
    const char* name;
    bool combs;  // an interlaced picture: some pixels must be rebuilt
};

void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.name;
}

class DeinterlaceVectorFixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(DeinterlaceVectorFixtures, EveryLevelRebuildsTheScalarPixels) {
    Heap heap;
    ConvStatus status = StatusOk;
    FrameStore* store = allocFrameStore(heap, &status);
    ASSERT_NE(store, nullptr);
    int32_t total = 0;
    DvSystem system = 0;
    AspectFlag aspect = 0;
    DecoderContext* context = nullptr;
    const std::string path = test::fixturePath(GetParam().name);
    ASSERT_EQ(readFrameStore(path.c_str(), store, &total), StatusOk);
    ASSERT_EQ(parseDvfHeader(store->header, total, store, &system, &aspect), StatusOk);
    ASSERT_EQ(createDecoderContext(heap, test::builtMap(system), system, aspect, &context),
              StatusOk);
    ASSERT_EQ(decodeFrame(*context, store), StatusOk);
    expectLevelsAgree(heap, context->planes, context->geometry.codedHeight,
                      context->geometry.codedWidth, GetParam().combs);
    destroyDecoderContext(context);
    freeFrameStore(heap, store);
    EXPECT_EQ(heap.liveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stills, DeinterlaceVectorFixtures,
    ::testing::Values(Fixture{"pan625f3.dvf", true}, Fixture{"photo625.dvf", false},
                      Fixture{"photo625w.dvf", false}, Fixture{"photo525.dvf", false},
                      Fixture{"photo525w.dvf", false}, Fixture{"dv625.dvf", false},
                      Fixture{"dv525.dvf", false}),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find('.'));
    });

// Random planes built to comb: a smooth picture whose odd or even rows are
// pushed up or down over runs of random length and strength (1 to 4 levels,
// so that the threshold of 2 is met and missed), in one plane or several,
// with clamps at 0 and 255 and chroma around the sign change.
void fillCombing(test::OutputPlanes& planes, std::mt19937& random) {
    for (int32_t r = 0; r < kPlaneRows; ++r) {
        for (int32_t x = 0; x < kPlaneRowBytes; ++x) {
            const uint32_t level = random() % 4;
            const uint8_t base = level == 0   ? 0
                                 : level == 1 ? 255
                                              : static_cast<uint8_t>(100 + (x + r) % 50);
            planes.setPixel(r, x, base, static_cast<int8_t>(random() % 5) - 2,
                            static_cast<int8_t>(x % 3) - 1);
        }
    }
    const int32_t runs = 4000;
    for (int32_t k = 0; k < runs; ++k) {
        const int32_t r = static_cast<int32_t>(random() % kPlaneRows);
        const int32_t start = static_cast<int32_t>(random() % kPlaneRowBytes);
        const int32_t length = 1 + static_cast<int32_t>(random() % (random() % 4 == 0 ? 80 : 6));
        const int32_t push = static_cast<int32_t>(random() % 9) - 4;
        const uint32_t which = 1 + random() % 7;
        for (int32_t x = start; x < start + length && x < kPlaneRowBytes; ++x) {
            if ((which & 1) != 0) {
                planes.y(r, x) = static_cast<uint8_t>(planes.y(r, x) + push);
            }
            if ((which & 2) != 0) {
                planes.cb(r, x) = static_cast<uint8_t>(planes.cb(r, x) + push);
            }
            if ((which & 4) != 0) {
                planes.cr(r, x) = static_cast<uint8_t>(planes.cr(r, x) - push);
            }
        }
    }
}

TEST(DeinterlaceVector, RandomCombingAtEverySizeMatchesTheScalarPath) {
    std::mt19937 random(40503);
    Heap heap;
    test::OutputPlanes planes(heap);
    struct Size {
        int32_t height, width;
    };
    // The pictures, the edges of the planes, and sizes that end inside a
    // 16- or 32-pixel group or a 64-bit word of marks.
    const Size sizes[] = {{576, 720}, {480, 720}, {576, 736}, {575, 719}, {481, 705},
                          {5, 100},   {4, 17},    {3, 3},     {576, 64},  {300, 65},
                          {577, 737}, {2, 720},   {576, 33}};
    for (int32_t round = 0; round < 4; ++round) {
        if (round % 2 == 0) {
            fillCombing(planes, random);
        } else {
            planes.fillNoise(static_cast<uint32_t>(random()));
        }
        for (const Size& s : sizes) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(s.height) +
                         " x " + std::to_string(s.width));
            expectLevelsAgree(heap, planes.set(), s.height, s.width,
                              s.height >= 8 && s.width >= 17);
        }
    }
}

TEST(DeinterlaceVector, NoMemoryForTheMarksLeavesThePicture) {
    Heap heap;
    test::OutputPlanes planes(heap);
    std::mt19937 random(7);
    fillCombing(planes, random);
    const std::vector<uint8_t> before = snapshot(planes.set());
    const int64_t live = heap.liveBlocks();
    heap.failRequest(1);
    EXPECT_TRUE(deinterlaceAdaptiveVector(heap, planes.set(), 2, 576, 720, VectorLevel::Sse2));
    EXPECT_TRUE(snapshot(planes.set()) == before);
    EXPECT_EQ(heap.liveBlocks(), live);
    // With memory the same call changes the picture.
    EXPECT_TRUE(deinterlaceAdaptiveVector(heap, planes.set(), 2, 576, 720, VectorLevel::Sse2));
    EXPECT_FALSE(snapshot(planes.set()) == before);
    EXPECT_EQ(heap.liveBlocks(), live);
}

TEST(DeinterlaceVector, DeclinesWhatItCannotRun) {
    Heap heap;
    test::OutputPlanes planes(heap);
    EXPECT_FALSE(deinterlaceAdaptiveVector(heap, planes.set(), 2, 576, 720, VectorLevel::Scalar));
    EXPECT_FALSE(averageLinesVector(planes.set(), 576, 720, VectorLevel::Scalar));
    PlaneSet missing = planes.set();
    missing.cb = nullptr;
    EXPECT_FALSE(deinterlaceAdaptiveVector(heap, missing, 2, 576, 720, VectorLevel::Sse2));
    // Rows too short to be read in whole groups of 32.
    ConvStatus status = StatusOk;
    RowPlane* narrow = createRowPlane(heap, 40, 8, &status);
    ASSERT_NE(narrow, nullptr);
    PlaneSet short_ = planes.set();
    short_.luma = narrow;
    EXPECT_FALSE(deinterlaceAdaptiveVector(heap, short_, 2, 8, 40, VectorLevel::Sse2));
    EXPECT_FALSE(averageLinesVector(short_, 8, 40, VectorLevel::Sse2));
    destroyRowPlane(heap, narrow);
}

}  // namespace
}  // namespace zeb
