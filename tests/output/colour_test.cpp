// YCbCr to BGR conversion and the bottom-up row fetch from the planes.
#include <gtest/gtest.h>

#include <vector>

#include "output/colour.h"
#include "output_planes.h"

namespace zeb {
namespace {

struct ColourCase {
    int32_t y, cb, cr;
    uint8_t b, g, r;
};

TEST(YccToBgr, StudioRangeConversionWithClamping) {
    const ColourCase cases[] = {
        {16, 128, 128, 0, 0, 0},         // black
        {235, 128, 128, 254, 254, 254},  // 219 x 76308 / 65536 is just below 255
        {236, 128, 128, 255, 255, 255}, {128, 128, 128, 130, 130, 130},
        {128, 0, 0, 0, 255, 0},  // every channel clamped
        {128, 255, 255, 255, 0, 255},   {81, 90, 240, 0, 0, 254},
        {0, 128, 128, 0, 0, 0},          // below black: negative sums clamp to 0
        {255, 128, 128, 255, 255, 255},  // above white: clamped to 255
        {100, 112, 160, 65, 78, 148},    // chroma -16 and +32 around the bias
    };
    for (const ColourCase& c : cases) {
        uint8_t bgr[3] = {0xAA, 0xAA, 0xAA};
        yccToBgr(c.y, c.cb, c.cr, bgr);
        EXPECT_EQ(bgr[0], c.b) << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr;
        EXPECT_EQ(bgr[1], c.g) << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr;
        EXPECT_EQ(bgr[2], c.r) << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr;
    }
}

class FetchBandRows : public ::testing::Test {
  protected:
    // Plane row r, column x holds a value that names both, in each plane.
    static uint8_t yAt(int32_t r, int32_t x) { return static_cast<uint8_t>(r * 3 + x); }
    static uint8_t cbAt(int32_t r, int32_t x) { return static_cast<uint8_t>(r * 5 + 2 * x + 1); }
    static uint8_t crAt(int32_t r, int32_t x) { return static_cast<uint8_t>(r * 7 + 3 * x + 2); }

    void SetUp() override {
        for (int32_t r = 0; r < kPlaneRows; ++r) {
            for (int32_t x = 0; x < kPlaneRowBytes; ++x) {
                planes.y(r, x) = yAt(r, x);
                planes.cb(r, x) = cbAt(r, x);
                planes.cr(r, x) = crAt(r, x);
            }
        }
    }

    // Checks that band row k holds plane row expectedRows[k] as Y, Cb, Cr.
    static void expectBand(const std::vector<uint8_t>& band, int32_t width,
                           const std::vector<int32_t>& expectedRows) {
        for (size_t k = 0; k < expectedRows.size(); ++k) {
            const int32_t r = expectedRows[k];
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = band.data() + (k * width + x) * 3;
                ASSERT_EQ(p[0], yAt(r, x)) << "band row " << k << " x " << x;
                ASSERT_EQ(p[1], cbAt(r, x)) << "band row " << k << " x " << x;
                ASSERT_EQ(p[2], crAt(r, x)) << "band row " << k << " x " << x;
            }
        }
    }

    Heap heap;
    test::OutputPlanes planes{heap};
};

TEST_F(FetchBandRows, BandsComeBottomRowFirst) {
    struct Case {
        int32_t firstRow, planeHeight;
        std::vector<int32_t> rows;
    };
    const Case cases[] = {
        {0, 480, {479, 478, 477, 476, 475, 474, 473, 472}},
        {472, 480, {7, 6, 5, 4, 3, 2, 1, 0}},
        {8, 576, {567, 566, 565, 564, 563, 562, 561, 560}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> band(8 * 720 * 3 + 16, 0xEE);
        EXPECT_EQ(fetchBandRows(planes.set(), band.data(), c.firstRow, c.planeHeight, 720, 8, 3),
                  8);
        expectBand(band, 720, c.rows);
        // Nothing past the band is touched.
        for (size_t i = 8 * 720 * 3; i < band.size(); ++i) {
            EXPECT_EQ(band[i], 0xEE);
        }
    }
}

TEST_F(FetchBandRows, ChromaIsCopiedAsStored) {
    planes.setPixel(479, 5, 0x10, static_cast<int8_t>(-16), static_cast<int8_t>(-128));
    std::vector<uint8_t> band(8 * 720 * 3);
    ASSERT_EQ(fetchBandRows(planes.set(), band.data(), 0, 480, 720, 8, 3), 8);
    EXPECT_EQ(band[5 * 3 + 0], 0x10);
    EXPECT_EQ(band[5 * 3 + 1], 0xF0);
    EXPECT_EQ(band[5 * 3 + 2], 0x80);
}

TEST_F(FetchBandRows, StopsAtTheTopOfThePlane) {
    // Rows 3..0 exist; the four that would come from above row 0 are not
    // read and their band rows are left alone.
    std::vector<uint8_t> band(8 * 720 * 3, 0xEE);
    EXPECT_EQ(fetchBandRows(planes.set(), band.data(), 476, 480, 720, 8, 3), 4);
    expectBand(band, 720, {3, 2, 1, 0});
    for (size_t i = 4 * 720 * 3; i < band.size(); ++i) {
        ASSERT_EQ(band[i], 0xEE);
    }
    // A width wider than a plane row is refused whole.
    EXPECT_EQ(fetchBandRows(planes.set(), band.data(), 0, 480, kPlaneRowBytes + 1, 1, 3), 0);
}

}  // namespace
}  // namespace zeb
