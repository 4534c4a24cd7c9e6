// The vector band path (planes laid out by column, five taps and the colour
// conversion on the 8 rows at once, one or two output pixels per step)
// against the scalar one (fetchBandRows, then resampleBand pixel by pixel):
// the same bytes for every band of noisy, extreme and flat planes at the four
// picture widths and at others, odd and even, and the same BMP from
// writeBands by every band path (AVX2 where the processor has it, SSE2,
// fetch and resample) in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/geometry.h"
#include "output/band_writer.h"
#include "output/colour.h"
#include "output/resampler.h"
#include "output_planes.h"
#include "support/test_support.h"

namespace zeb {
namespace {

constexpr int32_t kCodedWidth = 720;

enum class Content { Noise, Extremes, Flat };

void fillPlanes(test::OutputPlanes& planes, Content content, std::mt19937& random) {
    switch (content) {
        case Content::Noise:
            planes.fillNoise(static_cast<uint32_t>(random()));
            break;
        case Content::Extremes:
            // Only the ends of each range: the filters overshoot and every
            // clamp is reached.
            for (int32_t r = 0; r < kPlaneRows; ++r) {
                for (int32_t x = 0; x < kPlaneRowBytes; ++x) {
                    const uint32_t bits = random();
                    planes.setPixel(r, x, (bits & 1) != 0 ? 255 : 0, (bits & 2) != 0 ? 127 : -128,
                                    (bits & 4) != 0 ? 127 : -128);
                }
            }
            break;
        case Content::Flat:
            planes.fill(static_cast<uint8_t>(random()), static_cast<int8_t>(random()),
                        static_cast<int8_t>(random()));
            break;
    }
}

TEST(VectorBandPath, GivesTheBandsOfTheScalarResampler) {
    std::mt19937 random(1664525);
    Heap heap;
    test::OutputPlanes planes(heap);
    ResamplerCache scalarCache;
    ResamplerCache vectorCache;
    auto taps = std::make_unique<ColumnTaps>();
    std::vector<uint8_t> source(kBandBufferBytes);
    std::vector<uint8_t> work(columnBandBytes(kCodedWidth));
    // The four picture widths, and others whose taps are just as sound.
    const int32_t widths[] = {640, 768, 852, 1024, 8, 100, 360, 719, 720, 721, 999};
    for (const Content content : {Content::Noise, Content::Extremes, Content::Flat}) {
        fillPlanes(planes, content, random);
        for (const int32_t width : widths) {
            SCOPED_TRACE("width " + std::to_string(width) + ", content " +
                         std::to_string(static_cast<int>(content)));
            const float ratio = static_cast<float>(static_cast<double>(kCodedWidth) / width);
            ASSERT_EQ(prepareColumnTaps(vectorCache, heap, ratio, width, kCodedWidth, taps.get()),
                      StatusOk);
            ASSERT_EQ(taps->width, width) << "the vector path refuses these taps";
            const int32_t stride = roundUpProduct(width, 3, 4);
            std::vector<uint8_t> expected(static_cast<size_t>(stride) * kBandRows, 0);
            std::vector<uint8_t> actual(expected.size(), 0);
            const BandImage sourceBand{source.data(), kBandRows, kCodedWidth, 3 * kCodedWidth, 3};
            const BandImage outputBand{expected.data(), kBandRows, width, stride, 3};
            for (int32_t band = 0; band < 6; ++band) {
                const int32_t firstRow = static_cast<int32_t>(random() % (kPlaneRows - 7));
                ASSERT_EQ(fetchBandRows(planes.set(), source.data(), firstRow, kPlaneRows,
                                        kCodedWidth, kBandRows, 3),
                          kBandRows);
                ASSERT_EQ(resampleBand(scalarCache, heap, sourceBand, outputBand, ratio), StatusOk);
                for (const BandLanes lanes : {BandLanes::Widest, BandLanes::Sse2}) {
                    std::fill(actual.begin(), actual.end(), 0);
                    ASSERT_TRUE(resamplePlanesBand(planes.set(), firstRow, kPlaneRows, kCodedWidth,
                                                   *taps, work.data(), actual.data(), stride,
                                                   lanes));
                    for (size_t i = 0; i < expected.size(); ++i) {
                        ASSERT_EQ(actual[i], expected[i])
                            << (lanes == BandLanes::Sse2 ? "SSE2" : "widest") << ", first row "
                            << firstRow << ", output row " << i / stride << ", pixel "
                            << (i % stride) / 3 << ", byte " << i % 3;
                    }
                }
            }
        }
    }
    scalarCache.release();
    vectorCache.release();
    EXPECT_EQ(heap.liveBlocks(), 3 * (kPlaneRows + 2));
}

// Taps the vector path cannot take (a ratio the resampler refuses) give the
// resampler's status; a band it cannot make is left to the scalar path.
TEST(VectorBandPath, RefusesWhatItCannotMake) {
    Heap heap;
    test::OutputPlanes planes(heap);
    ResamplerCache cache;
    auto taps = std::make_unique<ColumnTaps>();
    std::vector<uint8_t> work(columnBandBytes(kCodedWidth));
    std::vector<uint8_t> output(kBandBufferBytes, 0xEE);
    EXPECT_EQ(prepareColumnTaps(cache, heap, 0.0f, 768, kCodedWidth, taps.get()), StatusFailed);
    EXPECT_EQ(taps->width, 0);
    ASSERT_EQ(prepareColumnTaps(cache, heap, 0.9375f, 768, kCodedWidth, taps.get()), StatusOk);
    // Rows outside the planes, a width not a multiple of 16, no work buffer.
    EXPECT_FALSE(resamplePlanesBand(planes.set(), kPlaneRows - 7, kPlaneRows, kCodedWidth, *taps,
                                    work.data(), output.data(), 2304));
    EXPECT_FALSE(resamplePlanesBand(planes.set(), 0, kPlaneRows, 712, *taps, work.data(),
                                    output.data(), 2304));
    EXPECT_FALSE(resamplePlanesBand(planes.set(), 0, kPlaneRows, kCodedWidth, *taps, nullptr,
                                    output.data(), 2304));
    EXPECT_EQ(output, std::vector<uint8_t>(kBandBufferBytes, 0xEE));
    cache.release();
}

struct PictureCase {
    DvSystem system;
    AspectFlag aspect;
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.system << " lines, " << (c.aspect != 0 ? "16:9" : "4:3");
}

class VectorBandWriter : public testing::TestWithParam<PictureCase> {};

TEST_P(VectorBandWriter, WritesTheBitmapOfTheScalarPathInEveryMode) {
    const PictureCase c = GetParam();
    std::mt19937 random(static_cast<uint32_t>(c.system + c.aspect));
    test::TempDir dir;
    for (const int32_t mode : {0, 1, 2, 3}) {
        for (const Content content : {Content::Noise, Content::Extremes}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            Heap heap;
            // Each writer de-interlaces its own copy of the planes.
            test::OutputPlanes original(heap);
            fillPlanes(original, content, random);
            test::OutputPlanes scalarPlanes(heap);
            scalarPlanes.copyFrom(original);
            ResamplerCache cache;
            BandSource context{};
            context.heap = &heap;
            ASSERT_EQ(fillPictureGeometry(c.system, c.aspect, &context.geometry), StatusOk);
            context.geometry.rowOrder = 1;
            const std::string scalarFile = dir.file("scalar.bmp");
            context.planes = scalarPlanes.set();
            ASSERT_EQ(test::writeBandsToFile(context, cache, mode, scalarFile.c_str(),
                                             BandPath::FetchAndResample),
                      StatusOk);
            const test::Bytes scalarBytes = test::readBytes(scalarFile);
            for (const BandPath path : {BandPath::Vector, BandPath::Sse2}) {
                SCOPED_TRACE(path == BandPath::Vector ? "widest vectors" : "SSE2");
                test::OutputPlanes planes(heap);
                planes.copyFrom(original);
                const std::string file = dir.file("vector.bmp");
                context.planes = planes.set();
                ASSERT_EQ(test::writeBandsToFile(context, cache, mode, file.c_str(), path),
                          StatusOk);
                const test::Bytes bytes = test::readBytes(file);
                ASSERT_EQ(bytes.size(), scalarBytes.size());
                for (size_t i = 0; i < scalarBytes.size(); ++i) {
                    ASSERT_EQ(bytes[i], scalarBytes[i]) << "file byte " << i;
                }
            }
            cache.release();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FourPictures, VectorBandWriter,
                         testing::Values(PictureCase{kSystem525, 0}, PictureCase{kSystem525, 1},
                                         PictureCase{kSystem625, 0}, PictureCase{kSystem625, 1}),
                         [](const testing::TestParamInfo<PictureCase>& info) {
                             return std::to_string(info.param.system) +
                                    (info.param.aspect != 0 ? "_16x9" : "_4x3");
                         });

}  // namespace
}  // namespace zeb
