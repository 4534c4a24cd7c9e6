// The 54-byte BMP header block and the row layout of the pictures the
// library writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "format/bmp_layout.h"

namespace zeb {
namespace {

// Puts the value together byte by byte, lowest address first, so the result depends neither on the
// host's byte order nor on the alignment of `at`. Each byte is widened before its shift, because a
// byte of 0x80 or more shifted left by 24 as a signed int would not fit.
uint32_t le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint32_t le16(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8);
}

struct PictureCase {
    const char* name;
    // `fileBytes` counts the 54 header bytes too: 640 pixels x 3 bytes = 1920 per row, x 480 rows
    // = 921600, + 54 = 921654.
    int32_t width, height, stride, fileBytes;
};

TEST(BmpLayout, HeadersOfEveryPictureTheLibraryWrites) {
    const PictureCase cases[] = {
        {"525 still 4:3", 640, 480, 1920, 921654},  {"525 still 16:9", 852, 480, 2556, 1226934},
        {"625 still 4:3", 768, 576, 2304, 1327158}, {"625 still 16:9", 1024, 576, 3072, 1769526},
        {"525 preview", 80, 60, 240, 14454},        {"625 preview", 96, 72, 288, 20790},
    };
    for (const PictureCase& c : cases) {
        int32_t headerBytes = 0, imageBytes = 0, stride = 0;
        // Both functions take the height before the width; swapped arguments would still compile.
        EXPECT_EQ(bmpRowLayout(c.height, c.width, &headerBytes, &imageBytes, &stride), StatusOk);
        EXPECT_EQ(headerBytes, 54) << c.name;
        EXPECT_EQ(stride, c.stride) << c.name;
        EXPECT_EQ(imageBytes, c.fileBytes - 54) << c.name;

        uint8_t h[54];
        // A filler that is not zero makes a header byte left unwritten show up, the fields
        // expected to be 0 included.
        std::fill(h, h + 54, 0xCC);
        int32_t fileBytes = 0;
        buildBmpHeaders(c.height, c.width, h, &fileBytes);
        EXPECT_EQ(fileBytes, c.fileBytes) << c.name;
        EXPECT_EQ(h[0], 0x42) << c.name;
        EXPECT_EQ(h[1], 0x4D) << c.name;
        EXPECT_EQ(le32(h + 2), static_cast<uint32_t>(c.fileBytes)) << c.name;
        EXPECT_EQ(le16(h + 6), 0u) << c.name;
        EXPECT_EQ(le16(h + 8), 0u) << c.name;
        // The pixels start right after the 14 bytes of file header and the 40 of info header,
        // whose own size is the next field checked.
        EXPECT_EQ(le32(h + 10), 54u) << c.name;
        EXPECT_EQ(le32(h + 14), 40u) << c.name;
        EXPECT_EQ(le32(h + 18), static_cast<uint32_t>(c.width)) << c.name;
        EXPECT_EQ(le32(h + 22), static_cast<uint32_t>(c.height)) << c.name;
        EXPECT_EQ(le16(h + 26), 1u) << c.name;
        EXPECT_EQ(le16(h + 28), 24u) << c.name;
        EXPECT_EQ(le32(h + 30), 0u) << c.name;
        EXPECT_EQ(le32(h + 34), static_cast<uint32_t>(c.fileBytes - 54)) << c.name;
        EXPECT_EQ(le32(h + 38), 12000u) << c.name;
        EXPECT_EQ(le32(h + 42), 12000u) << c.name;
        EXPECT_EQ(le32(h + 46), 0u) << c.name;
        EXPECT_EQ(le32(h + 50), 0u) << c.name;
    }
}

TEST(BmpLayout, PixelsPerMeterAreStoredLittleEndian) {
    uint8_t h[54] = {};
    buildBmpHeaders(60, 80, h, nullptr);
    // 12000 = 0x2EE0, lowest byte first. Comparing raw bytes keeps this check independent of le32.
    const uint8_t expected[4] = {0xE0, 0x2E, 0x00, 0x00};
    EXPECT_TRUE(std::equal(expected, expected + 4, h + 38));
    EXPECT_TRUE(std::equal(expected, expected + 4, h + 42));
}

TEST(BmpLayout, RowsArePaddedToFourBytes) {
    struct StrideCase {
        int32_t width, stride;
    };
    // Width x 3 rounded up to a multiple of 4: 1 pixel takes 3 bytes and gets 4, 5 take 15 and get
    // 16, 90 take 270 and get 272, while 4 pixels fill 12 bytes exactly and need no padding.
    const StrideCase cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {90, 272}};
    const int32_t height = 3;
    for (const StrideCase& c : cases) {
        int32_t stride = 0, imageBytes = 0;
        EXPECT_EQ(bmpRowLayout(height, c.width, nullptr, &imageBytes, &stride), StatusOk);
        EXPECT_EQ(stride, c.stride) << c.width;
        EXPECT_EQ(imageBytes, c.stride * height) << c.width;

        // The header block computes the image size its own way; it must agree.
        uint8_t h[54] = {};
        int32_t fileBytes = 0;
        buildBmpHeaders(height, c.width, h, &fileBytes);
        EXPECT_EQ(le32(h + 34), static_cast<uint32_t>(c.stride * height)) << c.width;
        EXPECT_EQ(fileBytes, 54 + c.stride * height) << c.width;
    }
}

TEST(BmpLayout, ImageSizesBeyond31BitsKeepTheirLow32Bits) {
    // 3,000,000 bytes per row x 1000 rows does not fit a signed 32-bit size.
    const int32_t width = 1000000, height = 1000;
    // Above 2^31 - 1 but below 2^32, so the bits survive in an int32_t, which then reads as
    // -1294967296; the checks cast back to unsigned before comparing.
    const uint32_t image = 3000000000u;
    int32_t imageBytes = 0;
    EXPECT_EQ(bmpRowLayout(height, width, nullptr, &imageBytes, nullptr), StatusOk);
    EXPECT_EQ(static_cast<uint32_t>(imageBytes), image);
    uint8_t h[54] = {};
    int32_t fileBytes = 0;
    buildBmpHeaders(height, width, h, &fileBytes);
    EXPECT_EQ(le32(h + 34), image);
    EXPECT_EQ(le32(h + 2), image + 54u);
    EXPECT_EQ(static_cast<uint32_t>(fileBytes), image + 54u);
}

TEST(BmpLayout, NoBufferMeansNoFileSize) {
    // -9 is no possible size, so finding it afterwards shows that the place was not written at
    // all, not even with 0.
    int32_t fileBytes = -9;
    buildBmpHeaders(480, 640, nullptr, &fileBytes);
    EXPECT_EQ(fileBytes, -9);
}

}  // namespace
}  // namespace zeb
