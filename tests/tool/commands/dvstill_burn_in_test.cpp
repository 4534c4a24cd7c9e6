// --burn-in run as a program: convert, batch and index --stills draw the
// text onto the picture before it is stored, in every format and at every
// quality, changing the picture only near the corner asked for; the fields
// are those of the frame (shifted by --clock-offset), so a template draws
// exactly what the same line given as plain text draws; a font that cannot
// be found fails before anything is written.
#include <gtest/gtest.h>

// jpeglib.h wants the size types of <cstdio> declared first.
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <filesystem>
#include <string>
#include <vector>

#include "support/images.h"
#include "support/test_support.h"
#include "tool/tool_support.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::filesIn;
using test::fixturePath;
using test::Image;
using test::readBytes;
using test::shellQuote;
using test::TempDir;

test::ProgramRun dvstill(const std::string& args, const std::string& prefix = "") {
    test::DvstillCall call;
    call.prefix = prefix;
    return test::dvstill(args, call);
}

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void onJpegFailure(j_common_ptr jpeg) {
    std::longjmp(reinterpret_cast<JpegFailure*>(jpeg->err)->jump, 1);
}

// The RGB pixels of a JPEG; nothing held by libjpeg has a destructor.
bool decodeJpeg(jpeg_decompress_struct* jpeg, JpegFailure* failure, const test::Bytes& bytes,
                Image* image) {
    if (setjmp(failure->jump) != 0) {
        return false;
    }
    jpeg_create_decompress(jpeg);
    jpeg_mem_src(jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(jpeg, TRUE);
    jpeg->out_color_space = JCS_RGB;
    jpeg_start_decompress(jpeg);
    image->width = static_cast<int>(jpeg->output_width);
    image->height = static_cast<int>(jpeg->output_height);
    image->channels = 3;
    image->pixels.resize(static_cast<size_t>(image->width) * image->height * 3);
    while (jpeg->output_scanline < jpeg->output_height) {
        JSAMPROW row = image->pixels.data() + static_cast<size_t>(jpeg->output_scanline) *
                                                  static_cast<size_t>(image->width) * 3;
        jpeg_read_scanlines(jpeg, &row, 1);
    }
    jpeg_finish_decompress(jpeg);
    return true;
}

Image readPicture(const std::string& path) {
    if (path.ends_with(".png")) {
        return test::readPng(path);
    }
    if (path.ends_with(".bmp")) {
        return test::readBmp(path);
    }
    Image image;
    jpeg_decompress_struct jpeg{};
    JpegFailure failure{};
    jpeg.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = onJpegFailure;
    const test::Bytes bytes = readBytes(path);
    if (!decodeJpeg(&jpeg, &failure, bytes, &image)) {
        ADD_FAILURE() << "libjpeg cannot read " << path;
    }
    jpeg_destroy_decompress(&jpeg);
    return image;
}

// The rectangle that holds every pixel in which two pictures of one size
// differ; width 0 when they are equal.
struct Region {
    int x0 = 0;
    int y0 = 0;
    int x1 = -1;  // inclusive
    int y1 = -1;
    int count = 0;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

Region differences(const Image& a, const Image& b) {
    Region region;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
        return region;
    }
    region.x0 = a.width;
    region.y0 = a.height;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            bool differs = false;
            for (int c = 0; c < a.channels; ++c) {
                differs = differs || a.at(x, y, c) != b.at(x, y, c);
            }
            if (differs) {
                ++region.count;
                region.x0 = std::min(region.x0, x);
                region.y0 = std::min(region.y0, y);
                region.x1 = std::max(region.x1, x);
                region.y1 = std::max(region.y1, y);
            }
        }
    }
    return region;
}

// What burn-in changes lies in a strip along the bottom and on the corner's
// side, as high as a few twentieths of the picture: `slack` pixels more for
// the blocks a JPEG codes together.
void expectNearTheCorner(const Region& changed, const Image& picture, bool right, int slack) {
    ASSERT_GT(changed.count, 0) << "no text";
    EXPECT_GE(changed.y0, picture.height * 4 / 5 - slack);
    EXPECT_LE(changed.height(), picture.height / 8 + 2 * slack);
    EXPECT_GE(changed.height(), picture.height / 30);
    if (right) {
        EXPECT_GE(changed.x0, picture.width / 3 - slack);
        EXPECT_LT(changed.x1, picture.width - 1);
    } else {
        EXPECT_GT(changed.x0, 0);
        EXPECT_LE(changed.x1, picture.width * 2 / 3 + slack);
    }
}

// noisy625.dv: a photograph with camera-like noise, timecode 00:30:00:00
// on, recorded 2006-05-04 03:02:01.
const std::string kStream = fixturePath("noisy625.dv");

TEST(DvstillBurnIn, TheTextChangesThePictureOnlyNearItsCornerInEveryFormat) {
    TempDir dir;
    struct Case {
        std::string source;
        std::string name;
        std::string options;
        bool right;
        int slack;
    };
    const std::vector<Case> cases = {
        {kStream, "exact.bmp", "--quality exact", true, 0},
        {kStream, "high.png", "", true, 0},
        {kStream, "left.png", "--frame 2", false, 0},
        {kStream, "native.png", "--size native --aspect itu", true, 0},
        {kStream, "fine.jpg", "--quality 95", true, 16},
        {kStream, "coarse.jpg", "--quality 60 --quality exact", false, 16},
        {fixturePath("photo525w.dvf"), "wide.png", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = dir.file("plain-" + c.name);
        const std::string burnt = dir.file(c.name);
        ASSERT_EQ(
            dvstill("convert " + shellQuote(c.source) + " " + shellQuote(plain) + " " + c.options)
                .status,
            0);
        const test::ProgramRun run = dvstill(
            "convert " + shellQuote(c.source) + " " + shellQuote(burnt) + " " + c.options +
            " --burn-in '{timecode} {date}'" + (c.right ? "" : " --burn-in-corner bottom-left"));
        ASSERT_EQ(run.status, 0) << run.err;
        const Image before = readPicture(plain);
        const Image after = readPicture(burnt);
        expectNearTheCorner(differences(before, after), after, c.right, c.slack);
    }
}

// The fields drawn are the frame's: the picture of a template is the
// picture of the line it makes, given as plain text; convert and batch
// alike, the clock offset applied.
TEST(DvstillBurnIn, TemplatesDrawWhatTheFrameRecords) {
    TempDir dir;
    struct Case {
        std::string options;
        std::string text;  // the same line, as plain text
    };
    const std::vector<Case> cases = {
        {"--burn-in '{date} {time}'", "2006-05-04 03:02:01"},
        {"--burn-in '{timecode}' --frame 2", "00:30:00:02"},
        {"--burn-in 'Tape 7 {date} {time}' --clock-offset=-3h", "Tape 7 2006-05-04 00:02:01"},
        {"--burn-in '{date} {time}' --clock-offset +1y2d", "2007-05-06 03:02:01"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string fromTemplate = dir.file("t" + std::to_string(n) + ".png");
        const std::string fromText = dir.file("x" + std::to_string(n++) + ".png");
        std::string options = c.options;
        ASSERT_EQ(dvstill("convert " + shellQuote(kStream) + " " + shellQuote(fromTemplate) + " " +
                          options)
                      .status,
                  0);
        // The plain text with the same frame, without the offset's fields.
        const size_t burnIn = options.find("--burn-in '");
        const size_t end = options.find('\'', burnIn + 11);
        options.replace(burnIn, end + 1 - burnIn, "--burn-in " + shellQuote(c.text));
        ASSERT_EQ(
            dvstill("convert " + shellQuote(kStream) + " " + shellQuote(fromText) + " " + options)
                .status,
            0);
        EXPECT_EQ(differences(readPicture(fromTemplate), readPicture(fromText)).count, 0);
    }

    // Batch: each frame with its own timecode, as convert draws it.
    const std::string out = dir.file("batch");
    const test::ProgramRun run =
        dvstill("batch " + shellQuote(kStream) + " --output-dir " + shellQuote(out) +
                " --burn-in '{timecode}' --frames-around 0");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(filesIn(out).size(), 3u);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const std::string one = dir.file("frame" + std::to_string(frame) + ".png");
        ASSERT_EQ(dvstill("convert " + shellQuote(kStream) + " " + shellQuote(one) +
                          " --frames-around 0 --frame " + std::to_string(frame) +
                          " --burn-in 00:30:00:0" + std::to_string(frame))
                      .status,
                  0);
        EXPECT_EQ(differences(readPicture(out + "/noisy625-00000" + std::to_string(frame) + ".png"),
                              readPicture(one))
                      .count,
                  0);
    }
}

// index --stills: the still of each shot carries the burnt-in text, its
// recording date in EXIF shifted by the clock offset and the recorded one
// beside it.
TEST(DvstillBurnIn, IndexStillsTakeTheTextAndTheClockOffset) {
    TempDir dir;
    const std::string plain = dir.file("plain");
    const std::string burnt = dir.file("burnt");
    const std::string text = dir.file("text");
    ASSERT_EQ(dvstill("index " + shellQuote(kStream) + " --stills --quiet --output-dir " +
                      shellQuote(plain))
                  .status,
              0);
    const test::ProgramRun run =
        dvstill("index " + shellQuote(kStream) + " --stills --quiet --output-dir " +
                shellQuote(burnt) + " --clock-offset +1d --burn-in '{date} {time}'");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(dvstill("index " + shellQuote(kStream) + " --stills --quiet --output-dir " +
                      shellQuote(text) + " --burn-in '2006-05-05 03:02:01'")
                  .status,
              0);
    const std::string still = "/stills/shot-0001.png";
    ASSERT_TRUE(fs::exists(burnt + still)) << run.err;
    const Image after = readPicture(burnt + still);
    expectNearTheCorner(differences(readPicture(plain + still), after), after, true, 0);
    EXPECT_EQ(differences(after, readPicture(text + still)).count, 0);

    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) {
        FAIL() << "exiftool is needed (scripts/install-deps.sh installs it)";
    }
    const auto tag = [](const std::string& file, const std::string& name) {
        return test::runCommand("exiftool -s3 -" + name + " " + shellQuote(file)).out;
    };
    EXPECT_EQ(tag(burnt + still, "DateTimeOriginal"), "2006:05:05 03:02:01\n");
    EXPECT_EQ(tag(burnt + still, "CreateDate"), "2006:05:04 03:02:01\n");
    EXPECT_EQ(tag(plain + still, "DateTimeOriginal"), "2006:05:04 03:02:01\n");
    EXPECT_EQ(tag(plain + still, "CreateDate"), "");

    // Both options are for the stills.
    for (const char* option : {"--clock-offset +1d", "--burn-in x"}) {
        const test::ProgramRun refused = dvstill("index " + shellQuote(kStream) + " --output-dir " +
                                                 shellQuote(dir.file("no")) + " " + option);
        EXPECT_EQ(refused.status, 2) << option;
        EXPECT_TRUE(contains(refused.err, "requires --stills")) << refused.err;
    }
}

// Without a font: a clear error, before anything is written.
TEST(DvstillBurnIn, NoFontFailsBeforeAnythingIsWritten) {
    TempDir dir;
    // A fontconfig that knows no font folder.
    const std::string config = dir.file("fonts.conf");
    {
        std::FILE* file = std::fopen(config.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fprintf(file,
                     "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                     "<fontconfig><cachedir>%s</cachedir></fontconfig>\n",
                     dir.file("cache").c_str());
        std::fclose(file);
    }
    const std::string noFonts = "FONTCONFIG_FILE=" + shellQuote(config);
    struct Case {
        std::string command;
        std::string prefix;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"convert " + shellQuote(kStream) + " " + shellQuote(dir.file("out/a.png")) +
             " --burn-in '{date}'",
         noFonts,
         "dvstill: no font for the burnt-in text: fontconfig finds none for 'sans-serif:bold'; "
         "install a font package such as fonts-dejavu-core, or name a font file with "
         "--burn-in-font\n"},
        {"batch " + shellQuote(kStream) + " --output-dir " + shellQuote(dir.file("out")) +
             " --burn-in '{date}'",
         noFonts, "dvstill: no font for the burnt-in text"},
        {"index " + shellQuote(kStream) + " --stills --output-dir " + shellQuote(dir.file("out")) +
             " --burn-in '{date}'",
         noFonts, "dvstill: no font for the burnt-in text"},
        {"convert " + shellQuote(kStream) + " " + shellQuote(dir.file("out/b.png")) +
             " --burn-in '{date}' --burn-in-font " + shellQuote(dir.file("missing.ttf")),
         "",
         "dvstill: cannot use the font '" + dir.file("missing.ttf") +
             "' for the burnt-in text: No such file or directory"},
    };
    fs::create_directories(dir.file("out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const test::ProgramRun run = dvstill(c.command, c.prefix);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(filesIn(dir.file("out")).empty());
    }
}

}  // namespace
}  // namespace zeb
