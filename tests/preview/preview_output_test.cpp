// Colour conversion, row resampling and the BMP written for a preview.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "pipeline/picture_sinks.h"
#include "preview/preview.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;

// One pixel before and after conversion. Chroma is signed around 0, and the expected bytes are
// listed in the order they are written: blue, green, red.
struct Colour {
    uint8_t y;
    int8_t cb;
    int8_t cr;
    uint8_t blue, green, red;
};

// The braces widen the 8-bit values to int; streamed as they are, they would print as characters.
void PrintTo(const Colour& c, std::ostream* os) {
    *os << "Y " << int{c.y} << ", Cb " << int{c.cb} << ", Cr " << int{c.cr};
}

// Test names may not hold a minus sign, so -20 becomes "minus20".
std::string signedName(int value) {
    return value < 0 ? "minus" + std::to_string(-value) : std::to_string(value);
}

class PreviewColour : public ::testing::TestWithParam<Colour> {};

TEST_P(PreviewColour, ConvertsStudioRangeWithClamping) {
    const Colour& c = GetParam();
    // The casts keep the bit pattern, so a Cb of -20 is stored as 236 and must be read back as
    // signed.
    const uint8_t source[4] = {c.y, static_cast<uint8_t>(c.cb), static_cast<uint8_t>(c.cr), 0};
    uint8_t out[4] = {1, 2, 3, 4};
    ASSERT_EQ(previewToRgb(source, 4, out, 4, 4, 1, 1), StatusOk);
    EXPECT_EQ(out[0], c.blue);
    EXPECT_EQ(out[1], c.green);
    EXPECT_EQ(out[2], c.red);
    EXPECT_EQ(out[3], 4);  // beyond the pixel nothing is written
}

// Luma 16 is black, and each step above it adds 76308 / 65536, about 1.164, rounded down. So 235
// gives 254, while 236 gives 256 and is clamped to 255. Luma below 16 clamps to 0, and strong
// chroma pushes single channels past either end.
INSTANTIATE_TEST_SUITE_P(
    Preview, PreviewColour,
    ::testing::Values(Colour{16, 0, 0, 0, 0, 0}, Colour{235, 0, 0, 254, 254, 254},
                      Colour{236, 0, 0, 255, 255, 255}, Colour{128, 0, 0, 130, 130, 130},
                      Colour{0, 0, 0, 0, 0, 0}, Colour{128, -20, 30, 90, 113, 178},
                      Colour{235, 0, 127, 254, 151, 255}, Colour{16, -128, 0, 0, 50, 0},
                      Colour{255, 127, 127, 255, 125, 255}, Colour{0, -128, -128, 0, 135, 0}),
    [](const auto& info) {
        std::string name = "Y";
        name += signedName(info.param.y);
        name += "Cb";
        name += signedName(info.param.cb);
        name += "Cr";
        name += signedName(info.param.cr);
        return name;
    });

// The fixed seed makes each run use the same bytes, so a failure can be repeated.
std::vector<uint8_t> randomWorkPicture(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> picture(kPreviewPictureBytes);
    for (uint8_t& byte : picture) {
        byte = static_cast<uint8_t>(random());
    }
    return picture;
}

// In place, each B, G, R triple lands on or before its own Y, Cb, Cr; the
// result must equal a conversion into a separate buffer.
TEST(PreviewOutput, ConvertsInPlaceAsIntoASeparateBuffer) {
    std::vector<uint8_t> picture = randomWorkPicture(5);
    std::vector<uint8_t> separate(kPreviewPictureBytes, 0);
    // This call has to come first, since the in-place conversion below overwrites its own source.
    ASSERT_EQ(previewToRgb(picture.data(), 368, separate.data(), 272, kPreviewPictureBytes, 72, 90),
              StatusOk);
    ASSERT_EQ(previewToRgb(picture.data(), 368, picture.data(), 272, kPreviewPictureBytes, 72, 90),
              StatusOk);
    for (size_t row = 0; row < 72; ++row) {
        // Only the 90 * 3 = 270 pixel bytes are compared. The last 2 of each 272-byte row are
        // padding and may differ between the buffers.
        for (size_t i = 0; i < 270; ++i) {
            ASSERT_EQ(picture[row * 272 + i], separate[row * 272 + i]) << "row " << row;
        }
    }
}

TEST(PreviewOutput, RefusesADestinationTooSmallForTheRows) {
    std::vector<uint8_t> source(368 * 2, 100);
    // One byte short of two full rows. The last pixel would end at byte 542 and still fit in these
    // 543, so the size check counts whole rows of 272, padding included.
    std::vector<uint8_t> destination(272 * 2 - 1, 7);
    EXPECT_EQ(previewToRgb(source.data(), 368, destination.data(), 272,
                           static_cast<int32_t>(destination.size()), 2, 90),
              StatusFailed);
    // The refusal comes before any row is written, not after the first one that fits.
    EXPECT_TRUE(
        std::all_of(destination.begin(), destination.end(), [](uint8_t b) { return b == 7; }));
}

struct ResampleCase {
    int32_t rows;
    int32_t width;                                   // destination width (source: 90)
    std::vector<std::pair<int32_t, int32_t>> picks;  // destination pixel, source pixel
    std::vector<int32_t> doubled;  // destination pixels equal to their right neighbour
    std::vector<int32_t> skipped;  // source pixels not used
};

void PrintTo(const ResampleCase& c, std::ostream* os) {
    *os << c.rows << " rows, 90 to " << c.width << " pixels";
}

class PreviewResample : public ::testing::TestWithParam<ResampleCase> {};

// Every source pixel carries its column and row, so the picks can be read
// back from the resampled rows.
TEST_P(PreviewResample, PicksNearestColumnsInPlace) {
    const ResampleCase& c = GetParam();
    // The filler is neither a row number nor the 0xA5 mark, so a pixel picked from padding or from
    // beyond the rows is noticed.
    std::vector<uint8_t> picture(kPreviewPictureBytes, 0xEE);
    for (int32_t row = 0; row < c.rows; ++row) {
        for (int32_t column = 0; column < 90; ++column) {
            // Source rows are 272 bytes apart, 270 of pixels and 2 of padding.
            uint8_t* p = picture.data() + row * 272 + column * 3;
            p[0] = static_cast<uint8_t>(column);
            p[1] = static_cast<uint8_t>(row);
            p[2] = 0xA5;
        }
    }
    // Source and destination are the same buffer. At 96 pixels an output row takes 288 bytes
    // against 272 in the source, so output row 0 covers the first 16 bytes of source row 1. Those
    // must be read before they are overwritten.
    ASSERT_EQ(
        resamplePreviewRows(picture.data(), picture.data(), c.rows, 90, c.rows, c.width, 3, 4),
        StatusOk);
    // Both widths give rows that are already multiples of 4 bytes, 240 and 288, so the output has
    // no padding.
    const int32_t stride = c.width * 3;
    std::vector<int32_t> columns(static_cast<size_t>(c.width));
    for (int32_t row = 0; row < c.rows; ++row) {
        for (int32_t x = 0; x < c.width; ++x) {
            const uint8_t* p = picture.data() + row * stride + x * 3;
            ASSERT_EQ(p[1], row) << "row " << row << " pixel " << x;
            ASSERT_EQ(p[2], 0xA5) << "row " << row << " pixel " << x;
            // Row 0 records which source column each pixel came from; later rows must make the
            // same choice.
            if (row == 0) {
                columns[static_cast<size_t>(x)] = p[0];
            } else {
                ASSERT_EQ(p[0], columns[static_cast<size_t>(x)]) << "row " << row << " pixel " << x;
            }
        }
    }
    for (auto [x, source] : c.picks) {
        EXPECT_EQ(columns[static_cast<size_t>(x)], source) << "destination pixel " << x;
    }
    // With the columns never decreasing, the doubled and skipped lists together settle the whole
    // mapping: 90 columns less 10 skipped make 80, and 90 plus 6 doubled make 96.
    std::vector<int32_t> doubled;
    for (int32_t x = 0; x + 1 < c.width; ++x) {
        EXPECT_LE(columns[static_cast<size_t>(x)], columns[static_cast<size_t>(x) + 1]);
        if (columns[static_cast<size_t>(x)] == columns[static_cast<size_t>(x) + 1]) {
            doubled.push_back(x);
        }
    }
    EXPECT_EQ(doubled, c.doubled);
    const std::set<int32_t> used(columns.begin(), columns.end());
    std::vector<int32_t> skipped;
    for (int32_t column = 0; column < 90; ++column) {
        if (used.count(column) == 0) {
            skipped.push_back(column);
        }
    }
    EXPECT_EQ(skipped, c.skipped);
}

// The picks agree with x * 90 / width rounded down. At width 80, pixel 7 gives 7.875 and takes
// column 7, while pixel 8 gives 9, so column 8 is skipped. At width 96, pixels 16 and 17 give 15
// and 15.9, so both take column 15.
INSTANTIATE_TEST_SUITE_P(
    Preview, PreviewResample,
    ::testing::Values(ResampleCase{60,
                                   80,
                                   {{0, 0}, {7, 7}, {8, 9}, {79, 88}},
                                   {},
                                   {8, 17, 26, 35, 44, 53, 62, 71, 80, 89}},
                      ResampleCase{
                          72, 96, {{0, 0}, {1, 0}, {2, 1}, {95, 89}}, {0, 16, 32, 48, 64, 80}, {}}),
    [](const auto& info) { return "to" + std::to_string(info.param.width); });

// Either pointer alone being null is enough for a refusal.
TEST(PreviewOutput, ResampleRefusesMissingBuffers) {
    std::vector<uint8_t> picture(kPreviewPictureBytes);
    EXPECT_EQ(resamplePreviewRows(nullptr, picture.data(), 60, 90, 60, 80, 3, 4), StatusFailed);
    EXPECT_EQ(resamplePreviewRows(picture.data(), nullptr, 60, 90, 60, 80, 3, 4), StatusFailed);
}

// A context over a caller-owned picture whose luma differs row by row and
// carries no colour, so each BMP row is one grey level.
struct RowGradient {
    explicit RowGradient(DvSystem system) : picture(kPreviewPictureBytes, 0) {
        // The reset must precede the geometry call, whose results it would otherwise wipe out.
        context = PreviewContext{};
        (void)fillPreviewGeometry(system, 0, 0, &context);
        // The context points into this object's own vector, so a copy of the struct would still
        // refer to the original's pixels.
        context.picture = picture.data();
        context.pictureBytes = kPreviewPictureBytes;
        context.pictureRows = kPreviewRows;
        context.pictureColumns = kPreviewColumns;
        context.pixelBytes = kPreviewPixelBytes;
        // Luma rises by 3 per row, from 16 to 229 at row 71. It stays below the clamping range, so
        // each row gets a grey level of its own.
        for (int32_t row = 0; row < context.geometry.codedHeight; ++row) {
            for (int32_t column = 0; column < 90; ++column) {
                picture[static_cast<size_t>(row * kPreviewRowBytes + column * 4)] =
                    static_cast<uint8_t>(16 + 3 * row);
            }
        }
    }
    // The grey expected for a row, with the 16 of black already taken off. Row 1 gives 3 and row
    // 71 gives 213 * 76308 >> 16 = 248.
    static uint8_t greyOf(int32_t row) { return static_cast<uint8_t>(((3 * row) * 76308) >> 16); }

    std::vector<uint8_t> picture;
    PreviewContext context;
};

// The top byte is widened before the shift, because a value of 0x80 or more would not fit a signed
// int when moved up 24 bits. The caller makes sure that four bytes exist at the offset.
uint32_t le32(const Bytes& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

struct FileCase {
    DvSystem system;
    int32_t width;
    int32_t height;
    size_t fileBytes;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.system << " lines, " << c.width << " x " << c.height;
}

class PreviewFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(PreviewFile, WritesBottomUpThumbnail) {
    const FileCase& c = GetParam();
    RowGradient source(c.system);
    test::TempDir dir;
    const std::string path = dir.file("thumb.bmp");
    BmpFileSink sink(path.c_str());
    ASSERT_EQ(writePreviewPicture(source.context, sink), StatusOk);
    // The file is read while the sink is still alive, so the write must have put all bytes in the
    // file by the time it returns.
    const Bytes bmp = test::readBytes(path);
    // Stops the test on a wrong size, which keeps the indexed reads below inside the buffer.
    ASSERT_EQ(bmp.size(), c.fileBytes);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(le32(bmp, 2), c.fileBytes);
    EXPECT_EQ(le32(bmp, 18), static_cast<uint32_t>(c.width));
    // A positive height in a BMP header means that the bottom row is stored first.
    EXPECT_EQ(le32(bmp, 22), static_cast<uint32_t>(c.height));
    const size_t stride = static_cast<size_t>(c.width) * 3;
    for (int32_t k = 0; k < c.height; ++k) {
        // File row 0 is the picture's last row: for 60 rows that is row 59, with grey 206.
        // Resampling changes only columns, which are all alike within a row, so the grey is exact.
        const uint8_t grey = RowGradient::greyOf(c.height - 1 - k);
        for (size_t i = 0; i < stride; ++i) {
            ASSERT_EQ(bmp[54 + static_cast<size_t>(k) * stride + i], grey) << "file row " << k;
        }
    }
}

// The sizes are the 54 header bytes plus the pixels: 80 * 60 * 3 + 54 = 14454 and 96 * 72 * 3 + 54
// = 20790.
INSTANTIATE_TEST_SUITE_P(Preview, PreviewFile,
                         ::testing::Values(FileCase{kSystem525, 80, 60, 14454},
                                           FileCase{kSystem625, 96, 72, 20790}),
                         [](const auto& info) { return std::to_string(info.param.system); });

TEST(PreviewOutput, ReportsDestinationFailures) {
    struct Case {
        const char* path;
        ConvStatus expected;
    };
    std::vector<Case> cases = {Case{"/nonexistent-folder/thumb.bmp", StatusOpenFailed}};
    // This device opens normally and then fails writes as a full disk would, which separates a
    // write failure from an open failure. It does not exist on every platform.
    if (test::hasFullDevice()) {
        cases.push_back(Case{"/dev/full", StatusWriteFailed});
    }
    for (const Case& c : cases) {
        for (DvSystem system : {kSystem525, kSystem625}) {
            // Picture and sink are made anew on each pass, so no case sees what an earlier one
            // left behind.
            RowGradient source(system);
            BmpFileSink sink(c.path);
            EXPECT_EQ(writePreviewPicture(source.context, sink), c.expected)
                << c.path << " " << system;
        }
    }
}

}  // namespace
}  // namespace zeb
