// The two chroma fills of the preview work picture.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "preview/preview.h"

namespace zeb {
namespace {

using Picture = std::vector<uint8_t>;

// Points at the first byte of a pixel, where byte 1 is Cb and byte 2 is Cr. It needs a mutable
// picture, so tests holding a const `before` read it through a copy.
uint8_t* at(Picture& picture, int32_t row, int32_t column) {
    return picture.data() + row * kPreviewRowBytes + column * kPreviewPixelBytes;
}

// Chroma is stored as two's complement, so a stored 0x80 reads back as -128.
int8_t cb(Picture& picture, int32_t row, int32_t column) {
    return static_cast<int8_t>(at(picture, row, column)[1]);
}

int8_t cr(Picture& picture, int32_t row, int32_t column) {
    return static_cast<int8_t>(at(picture, row, column)[2]);
}

// A fixed seed gives the same bytes on each run, so a failure can be reproduced; only the low 8
// bits of each draw are kept.
Picture randomPicture(unsigned seed) {
    std::mt19937 random(seed);
    Picture picture(kPreviewPictureBytes);
    for (uint8_t& byte : picture) {
        byte = static_cast<uint8_t>(random());
    }
    return picture;
}

// Bytes 0 and 3 of every pixel, and all bytes outside [rows x 90], are
// left as they were.
void expectOnlyChromaOfPictureChanged(const Picture& before, const Picture& after, int32_t rows) {
    // From row `rows` down and from column 90 on, all four bytes are compared. The first mismatch
    // returns from this helper only, not from the calling test.
    for (int32_t row = 0; row < kPreviewRows; ++row) {
        for (int32_t column = 0; column < kPreviewColumns; ++column) {
            const size_t p = static_cast<size_t>(row * kPreviewRowBytes + column * 4);
            const bool inside = row < rows && column < 90;
            for (int32_t b = 0; b < 4; ++b) {
                if (inside && (b == 1 || b == 2)) {
                    continue;
                }
                ASSERT_EQ(before[p + b], after[p + b])
                    << "row " << row << " column " << column << " byte " << b;
            }
        }
    }
}

// `expected[j - 1]` is (4a + j(b - a)) / 4, with the division applied to the whole sum. From -128
// to 127 at j = 1 that is -257 / 4 = -64; rounding the step alone would give -128 + 63 = -65.
struct Interpolation {
    int8_t a;
    int8_t b;
    int8_t expected[3];
};

// The int conversion prints numbers; a streamed int8_t would come out as a character.
void PrintTo(const Interpolation& c, std::ostream* os) {
    *os << "from " << int{c.a} << " to " << int{c.b};
}

// GoogleTest parameter names can't contain a minus sign, so -7 becomes "minus7".
std::string signedName(int value) {
    return value < 0 ? "minus" + std::to_string(-value) : std::to_string(value);
}

class Chroma411Interpolation : public ::testing::TestWithParam<Interpolation> {};

// Pixels 4k+1..4k+3 lie 1/4, 2/4, 3/4 of the way from pixel 4k to 4k+4,
// each rounded toward zero; Cr runs the other way to keep the two apart.
TEST_P(Chroma411Interpolation, InterpolatesBetweenMacroblocks) {
    const Interpolation& c = GetParam();
    // With k = 5 the end points are columns 20 and 24, well clear of the group at column 88, which
    // is filled differently.
    Picture picture(kPreviewPictureBytes, 0);
    const int32_t row = 7;
    const int32_t k = 5;
    at(picture, row, 4 * k)[1] = static_cast<uint8_t>(c.a);
    at(picture, row, 4 * k + 4)[1] = static_cast<uint8_t>(c.b);
    at(picture, row, 4 * k)[2] = static_cast<uint8_t>(-c.a);
    at(picture, row, 4 * k + 4)[2] = static_cast<uint8_t>(-c.b);
    ASSERT_EQ(fillPreviewChroma411(picture.data()), StatusOk);
    for (int32_t j = 1; j <= 3; ++j) {
        EXPECT_EQ(cb(picture, row, 4 * k + j), c.expected[j - 1]) << "j " << j;
    }
    // -128 has no int8_t negative: 128 is stored as 0x80 and reads as -128 again, so Cr would not
    // mirror Cb. For other values truncation toward zero is symmetric, and the negated results are
    // exact.
    if (c.a != -128 && c.b != -128) {
        for (int32_t j = 1; j <= 3; ++j) {
            EXPECT_EQ(cr(picture, row, 4 * k + j), -c.expected[j - 1]) << "j " << j;
        }
    }
    EXPECT_EQ(cb(picture, row, 4 * k), c.a);
    EXPECT_EQ(cb(picture, row, 4 * k + 4), c.b);
}

INSTANTIATE_TEST_SUITE_P(
    Preview, Chroma411Interpolation,
    ::testing::Values(Interpolation{0, 7, {1, 3, 5}}, Interpolation{0, -7, {-1, -3, -5}},
                      Interpolation{10, 10, {10, 10, 10}}, Interpolation{-128, 127, {-64, 0, 63}},
                      Interpolation{127, -128, {63, 0, -64}}),
    [](const auto& info) {
        return "from" + signedName(info.param.a) + "to" + signedName(info.param.b);
    });

TEST(ChromaFill, RightMostMacroblocksSpreadBeforeInterpolation) {
    const Picture before = randomPicture(411);
    Picture picture = before;
    ASSERT_EQ(fillPreviewChroma411(picture.data()), StatusOk);
    Picture original = before;
    // Each even row's sample at column 88 must cover the 2x2 group at its right edge, replacing
    // the random values in the odd row below.
    for (int32_t row = 0; row < 60; row += 2) {
        const int8_t cb88 = cb(original, row, 88);
        const int8_t cr88 = cr(original, row, 88);
        for (auto [r, c] : {std::pair{row, 88}, {row, 89}, {row + 1, 88}, {row + 1, 89}}) {
            EXPECT_EQ(cb(picture, r, c), cb88) << "row " << r << " column " << c;
            EXPECT_EQ(cr(picture, r, c), cr88) << "row " << r << " column " << c;
        }
        // The odd row's last group leads towards the copied sample.
        const int32_t odd = row + 1;
        const int32_t a = cb(original, odd, 84);
        for (int32_t j = 1; j <= 3; ++j) {
            // The end point is the even row's sample, not the odd row's own old value at column
            // 88, so this fails if interpolation runs before the spread. With a = 10 and cb88 =
            // -10 the three pixels are 5, 0 and -5.
            EXPECT_EQ(cb(picture, odd, 84 + j), (4 * a + j * (cb88 - a)) / 4) << "row " << odd;
        }
    }
    expectOnlyChromaOfPictureChanged(before, picture, 60);
}

TEST(ChromaFill, Spreads420ChromaOverEach2x2Group) {
    const Picture before = randomPicture(420);
    Picture picture = before;
    ASSERT_EQ(fillPreviewChroma420(picture.data()), StatusOk);
    Picture original = before;
    for (int32_t row = 0; row < 72; row += 2) {
        for (int32_t column = 0; column < 90; column += 2) {
            for (int32_t dy = 0; dy < 2; ++dy) {
                for (int32_t dx = 0; dx < 2; ++dx) {
                    // Expected values come from the untouched copy, so a fill that altered the
                    // group's top-left sample itself is caught too.
                    ASSERT_EQ(cb(picture, row + dy, column + dx), cb(original, row, column));
                    ASSERT_EQ(cr(picture, row + dy, column + dx), cr(original, row, column));
                }
            }
        }
    }
    expectOnlyChromaOfPictureChanged(before, picture, 72);
}

}  // namespace
}  // namespace zeb
