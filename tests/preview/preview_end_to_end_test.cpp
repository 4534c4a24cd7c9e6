// DcFiles made from real DV stills, placed through the generated map files
// and written as thumbnails: the thumbnail's luma must show the picture the
// DV frame was encoded from.
#include <gtest/gtest.h>

#include <vector>

#include "picture/dc_file_maker.h"
#include "pipeline/picture_sinks.h"
#include "preview/preview.h"
#include "support/block_maps.h"
#include "support/images.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;
using test::Image;

// Writes the thumbnail of a DcFile; the payload follows the 32-byte header.
ConvStatus writeThumbnail(DvSystem system, const Bytes& dcFile, const std::string& path) {
    Heap heap;
    PreviewContext* context = createPreviewContext(heap, test::builtMap(system), system, 0);
    if (context == nullptr) {
        return StatusInvalid;
    }
    ConvStatus status = placeDcValues(*context, dcFile.data() + 32);
    if (status == StatusOk) {
        BmpFileSink sink(path.c_str());
        status = writePreviewPicture(*context, sink);
    }
    releasePreviewContext(context);
    EXPECT_EQ(heap.liveBlocks(), 0);
    return status;
}

// The mean of every 8x8 block: what a DC coefficient stands for.
Image blockMeans(const Image& luma) {
    Image means{luma.width / 8, luma.height / 8, 1, {}};
    means.pixels.resize(static_cast<size_t>(means.width) * means.height);
    for (int by = 0; by < means.height; ++by) {
        for (int bx = 0; bx < means.width; ++bx) {
            int sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    sum += luma.at(8 * bx + x, 8 * by + y);
                }
            }
            means.pixels[static_cast<size_t>(by) * means.width + bx] =
                static_cast<uint8_t>((sum + 32) / 64);
        }
    }
    return means;
}

struct StillCase {
    const char* name;
    DvSystem system;
    int width;
    int height;
};

void PrintTo(const StillCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewOfStill : public ::testing::TestWithParam<StillCase> {};

TEST_P(PreviewOfStill, ThumbnailShowsTheEncodedPicture) {
    const StillCase& c = GetParam();
    const Bytes dvf = test::readBytes(test::fixturePath(std::string(c.name) + ".dvf"));
    std::vector<uint8_t> dcFile;
    ASSERT_EQ(makeDcFile(dvf.data(), dvf.size(), &dcFile), StatusOk);
    test::TempDir dir;
    const std::string path = dir.file("thumb.bmp");
    ASSERT_EQ(writeThumbnail(c.system, dcFile, path), StatusOk);

    const Image thumbnail = test::lumaOfRgb(test::readBmp(path));
    ASSERT_EQ(thumbnail.width, c.width);
    ASSERT_EQ(thumbnail.height, c.height);
    const Image source = test::readPng(test::fixturePath(std::string(c.name) + ".y.png"));
    const Image reference = test::resizeBilinear(blockMeans(source), c.width, c.height);
    EXPECT_GT(test::psnr(thumbnail, reference), 20.0);
}

INSTANTIATE_TEST_SUITE_P(Preview, PreviewOfStill,
                         ::testing::Values(StillCase{"dv525", kSystem525, 80, 60},
                                           StillCase{"dv625", kSystem625, 96, 72}),
                         [](const auto& info) { return std::string(info.param.name); });

// A DcFile whose payload is all zero (as a bare header reads): every block
// is mid-grey without colour, so every pixel of the thumbnail is too; a
// pixel the map left out would stay black.
TEST_P(PreviewOfStill, ZeroPayloadGivesUniformGrey) {
    const StillCase& c = GetParam();
    Bytes dcFile = test::makeHeader("DC ", "1.00", c.system == kSystem525 ? "SD5" : "SD6");
    dcFile.resize(32 + (c.system == kSystem525 ? 1350 : 1620) * 6, 0);
    test::TempDir dir;
    const std::string path = dir.file("grey.bmp");
    ASSERT_EQ(writeThumbnail(c.system, dcFile, path), StatusOk);
    const Image rgb = test::readBmp(path);
    ASSERT_EQ(rgb.width, c.width);
    ASSERT_EQ(rgb.height, c.height);
    for (size_t i = 0; i < rgb.pixels.size(); ++i) {
        ASSERT_EQ(rgb.pixels[i], 130) << "sample " << i;
    }
}

}  // namespace
}  // namespace zeb
