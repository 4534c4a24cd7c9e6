// End-to-end behaviour of CNVDV and of the C++ entry on real encoded frames
// and on sources that cannot be converted.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "picture/dc_file_maker.h"
#include "pipeline/converter.h"
#include "support/images.h"
#include "support/test_support.h"
#include "zeb_dv16.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Runs CNVDV inside `dir`, where it looks for the map files.
int16_t convertIn(const test::TempDir& dir, const std::string& source,
                  const std::string& destination, int16_t mode = 0) {
    // The guard has a name so that it lives until CNVDV has returned; an unnamed temporary would
    // be destroyed before the call.
    test::CurrentDir here(dir.path());
    return CNVDV(source.c_str(), destination.c_str(), mode);
}

struct RejectCase {
    const char* name;
    Bytes bytes;
    int16_t expected;
};

// Gives a header a zero-filled body of whole 11920-byte sequences behind its first 32 bytes: 12
// sequences make 32 + 143040 = 143072 bytes. With a body of full length, a rejected case can be
// put down to its header and not to a short file.
Bytes dvfBody(Bytes header, size_t sequences) {
    header.resize(32 + sequences * 11920, 0);
    return header;
}

TEST(CnvdvRecognition, RejectsWhatIsNotAConvertibleSource) {
    const std::vector<RejectCase> cases = {
        {"empty", {}, CNVDV_INVALID_SOURCE},
        {"31 bytes", Bytes(31, 'D'), CNVDV_INVALID_SOURCE},
        {"header-only DvfFile", test::makeHeader("DVF", "1.00", "SD6"), CNVDV_INVALID_SOURCE},
        {"DC with unknown tag", test::makeHeader("DC ", "1.00", "SD7"), CNVDV_INVALID_SOURCE},
        {"lower-case magic", dvfBody(test::makeHeader("dvf", "1.00", "SD6"), 12),
         CNVDV_INVALID_SOURCE},
        {"other version", dvfBody(test::makeHeader("DVF", "1.01", "SD6"), 12),
         CNVDV_INVALID_SOURCE},
        {"one byte over a 525 frame",
         [] {
             // Ten sequences make 32 + 119200 = 119232 bytes; the extra byte gives 119233, so a
             // source that is slightly too long must be refused as well.
             Bytes b = dvfBody(test::makeHeader("DVF", "1.00", "SD5"), 10);
             b.push_back(0);
             return b;
         }(),
         CNVDV_INVALID_SOURCE},
    };
    test::TempDir dir;
    dir.addMapFiles();
    for (const RejectCase& c : cases) {
        const std::string source = dir.file("source");
        // Each case overwrites the same source, while out.bmp must never appear. An output left
        // behind by one case would also fail the cases after it.
        test::writeBytes(source, c.bytes);
        EXPECT_EQ(convertIn(dir, source, dir.file("out.bmp")), c.expected) << c.name;
        EXPECT_FALSE(fs::exists(dir.file("out.bmp"))) << c.name;
    }
    EXPECT_EQ(convertIn(dir, dir.file("missing"), dir.file("out.bmp")), CNVDV_OPEN_FAILED);
    // Calls CNVDV directly because convertIn takes a std::string, which must not be built from a
    // null pointer.
    EXPECT_EQ(CNVDV(nullptr, dir.file("out.bmp").c_str(), 0), CNVDV_OPEN_FAILED);
}

struct StillCase {
    const char* fixture;
    const char* reference;
    int width;
    int height;
    uintmax_t fileBytes;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of StillCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const StillCase& c, std::ostream* os) {
    *os << c.fixture;
}

class CnvdvStill : public ::testing::TestWithParam<StillCase> {};

// The decoded, resampled, colour-converted picture must show the pattern the
// frame was encoded from: a misplaced macroblock, a wrong codeword or a
// tinted conversion falls far below this PSNR.
TEST_P(CnvdvStill, ConvertsTheEncodedPatternToASquarePixelBmp) {
    const StillCase& c = GetParam();
    test::TempDir dir;
    dir.addMapFiles();
    const std::string out = dir.file("out.bmp");
    // An assertion, not an expectation: everything below reads the file that this call writes.
    ASSERT_EQ(convertIn(dir, test::fixturePath(c.fixture), out), CNVDV_OK);
    EXPECT_EQ(fs::file_size(out), c.fileBytes);

    test::Image picture = test::readBmp(out);
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    // The normal and wide stills of a line system share one reference picture, which is stretched
    // to the size under test: dv525.rgb.png serves both 640 and 852 columns.
    test::Image reference =
        test::resizeBilinear(test::readPng(test::fixturePath(c.reference)), c.width, c.height);
    // For a peak of 255, 30 dB is a root mean square error of about 8 levels, and the 22 dB used
    // for colour about 20.
    EXPECT_GT(test::psnr(test::lumaOfRgb(picture), test::lumaOfRgb(reference)), 30.0);
    // Colour is checked more loosely: 4:1:1 chroma (a quarter of the luma's
    // horizontal resolution) smears the saturated bar edges of the pattern.
    EXPECT_GT(test::psnr(picture, reference), 22.0);
}

// Each file size is 54 header bytes plus three bytes a pixel: 640 * 480 * 3 + 54 = 921654. All
// four widths give rows that are a multiple of four bytes, so no row padding is added.
INSTANTIATE_TEST_SUITE_P(
    AllSizes, CnvdvStill,
    ::testing::Values(StillCase{"dv525.dvf", "dv525.rgb.png", 640, 480, 921654},
                      StillCase{"dv525w.dvf", "dv525.rgb.png", 852, 480, 1226934},
                      StillCase{"dv625.dvf", "dv625.rgb.png", 768, 576, 1327158},
                      StillCase{"dv625w.dvf", "dv625.rgb.png", 1024, 576, 1769526}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so the name is cut at the dot:
        // "dv525w.dvf" becomes "dv525w".
        std::string name = info.param.fixture;
        return name.substr(0, name.find('.'));
    });

TEST(CnvdvModes, OnlyModesOneToThreeChangeThePicture) {
    test::TempDir dir;
    dir.addMapFiles();
    const std::string source = test::fixturePath("dv625.dvf");
    auto convertMode = [&](int16_t mode) {
        const std::string out = dir.file("mode" + std::to_string(mode) + ".bmp");
        // ASSERT_EQ cannot be used here, since it returns without a value and this lambda returns
        // the bytes.
        EXPECT_EQ(convertIn(dir, source, out, mode), CNVDV_OK) << mode;
        return test::readBytes(out);
    };
    const Bytes plain = convertMode(0);
    EXPECT_EQ(convertMode(4), plain);
    EXPECT_EQ(convertMode(-1), plain);

    // Mode 1 rebuilds the even picture rows and keeps the odd ones. File row
    // k holds picture row 575 - k, so odd picture rows are even file rows.
    const Bytes averaged = convertMode(1);
    // Equal lengths keep the memcmp calls below from reading past the end of the second picture.
    ASSERT_EQ(averaged.size(), plain.size());
    // 2304 bytes, already a multiple of four, so rows follow each other without padding after the
    // 54 header bytes.
    const size_t stride = 768 * 3;
    bool evenRowsChanged = false;
    for (size_t fileRow = 0; fileRow < 576; ++fileRow) {
        const size_t pictureRow = 575 - fileRow;
        const bool same = std::memcmp(plain.data() + 54 + fileRow * stride,
                                      averaged.data() + 54 + fileRow * stride, stride) == 0;
        if (pictureRow % 2 == 1) {
            EXPECT_TRUE(same) << "odd picture row " << pictureRow << " changed";
        } else if (!same) {
            // One changed row is enough, because an even row may come out identical where the
            // picture is flat vertically.
            evenRowsChanged = true;
        }
    }
    EXPECT_TRUE(evenRowsChanged);
    for (int16_t mode : {2, 3}) {
        EXPECT_EQ(convertMode(mode).size(), plain.size()) << mode;
    }
}

TEST(CnvdvFailures, ReportsMissingMapsDestinationsAndFullDevices) {
    test::TempDir dir;  // no map files here
    const std::string source = test::fixturePath("dv525.dvf");
    EXPECT_EQ(convertIn(dir, source, dir.file("out.bmp")), CNVDV_INTERNAL_FAILURE);

    // A 625-line still needs "DV_PAL.map"; "DV_NTSC.map" alone is not enough.
    fs::copy_file(fs::path(test::mapDir()) / "DV_NTSC.map", dir.path() / "DV_NTSC.map");
    EXPECT_EQ(convertIn(dir, test::fixturePath("dv625.dvf"), dir.file("out.bmp")),
              CNVDV_INTERNAL_FAILURE);

    dir.addMapFiles();
    EXPECT_EQ(convertIn(dir, source, dir.file("no/such/folder/out.bmp")), CNVDV_OPEN_FAILED);
    EXPECT_EQ(convertIn(dir, source, dir.path().string()), CNVDV_OPEN_FAILED);
    if (test::hasFullDevice()) {
        EXPECT_EQ(convertIn(dir, source, "/dev/full"), CNVDV_WRITE_FAILED);
    }

    // A heap that refuses its first request: what CNVDV hands the host when
    // memory runs out.
    Converter starved(test::mapDir());
    starved.heap.failRequest(1);
    EXPECT_EQ(dispatchConversion(starved, source.c_str(), dir.file("out.bmp").c_str(), 0),
              CNVDV_NO_MEMORY);
    EXPECT_FALSE(fs::exists(dir.file("out.bmp")));
}

// A destination that is the source itself, by whatever name, is refused
// before anything is written: the DvfFile or DcFile stays as it was.
TEST(CnvdvFailures, RefusesToWriteOverItsSource) {
    for (const char* fixture : {"dv625.dvf", "garden625.dvf"}) {
        test::TempDir dir;
        dir.addMapFiles();
        const std::string source = dir.file("still.dvf");
        fs::copy_file(test::fixturePath(fixture), source);
        fs::create_symlink(source, dir.file("link.bmp"));
        fs::create_hard_link(source, dir.file("hard.bmp"));
        const Bytes before = test::readBytes(source);
        zebdv_converter* converter = nullptr;
        ASSERT_EQ(zebdv_converter_create(dir.path().c_str(), &converter), CNVDV_OK);
        for (const std::string& destination :
             {source, dir.file("link.bmp"), dir.file("hard.bmp"), dir.file("./still.dvf")}) {
            SCOPED_TRACE(destination);
            EXPECT_EQ(convertIn(dir, source, destination), CNVDV_OPEN_FAILED);
            EXPECT_EQ(zebdv_convert_file(converter, source.c_str(), destination.c_str(), 2),
                      CNVDV_OPEN_FAILED);
            EXPECT_EQ(test::readBytes(source), before);
        }
        EXPECT_TRUE(fs::is_symlink(dir.file("link.bmp")));
        EXPECT_EQ(fs::hard_link_count(source), 2u);
        // A copy of it is another file, and is replaced.
        fs::copy_file(source, dir.file("copy.bmp"));
        EXPECT_EQ(convertIn(dir, source, dir.file("copy.bmp")), CNVDV_OK);
        zebdv_converter_destroy(converter);
    }
}

// A null or empty destination fails at once, before the conversion (whose
// missing maps would give another answer).
TEST(CnvdvFailures, AnEmptyDestinationFailsAtOnce) {
    test::TempDir dir;  // no map files
    zebdv_converter* converter = nullptr;
    ASSERT_EQ(zebdv_converter_create(dir.path().c_str(), &converter), CNVDV_OK);
    const std::string source = test::fixturePath("dv625.dvf");
    for (const char* destination : {"", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(zebdv_convert_file(converter, source.c_str(), destination, 0), CNVDV_OPEN_FAILED);
        test::CurrentDir here(dir.path());
        EXPECT_EQ(CNVDV(source.c_str(), destination, 0), CNVDV_OPEN_FAILED);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    zebdv_converter_destroy(converter);
}

// A folder the host may not create files in (mode 555) holding a picture it
// may write (mode 666): the picture is replaced whole, in place. Run as a
// user the permissions bind (root's are dropped in a child process).
TEST(CnvdvFailures, AFolderThatTakesNoNewFileStillGetsItsPictureReplaced) {
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("locked");
    fs::create_directory(folder);
    const std::string picture = folder + "/out.bmp";
    test::writeBytes(picture, Bytes(700000, 'o'));
    ASSERT_EQ(::chmod(picture.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const std::string source = dir.file("still.dvf");
    fs::copy_file(test::fixturePath("photo625.dvf"), source);
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    for (const char* map : {"DV_NTSC.map", "DV_PAL.map"}) {
        fs::copy_file(fs::path(test::mapDir()) / map, dir.path() / map);
        ASSERT_EQ(::chmod((dir.path() / map).c_str(), 0644), 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(100);
        }
        zebdv_converter* converter = nullptr;
        if (zebdv_converter_create(dir.path().c_str(), &converter) != CNVDV_OK) {
            ::_exit(101);
        }
        ::_exit(static_cast<uint8_t>(
            -zebdv_convert_file(converter, source.c_str(), picture.c_str(), 0)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Converter converter(test::mapDir());
    const std::string expected = dir.file("expected.bmp");
    ASSERT_EQ(convertSource(converter, source.c_str(), expected.c_str(), 0), StatusOk);
    EXPECT_EQ(test::readBytes(picture), test::readBytes(expected));
    EXPECT_EQ(fs::directory_iterator(folder)->path().filename(), "out.bmp");
}

// A conversion overwrites the picture it is given and leaves the buffer it
// held to the caller (a host may hand in a picture it never initialised);
// a failed conversion empties the picture.
TEST(MemoryApi, AConversionLeavesThePicturesOldBufferToTheCaller) {
    zebdv_converter* converter = nullptr;
    ASSERT_EQ(zebdv_converter_create(test::mapDir().c_str(), &converter), CNVDV_OK);
    const Bytes still = test::readBytes(test::fixturePath("photo625.dvf"));
    zebdv_picture first{};
    ASSERT_EQ(zebdv_convert_memory(converter, still.data(), still.size(), 0, &first), CNVDV_OK);
    const size_t bytes = static_cast<size_t>(first.stride) * first.height;
    const Bytes pixels(first.pixels, first.pixels + bytes);
    zebdv_picture picture = first;
    ASSERT_EQ(zebdv_convert_memory(converter, still.data(), still.size(), 1, &picture), CNVDV_OK);
    EXPECT_NE(picture.pixels, first.pixels);
    // The old buffer is whole, and still the caller's to free.
    EXPECT_EQ(Bytes(first.pixels, first.pixels + bytes), pixels);
    zebdv_picture_free(&first);
    const Bytes junk(1000, 0);
    zebdv_picture held = picture;
    EXPECT_EQ(zebdv_convert_memory(converter, junk.data(), junk.size(), 0, &picture),
              CNVDV_INVALID_SOURCE);
    EXPECT_EQ(picture.pixels, nullptr);
    EXPECT_EQ(picture.width, 0);
    zebdv_picture_free(&held);
    zebdv_converter_destroy(converter);
}

TEST(ConverterEntry, FindsMapsInItsFolderAndReleasesEverything) {
    test::TempDir dir;
    // The map folder is handed to the converter, so unlike convertIn nothing here changes the
    // current directory.
    Converter converter(test::mapDir());
    const std::string out = dir.file("out.bmp");
    EXPECT_EQ(convertSource(converter, test::fixturePath("dv625.dvf").c_str(), out.c_str(), 2),
              StatusOk);
    EXPECT_EQ(fs::file_size(out), 1327158u);
    // After a successful conversion the block count is checked once the caches are released; the
    // failed conversion below must reach zero without that call.
    converter.releaseCaches();
    EXPECT_EQ(converter.heap.liveBlocks(), 0);

    Converter noMaps(dir.path().string());
    EXPECT_EQ(convertSource(noMaps, test::fixturePath("dv525.dvf").c_str(), out.c_str(), 0),
              StatusFailed);
    EXPECT_EQ(noMaps.heap.liveBlocks(), 0);
}

struct PreviewCase {
    const char* fixture;
    const char* reference;
    int width;
    int height;
    uintmax_t fileBytes;
};

void PrintTo(const PreviewCase& c, std::ostream* os) {
    *os << c.fixture;
}

class CnvdvPreview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(CnvdvPreview, ConvertsADcFileIntoAThumbnailOfThePattern) {
    const PreviewCase& c = GetParam();
    test::TempDir dir;
    dir.addMapFiles();
    const Bytes dvf = test::readBytes(test::fixturePath(c.fixture));
    Bytes dc;
    // The DC source is made from the DVF fixture during the test, so the same reference picture
    // serves for the thumbnail.
    ASSERT_EQ(makeDcFile(dvf.data(), dvf.size(), &dc), StatusOk);
    const std::string source = dir.file("frame.dc");
    test::writeBytes(source, dc);

    const std::string out = dir.file("thumb.bmp");
    ASSERT_EQ(convertIn(dir, source, out, 1), CNVDV_OK);  // the mode plays no part
    EXPECT_EQ(fs::file_size(out), c.fileBytes);
    test::Image thumb = test::readBmp(out);
    ASSERT_EQ(thumb.width, c.width);
    ASSERT_EQ(thumb.height, c.height);
    test::Image reference =
        test::resizeBilinear(test::readPng(test::fixturePath(c.reference)), c.width, c.height);
    // A looser limit than for full stills: 20 dB is a root mean square error of about 25 levels
    // for a peak of 255.
    EXPECT_GT(test::psnr(test::lumaOfRgb(thumb), test::lumaOfRgb(reference)), 20.0);

    // A DcFile without payload still gives a (mid-grey) thumbnail.
    dc.resize(32);
    test::writeBytes(source, dc);
    EXPECT_EQ(convertIn(dir, source, out), CNVDV_OK);
    EXPECT_EQ(fs::file_size(out), c.fileBytes);

    // Without its map file the preview context cannot be made.
    fs::remove(dir.path() / "DV_NTSC.map");
    // Both maps go, so the check holds for either line system.
    fs::remove(dir.path() / "DV_PAL.map");
    // Only the result is checked, as out.bmp still exists from the conversion before. A DVF source
    // without its map gives CNVDV_INTERNAL_FAILURE instead.
    EXPECT_EQ(convertIn(dir, source, out), CNVDV_INVALID_SOURCE);
}

INSTANTIATE_TEST_SUITE_P(BothSystems, CnvdvPreview,
                         ::testing::Values(PreviewCase{"dv525.dvf", "dv525.rgb.png", 80, 60, 14454},
                                           PreviewCase{"dv625.dvf", "dv625.rgb.png", 96, 72,
                                                       20790}),
                         [](const auto& info) {
                             std::string name = info.param.fixture;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace zeb
