// The picture helpers that the decoding tests compare their output with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/images.h"
#include "support/test_support.h"

namespace zeb::test {
namespace {

// Byte i takes bits 8i to 8i + 7, so the result is little-endian on any host: 54 is stored as 54,
// 0, 0, 0. The vector must already reach at + 3, since nothing here grows it.
void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A 24-bit bottom-up BMP of 3 x 2 pixels: rows of 9 bytes padded to 12.
// Pixel (x, y) of the top-first picture is R = 10x + y, G = 100 + y, B = 200 + x.
Bytes smallBmp() {
    constexpr int kWidth = 3, kHeight = 2, kStride = 12;
    // The zero fill also sets the header fields not written below, among them the compression
    // field at byte 30, where 0 means uncompressed.
    Bytes b(54 + kStride * kHeight, 0);
    b[0] = 'B';
    b[1] = 'M';
    putLe32(b, 2, static_cast<uint32_t>(b.size()));
    // Pixel data starts after the 14-byte file header and the 40-byte info header.
    putLe32(b, 10, 54);
    putLe32(b, 14, 40);
    putLe32(b, 18, kWidth);
    putLe32(b, 22, kHeight);
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < kHeight; ++y) {
        // Rows are stored bottom first: y = 1 goes to byte 54 and y = 0 to byte 66.
        const size_t row = 54 + static_cast<size_t>(kHeight - 1 - y) * kStride;
        for (int x = 0; x < kWidth; ++x) {
            // BMP stores each pixel as blue, green, red.
            b[row + 3 * x + 0] = static_cast<uint8_t>(200 + x);
            b[row + 3 * x + 1] = static_cast<uint8_t>(100 + y);
            b[row + 3 * x + 2] = static_cast<uint8_t>(10 * x + y);
        }
        b[row + 9] = 0xEE;  // padding must not leak into the pixels
    }
    return b;
}

// R stays within 0 to 21, G within 100 to 101 and B within 200 to 202, so swapped channels or
// flipped rows cannot pass unnoticed.
TEST(ReadBmp, GivesRgbTopRowFirstAndSkipsRowPadding) {
    TempDir dir;
    writeBytes(dir.file("a.bmp"), smallBmp());
    const Image image = readBmp(dir.file("a.bmp"));
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    ASSERT_EQ(image.channels, 3);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(image.at(x, y, 0), 10 * x + y) << x << "," << y;
            EXPECT_EQ(image.at(x, y, 1), 100 + y) << x << "," << y;
            EXPECT_EQ(image.at(x, y, 2), 200 + x) << x << "," << y;
        }
    }
}

struct BadBmp {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    // Edits a valid picture in place and may shorten it.
    std::function<void(Bytes&)> damage;
};

void PrintTo(const BadBmp& c, std::ostream* os) {
    *os << c.name;
}

class ReadBmpRefuses : public ::testing::TestWithParam<BadBmp> {};

// The undamaged bytes are read successfully in the test above, so a throw here comes from the one
// change made.
TEST_P(ReadBmpRefuses, WhatIsNotAnUncompressedBottomUp24BitBmp) {
    Bytes b = smallBmp();
    GetParam().damage(b);
    TempDir dir;
    writeBytes(dir.file("bad.bmp"), b);
    EXPECT_THROW(readBmp(dir.file("bad.bmp")), std::runtime_error);
}

// LastRowCut removes a single padding byte, leaving 77 of 78: a short file is refused even though
// its pixels are all there. TopDown stores height -2, which BMP uses for top-first rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBmpRefuses,
    ::testing::Values(BadBmp{"WrongMagic", [](Bytes& b) { b[1] = 'X'; }},
                      BadBmp{"ThirtyTwoBit", [](Bytes& b) { b[28] = 32; }},
                      BadBmp{"Compressed", [](Bytes& b) { b[30] = 1; }},
                      BadBmp{"TopDown",
                             [](Bytes& b) { putLe32(b, 22, static_cast<uint32_t>(-2)); }},
                      BadBmp{"LastRowCut", [](Bytes& b) { b.pop_back(); }},
                      BadBmp{"HeaderCut", [](Bytes& b) { b.erase(b.begin() + 40, b.end()); }},
                      BadBmp{"OffsetPastEnd", [](Bytes& b) { putLe32(b, 10, 1000); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadBmp, RefusesAMissingFile) {
    TempDir dir;
    EXPECT_THROW(readBmp(dir.file("none.bmp")), std::runtime_error);
}

TEST(Png, WritesAndReadsBackGreyAndRgbUnchanged) {
    TempDir dir;
    for (int channels : {1, 3}) {
        Image image{5, 3, channels, {}};
        // 17 shares no factor with 256, so all samples differ, and a swapped channel or shifted
        // row would show. Sample 16 wraps from 272 to 16.
        for (int i = 0; i < 5 * 3 * channels; ++i) {
            image.pixels.push_back(static_cast<uint8_t>(i * 17 % 256));
        }
        writePng(dir.file("p.png"), image);
        const Image back = readPng(dir.file("p.png"));
        EXPECT_EQ(back.width, 5);
        EXPECT_EQ(back.height, 3);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.pixels, image.pixels) << channels << " channel(s)";
    }
    EXPECT_THROW(readPng(dir.file("none.png")), std::runtime_error);
}

// Black, white, red, green, blue and mid grey, with BT.601 weights scaled to 16..235 and rounded
// to nearest. Green gives 16 + 219 * 0.587 = 144.55, hence 145.
TEST(LumaOfRgb, MapsPrimariesToStudioRangeLuma) {
    const Image rgb{
        6, 1, 3, {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128}};
    const Image y = lumaOfRgb(rgb);
    ASSERT_EQ(y.channels, 1);
    EXPECT_EQ(y.pixels, (std::vector<uint8_t>{16, 235, 81, 145, 41, 126}));
}

TEST(ResizeBilinear, KeepsFlatAreasAndInterpolatesARamp) {
    // A horizontal ramp 0, 2, 4, ... over 720 columns, two channels apart.
    Image ramp{720, 2, 3, {}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 720; ++x) {
            // Integer division keeps the ramp within a byte, from 0 to 239, in steps three columns
            // wide.
            ramp.pixels.insert(ramp.pixels.end(), {static_cast<uint8_t>(x / 3), 50, 200});
        }
    }
    for (int width : {640, 768, 852, 1024}) {
        const Image out = resizeBilinear(ramp, width, 4);
        ASSERT_EQ(out.width, width);
        ASSERT_EQ(out.height, 4);
        for (int x = 0; x < width; ++x) {
            // Column x of the output lies over source column (x + 0.5) * 720 / width - 0.5.
            const double source = std::clamp((x + 0.5) * 720 / width - 0.5, 0.0, 719.0);
            // Those steps lie up to 2/3 below source / 3, and rounding to a byte can add another
            // half, which 1.5 covers.
            EXPECT_NEAR(out.at(x, 3, 0), source / 3, 1.5) << width << " wide, column " << x;
            EXPECT_EQ(out.at(x, 0, 1), 50);
            EXPECT_EQ(out.at(x, 2, 2), 200);
        }
    }
}

TEST(Crop, TakesTheRectangleAndRefusesOneOutside) {
    // Each sample is 10 * row + column, so the expected values name their own positions.
    Image image{4, 3, 1, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}};
    const Image part = crop(image, 1, 1, 2, 2);
    EXPECT_EQ(part.width, 2);
    EXPECT_EQ(part.height, 2);
    EXPECT_EQ(part.pixels, (std::vector<uint8_t>{11, 12, 21, 22}));
    // Columns 3 and 4 are asked for, but the last is 3.
    EXPECT_THROW(crop(image, 3, 0, 2, 1), std::out_of_range);
    EXPECT_THROW(crop(image, 0, -1, 1, 1), std::out_of_range);
}

TEST(Psnr, IsInfiniteForEqualPicturesAndFollowsTheMeanSquareError) {
    const Image a{2, 2, 1, {10, 20, 30, 40}};
    EXPECT_TRUE(std::isinf(psnr(a, a)));
    // One sample off by 2: mean square error 1, so 20 log10(255).
    const Image b{2, 2, 1, {10, 20, 30, 42}};
    EXPECT_NEAR(psnr(a, b), 20 * std::log10(255.0), 1e-9);
    // Same four samples in another shape: equal sample counts are not enough.
    EXPECT_THROW(psnr(a, Image{4, 1, 1, {10, 20, 30, 40}}), std::invalid_argument);
    EXPECT_THROW(psnr(a, Image{2, 2, 3, std::vector<uint8_t>(12)}), std::invalid_argument);
}

}  // namespace
}  // namespace zeb::test
