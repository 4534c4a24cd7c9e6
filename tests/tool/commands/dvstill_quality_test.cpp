// dvstill's high-quality output: --quality high gives a picture closer to
// the photograph a DV frame was encoded from than the exact one, at the
// sizes and aspects asked for, with the pixel aspect of a native-size PNG
// in its pHYs chunk; the settings that belong to it are refused without it;
// from a stream, adaptive de-interlacing looks at the frames around.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/images.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::TempDir;

int dvstill(const std::string& args) {
    const std::string command = "env -u ZEB_DV16_MAPS '" + std::string(ZEB_DVSTILL) + "' " + args +
                                " >/dev/null 2>&1 </dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

struct PixelsPerUnit {
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    bool present = false;
};

// The pHYs chunk of a PNG, read with libpng.
PixelsPerUnit pixelsPerUnitOf(const std::string& path) {
    PixelsPerUnit result;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return result;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        int unit = 0;
        result.present = png_get_pHYs(png, info, &result.x, &result.y, &unit) != 0;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return result;
}

// Frames of two encoders: one filtering chroma onto DV's own sample places
// (.sited), and ffmpeg's, which centres it. The default picture is the high
// one with the siting each encoder used, found from the picture.
TEST(DvstillQuality, HighIsCloserToThePhotographThanExact) {
    TempDir dir;
    const struct {
        const char* still;
        const char* truth;
        const char* options;
    } cases[] = {
        {"garden625.sited.dvf", "garden625.ref.png", "--quality high --chroma-siting dv"},
        {"garden525w.sited.dvf", "garden525w.ref.png", "--quality high --chroma-siting dv"},
        {"photo625.dvf", "photo625.ref.png", "--quality high --chroma-siting centred"},
        {"meadow525.dvf", "meadow525.ref.png", "--quality high --chroma-siting centred"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.still);
        const std::string source = test::fixturePath(c.still);
        const std::string exact = dir.file("exact.png");
        const std::string high = dir.file("high.png");
        const std::string chosen = dir.file("default.png");
        ASSERT_EQ(dvstill("convert '" + source + "' '" + exact + "' --quality exact"), 0);
        ASSERT_EQ(dvstill("convert '" + source + "' '" + high + "' " + c.options), 0);
        ASSERT_EQ(dvstill("convert '" + source + "' '" + chosen + "'"), 0);
        EXPECT_EQ(test::readBytes(chosen), test::readBytes(high));
        const test::Image truth = test::readPng(test::fixturePath(c.truth));
        const test::Image exactPicture = test::readPng(exact);
        const test::Image highPicture = test::readPng(high);
        ASSERT_EQ(highPicture.width, truth.width);
        ASSERT_EQ(highPicture.height, truth.height);
        EXPECT_GT(test::psnr(highPicture, truth), test::psnr(exactPicture, truth) + 1.0);
    }
}

TEST(DvstillQuality, SizesAndAspectsOfTheHighPath) {
    TempDir dir;
    const std::string source = test::fixturePath("photo625.dvf");
    struct Case {
        const char* options;
        int width;
        bool pixelAspect;  // a pHYs chunk with the 720-column pixel aspect
        png_uint_32 x, y;
        // A BMP's biXPelsPerMeter and biYPelsPerMeter: the library's for
        // square pixels, in the inverse ratio of the pixel aspect otherwise.
        uint32_t bmpX, bmpY;
    };
    const Case cases[] = {
        {"--quality high", 768, false, 0, 0, 12000, 12000},
        {"--quality high --aspect itu", 767, false, 0, 0, 12000, 12000},
        {"--quality high --size native", 720, true, 15, 16, 11250, 12000},
        {"--quality high --aspect itu --size native", 720, true, 54, 59, 54 * 203, 59 * 203},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = dir.file("out.png");
        ASSERT_EQ(dvstill("convert '" + source + "' '" + out + "' " + c.options), 0);
        EXPECT_EQ(test::readPng(out).width, c.width);
        EXPECT_EQ(test::readPng(out).height, 576);
        const PixelsPerUnit phys = pixelsPerUnitOf(out);
        EXPECT_EQ(phys.present, c.pixelAspect);
        if (c.pixelAspect) {
            EXPECT_EQ(phys.x, c.x);
            EXPECT_EQ(phys.y, c.y);
        }
        const std::string bmp = dir.file("out.bmp");
        ASSERT_EQ(dvstill("convert '" + source + "' '" + bmp + "' " + c.options), 0);
        const test::Bytes file = test::readBytes(bmp);
        ASSERT_GE(file.size(), 54u);
        const auto le32 = [&file](size_t at) {
            return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
                   uint32_t{file[at + 3]} << 24;
        };
        EXPECT_EQ(le32(18), static_cast<uint32_t>(c.width));
        EXPECT_EQ(le32(38), c.bmpX);
        EXPECT_EQ(le32(42), c.bmpY);
    }
}

TEST(DvstillQuality, RefusesWhatDoesNotFit) {
    TempDir dir;
    const std::string source = test::fixturePath("photo625.dvf");
    const std::string out = dir.file("out.png");
    for (const char* options :
         {"--quality superb", "--quality 0", "--aspect itu --quality exact",
          "--size native --quality exact", "--chroma-siting centred --quality exact",
          "--chroma-siting sideways", "--quality 80"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(dvstill("convert '" + source + "' '" + out + "' " + options), 2);
    }
    // The path and a JPEG quality together.
    EXPECT_EQ(dvstill("convert '" + source + "' '" + dir.file("out.jpg") +
                      "' --quality high --quality 80"),
              0);
}

// pan625.dv moves everywhere; its frame 3 alone is pan625f3.dvf. The siting
// is given: the survey of a raw stream from a frame and that of a container
// look at different frames, and this is about the frames around.
TEST(DvstillQuality, AdaptiveDeinterlacingOfAStreamFrameUsesTheFramesAround) {
    TempDir dir;
    const std::string high = " --quality high --deinterlace adaptive-even --chroma-siting dv";
    const auto picture = [&](const std::string& source, const std::string& options) {
        const std::string out = dir.file("out.png");
        std::remove(out.c_str());
        EXPECT_EQ(dvstill("convert '" + source + "' '" + out + "' " + options), 0) << options;
        return test::readPng(out).pixels;
    };
    const std::string pan = test::fixturePath("pan625.dv");
    const auto fromStream = picture(pan, "--frame 3" + high);
    ASSERT_FALSE(fromStream.empty());
    EXPECT_NE(fromStream, picture(test::fixturePath("pan625f3.dvf"), high));
    // The same frames in a container.
    EXPECT_EQ(picture(test::fixturePath("pan625.mov"), "--frame 3" + high), fromStream);
    // A batch of that frame alone reads the frame after it too.
    ASSERT_EQ(dvstill("batch '" + pan + "' --quiet --format png --frames 3 --output-dir '" +
                      dir.file("batch") + "'" + high),
              0);
    EXPECT_EQ(test::readPng(dir.file("batch/pan625-000003.png")).pixels, fromStream);

    // Frame 3 three times: nothing moves, so the frame comes out as woven.
    const test::Bytes bytes = test::readBytes(pan);
    ASSERT_GE(bytes.size(), 4u * 144000);
    const std::string still = dir.file("still.dv");
    FILE* file = std::fopen(still.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(std::fwrite(bytes.data() + 3 * 144000, 1, 144000, file), 144000u);
    }
    std::fclose(file);
    const auto woven = picture(still, "--frame 1 --quality high");
    EXPECT_EQ(picture(still, "--frame 1 --quality high --deinterlace adaptive-odd"), woven);
    EXPECT_NE(picture(still, "--frame 1 --quality high --deinterlace average"), woven);
}

}  // namespace
}  // namespace zeb
