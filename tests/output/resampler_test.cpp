// The five-tap aspect resampler: its tap tables at the four output widths,
// the filtering of a band, and the caching of the tables.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "output/resampler.h"

namespace zeb {
namespace {

constexpr int32_t kSourceWidth = 720;

float ratioFor(int32_t outputWidth) {
    return static_cast<float>(static_cast<double>(kSourceWidth) / outputWidth);
}

// A band of `rows` rows of `width` 3-byte pixels, every pixel the same,
// rows `extra` bytes longer than their pixels.
struct Band {
    Band(int32_t width, int32_t rows, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0,
         int32_t extra = 0)
        : bytes(static_cast<size_t>(width * 3 + extra) * rows) {
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = bytes.data() + r * (width * 3 + extra) + x * 3;
                p[0] = a;
                p[1] = b;
                p[2] = c;
            }
        }
        image = BandImage{bytes.data(), rows, width, width * 3 + extra, 3};
    }
    uint8_t* pixel(int32_t row, int32_t x) { return bytes.data() + row * image.stride + x * 3; }
    std::vector<uint8_t> bytes;
    BandImage image{};
};

class Resampler : public ::testing::Test {
  protected:
    void TearDown() override {
        cache.release();
        EXPECT_EQ(heap.liveBlocks(), 0);
    }

    // Runs one band through the resampler so that the cache holds the tables
    // for the output width, built from the ratio the band writer uses.
    void resampleTo(int32_t outputWidth) {
        Band source(kSourceWidth, 1, 128, 0, 0);
        Band output(outputWidth, 1);
        ASSERT_EQ(resampleBand(cache, heap, source.image, output.image, ratioFor(outputWidth)),
                  StatusOk);
    }

    Heap heap;
    ResamplerCache cache;
};

struct TapCase {
    int32_t outputWidth;
    int32_t pixel;
    std::array<int32_t, 5> sourcePixels;
    std::array<int32_t, 5> weights;
};

void PrintTo(const TapCase& c, std::ostream* os) {
    *os << "output width " << c.outputWidth << ", pixel " << c.pixel;
}

const TapCase kTapCases[] = {
    // 720 to 640: the sinc stretched by the ratio 1.125, step 288.
    {640, 0, {0, 0, 0, 1, 2}, {-1, 14, 230, 14, -1}},
    {640, 1, {0, 0, 1, 2, 3}, {0, 0, 222, 36, -2}},
    {640, 4, {2, 3, 4, 5, 6}, {3, -10, 140, 130, -7}},
    {640, 639, {716, 717, 718, 719, 719}, {10, -3, 39, 209, 0}},
    // 720 to 768, step 240: pixel 0 is the source pixel unchanged, pixel 8
    // sits half-way between source pixels 7 and 8.
    {768, 0, {0, 0, 0, 1, 2}, {0, 0, 256, 0, 0}},
    {768, 8, {5, 6, 7, 8, 9}, {5, -10, 135, 135, -10}},
    {768, 767, {717, 718, 719, 719, 719}, {0, -7, 253, 9, 0}},
    // 720 to 1024, step 180.
    {1024, 1, {0, 0, 0, 1, 2}, {7, -3, 66, 201, -15}},
    // 720 to 852, step 216: near the right edge the centre from the step is
    // one pixel left of the position whose phase the weights describe.
    {852, 851, {716, 717, 718, 719, 719}, {0, -13, 241, 28, 0}},
    // j x ratio is just below 60 and 120 in double precision; taken in
    // single precision they are whole numbers, so the weights keep the
    // centre pixel (not 0, 0, 0, 256, 0).
    {852, 71, {57, 58, 59, 60, 61}, {0, 0, 256, 0, 0}},
    {852, 142, {117, 118, 119, 120, 121}, {0, 0, 256, 0, 0}},
};

class TapTables : public Resampler, public ::testing::WithParamInterface<TapCase> {};

TEST_P(TapTables, OffsetsAndWeightsOfOnePixel) {
    const TapCase& c = GetParam();
    resampleTo(c.outputWidth);
    ASSERT_NE(cache.tapOffsets, nullptr);
    ASSERT_NE(cache.tapWeights, nullptr);
    for (int32_t t = 0; t < 5; ++t) {
        EXPECT_EQ(cache.tapOffsets[5 * c.pixel + t], 3 * c.sourcePixels[t]) << "tap " << t;
        EXPECT_EQ(cache.tapWeights[5 * c.pixel + t], c.weights[t]) << "tap " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(FourOutputWidths, TapTables, ::testing::ValuesIn(kTapCases),
                         [](const ::testing::TestParamInfo<TapCase>& info) {
                             std::string name = "w";
                             name += std::to_string(info.param.outputWidth);
                             name += "_px";
                             name += std::to_string(info.param.pixel);
                             return name;
                         });

TEST_F(Resampler, NarrowingWeightsRepeatEveryEighthPixel) {
    resampleTo(640);
    for (int32_t j = 8; j < 640; j += 8) {
        for (int32_t t = 0; t < 5; ++t) {
            ASSERT_EQ(cache.tapWeights[5 * j + t], cache.tapWeights[t]) << "pixel " << j;
        }
    }
}

// A flat band is not reproduced exactly: Y 128 with no colour filters to
// 127, 127, 127 where the weights sum to 254 or 255 (B, G, R 127, 130, 127)
// and stays 128, 128, 128 where they sum to 256 or 257 (130, 130, 130).
TEST_F(Resampler, FlatBandFollowsTheWeightSums) {
    for (int32_t width : {640, 768, 852, 1024}) {
        Band source(kSourceWidth, 2, 128, 0, 0);
        Band output(width, 2);
        ASSERT_EQ(resampleBand(cache, heap, source.image, output.image, ratioFor(width)), StatusOk);
        bool sawShort = false;
        bool sawFull = false;
        for (int32_t j = 0; j < width; ++j) {
            int32_t sum = 0;
            for (int32_t t = 0; t < 5; ++t) {
                sum += cache.tapWeights[5 * j + t];
            }
            ASSERT_GE(sum, 254) << width << " pixel " << j;
            ASSERT_LE(sum, 257) << width << " pixel " << j;
            const bool full = sum >= 256;
            sawShort |= !full;
            sawFull |= full;
            for (int32_t row = 0; row < 2; ++row) {
                const uint8_t* p = output.pixel(row, j);
                ASSERT_EQ(p[0], full ? 130 : 127) << width << " pixel " << j;
                ASSERT_EQ(p[1], 130) << width << " pixel " << j;
                ASSERT_EQ(p[2], full ? 130 : 127) << width << " pixel " << j;
            }
        }
        EXPECT_TRUE(sawFull) << width;
        if (width == 640) {
            EXPECT_TRUE(sawShort);
        }
    }
}

TEST_F(Resampler, ChromaIsReadSignedAndRowsFollowTheirStride) {
    // At 768 pixel 0 takes source pixel 0 alone, so the output pixel is
    // the colour conversion of that pixel: Cb stored 0xF0 is -16.
    Band source(kSourceWidth, 2, 16, 0, 0, 5);
    uint8_t* first = source.pixel(0, 0);
    first[0] = 100, first[1] = 0xF0, first[2] = 0x20;
    uint8_t* second = source.pixel(1, 0);
    second[0] = 235, second[1] = 0x00, second[2] = 0x00;
    Band output(768, 2);
    ASSERT_EQ(resampleBand(cache, heap, source.image, output.image, ratioFor(768)), StatusOk);
    EXPECT_EQ(output.pixel(0, 0)[0], 65);
    EXPECT_EQ(output.pixel(0, 0)[1], 78);
    EXPECT_EQ(output.pixel(0, 0)[2], 148);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(output.pixel(1, 0)[i], 254) << i;
    }
}

TEST_F(Resampler, RefusedBandsWriteNothing) {
    Band source(kSourceWidth, 8, 128, 0, 0);
    Band output(640, 8, 0xAA, 0xAA, 0xAA);
    const std::vector<uint8_t> untouched = output.bytes;
    struct Case {
        const char* name;
        BandImage source;
        BandImage output;
        float ratio;
    };
    BandImage noPixels = source.image;
    noPixels.pixels = nullptr;
    BandImage noOutput = output.image;
    noOutput.pixels = nullptr;
    BandImage sameBuffer = output.image;
    sameBuffer.pixels = source.image.pixels;
    BandImage fewerRows = source.image;
    fewerRows.rows = 7;
    BandImage shortStride = output.image;
    shortStride.stride = 640 * 3 - 1;
    const Case cases[] = {
        {"no source pixels", noPixels, output.image, 1.125f},
        {"no output pixels", source.image, noOutput, 1.125f},
        {"same buffer", source.image, sameBuffer, 1.125f},
        {"fewer source rows than output rows", fewerRows, output.image, 1.125f},
        {"output stride shorter than a row", source.image, shortStride, 1.125f},
        {"zero ratio", source.image, output.image, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resampleBand(cache, heap, c.source, c.output, c.ratio), StatusFailed) << c.name;
        EXPECT_EQ(output.bytes, untouched) << c.name;
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST_F(Resampler, TablesAreBuiltOncePerWidthAndRatio) {
    struct Step {
        int32_t outputWidth;
        float ratio;
        int64_t weightBuilds, offsetBuilds;
    };
    const Step steps[] = {
        {640, 1.125f, 1, 1},
        {640, 1.125f, 1, 1},         // same width and ratio: nothing rebuilt
        {852, ratioFor(852), 2, 2},  // new width: both released and rebuilt
        {852, ratioFor(852), 2, 2},
        {852, 0.8451f, 3, 2},  // new ratio with the same step (216): weights only
        {852, 1.0f, 4, 3},     // new ratio and step
        {640, 1.125f, 5, 4},
    };
    for (const Step& s : steps) {
        Band source(kSourceWidth, 8, 128, 0, 0);
        Band output(s.outputWidth, 8);
        ASSERT_EQ(resampleBand(cache, heap, source.image, output.image, s.ratio), StatusOk);
        EXPECT_EQ(cache.weightBuilds, s.weightBuilds) << s.outputWidth << " " << s.ratio;
        EXPECT_EQ(cache.offsetBuilds, s.offsetBuilds) << s.outputWidth << " " << s.ratio;
        EXPECT_EQ(cache.weightWidth, s.outputWidth);
        EXPECT_EQ(cache.offsetWidth, s.outputWidth);
        // Only the two current tables are held.
        EXPECT_EQ(heap.liveBlocks(), 2);
    }
    cache.release();
    EXPECT_EQ(heap.liveBlocks(), 0);
    EXPECT_EQ(cache.tapWeights, nullptr);
    EXPECT_EQ(cache.tapOffsets, nullptr);
    // After a release the same width and ratio build again.
    resampleTo(640);
    EXPECT_EQ(cache.weightBuilds, 6);
    EXPECT_EQ(cache.offsetBuilds, 5);
}

TEST_F(Resampler, FailedTableAllocationIsRetriedNextCall) {
    // Request 1 is the weight table, request 2 the offset table.
    for (int64_t failing : {1, 2}) {
        cache.release();
        Band source(kSourceWidth, 1, 128, 0, 0);
        Band output(640, 1);
        heap.failRequest(failing);
        EXPECT_EQ(resampleBand(cache, heap, source.image, output.image, 1.125f), StatusNoMemory)
            << failing;
        EXPECT_EQ(cache.tapWeights == nullptr, failing == 1);
        EXPECT_EQ(cache.tapOffsets, nullptr);
        EXPECT_EQ(heap.liveBlocks(), failing == 1 ? 0 : 1);

        const int64_t weightBuilds = cache.weightBuilds;
        const int64_t offsetBuilds = cache.offsetBuilds;
        ASSERT_EQ(resampleBand(cache, heap, source.image, output.image, 1.125f), StatusOk);
        EXPECT_EQ(heap.liveBlocks(), 2);
        // The table that was missing is built now, with the same ratio.
        EXPECT_EQ(cache.weightBuilds, weightBuilds + (failing == 1 ? 1 : 0));
        EXPECT_EQ(cache.offsetBuilds, offsetBuilds + 1);
        EXPECT_EQ(cache.tapWeights[2], 230);
        EXPECT_EQ(cache.tapOffsets[4], 6);
    }
}

TEST_F(Resampler, TablesMoveWithTheirHeap) {
    resampleTo(640);
    Heap other;
    Band source(kSourceWidth, 1, 128, 0, 0);
    Band output(640, 1);
    ASSERT_EQ(resampleBand(cache, other, source.image, output.image, 1.125f), StatusOk);
    EXPECT_EQ(heap.liveBlocks(), 0);
    EXPECT_EQ(other.liveBlocks(), 2);
    cache.release();
    EXPECT_EQ(other.liveBlocks(), 0);
}

}  // namespace
}  // namespace zeb
