// Conversions from bytes in memory give the pictures the file conversions
// write; what is not a DV still, a DC preview or one raw DV frame is
// refused. The converter reads each map once and again only when its file
// changes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format/bmp_layout.h"
#include "picture/dc_file_maker.h"
#include "pipeline/converter.h"
#include "pipeline/picture_sinks.h"
#include "support/test_support.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

struct Picture {
    ConvStatus status = StatusFailed;
    int32_t width = 0;
    int32_t height = 0;
    Bytes pixels;  // top-down B, G, R rows, 3 x width bytes each
};

Picture convertInMemory(Converter& converter, const Bytes& bytes, int32_t mode) {
    MemoryPictureSink sink;
    Picture picture;
    const uint8_t none = 0;  // an empty source is still a source, not a missing buffer
    picture.status =
        convertBytes(converter, bytes.empty() ? &none : bytes.data(), bytes.size(), mode, sink);
    uint8_t* pixels = sink.take();
    if (picture.status == StatusOk && pixels != nullptr) {
        picture.width = sink.width();
        picture.height = sink.height();
        picture.pixels.assign(pixels,
                              pixels + static_cast<size_t>(3) * sink.width() * sink.height());
    }
    std::free(pixels);
    return picture;
}

// The pixels of a BMP file as top-down rows without padding.
Picture pixelsOfBmp(const Bytes& bmp) {
    Picture picture;
    if (bmp.size() < static_cast<size_t>(kBmpHeaderBytes)) {
        return picture;
    }
    picture.width = static_cast<int32_t>(bmp[18] | bmp[19] << 8);
    picture.height = static_cast<int32_t>(bmp[22] | bmp[23] << 8);
    const size_t rowBytes = static_cast<size_t>(3) * picture.width;
    const size_t stride = (rowBytes + 3) / 4 * 4;
    for (int32_t row = 0; row < picture.height; ++row) {
        const size_t at = kBmpHeaderBytes + stride * static_cast<size_t>(picture.height - 1 - row);
        picture.pixels.insert(picture.pixels.end(), bmp.begin() + at, bmp.begin() + at + rowBytes);
    }
    picture.status = StatusOk;
    return picture;
}

struct SourceCase {
    const char* name;
    const char* fixture;
    bool asDcFile;  // convert the DcFile made from the fixture
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.fixture << (c.asDcFile ? " as a DcFile" : "");
}

class MemorySource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(MemorySource, GivesThePictureOfTheFileConversion) {
    const SourceCase& c = GetParam();
    Bytes bytes = test::readBytes(test::fixturePath(c.fixture));
    if (c.asDcFile) {
        Bytes dc;
        ASSERT_EQ(makeDcFile(bytes.data(), bytes.size(), &dc), StatusOk);
        bytes = dc;
    }
    test::TempDir dir;
    const std::string source = dir.file("source");
    test::writeBytes(source, bytes);
    Converter converter(test::mapDir());
    for (const int32_t mode : {0, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string destination = dir.file("out.bmp");
        // A raw frame has no file conversion of its own: its DvfFile stands in.
        const std::string fileSource = std::string(c.fixture).ends_with(".dv") && !c.asDcFile
                                           ? test::fixturePath(std::string(c.fixture).replace(
                                                 std::string(c.fixture).size() - 3, 3, ".dvf"))
                                           : source;
        ASSERT_EQ(convertSource(converter, fileSource.c_str(), destination.c_str(), mode),
                  StatusOk);
        const Picture expected = pixelsOfBmp(test::readBytes(destination));
        const Picture got = convertInMemory(converter, bytes, mode);
        ASSERT_EQ(got.status, StatusOk);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_TRUE(got.pixels == expected.pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, MemorySource,
                         ::testing::Values(SourceCase{"Dvf625", "dv625.dvf", false},
                                           SourceCase{"Dvf525Wide", "dv525w.dvf", false},
                                           SourceCase{"Photo625", "photo625.dvf", false},
                                           SourceCase{"RawFrame625", "dv625.dv", false},
                                           SourceCase{"RawFrame525", "dv525.dv", false},
                                           SourceCase{"DcFile525", "dv525.dvf", true},
                                           SourceCase{"DcFile625", "photo625.dvf", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every vector level a converter may be held to gives the same picture: the
// scalar twins of the vector kernels are the live path of older processors.
TEST(MemorySource, EveryVectorLevelGivesThePictureOfTheWidest) {
    for (const char* fixture : {"photo525.dvf", "photo625w.dvf", "pan625f3.dvf"}) {
        const Bytes bytes = test::readBytes(test::fixturePath(fixture));
        for (const int32_t mode : {0, 1, 3}) {
            SCOPED_TRACE(std::string(fixture) + " mode " + std::to_string(mode));
            Converter widest(test::mapDir());
            const Picture expected = convertInMemory(widest, bytes, mode);
            ASSERT_EQ(expected.status, StatusOk);
            for (const VectorLevel level : {VectorLevel::Sse2, VectorLevel::Scalar}) {
                Converter held(test::mapDir());
                held.settings.vectorLevel = level;
                const Picture got = convertInMemory(held, bytes, mode);
                ASSERT_EQ(got.status, StatusOk);
                EXPECT_TRUE(got.pixels == expected.pixels) << "level " << static_cast<int>(level);
            }
        }
    }
}

TEST(MemorySource, RefusesWhatIsNoStillPreviewOrSingleRawFrame) {
    const Bytes raw = test::readBytes(test::fixturePath("dv625.dv"));
    ASSERT_EQ(raw.size(), 144000u);
    Bytes twoFrames = raw;
    twoFrames.insert(twoFrames.end(), raw.begin(), raw.end());
    Bytes wrongSystem = raw;
    wrongSystem[3] &= 0x7F;  // DSF says 525 lines in a 625-line frame's size
    Bytes noHeaderBlock = raw;
    noHeaderBlock[12000 * 5] = 0x90;  // sequence 5 starts with a video block
    Bytes cut(raw.begin(), raw.end() - 1);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"nothing", {}},
        {"zeros", Bytes(144000, 0)},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"two raw frames", twoFrames},
        {"a raw frame one byte short", cut},
        {"DSF against the size", wrongSystem},
        {"a sequence without its header block", noHeaderBlock},
    };
    Converter converter(test::mapDir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture got = convertInMemory(converter, c.bytes, 0);
        EXPECT_EQ(got.status, StatusInvalid);
    }
    MemoryPictureSink sink;
    EXPECT_EQ(convertBytes(converter, nullptr, 10, 0, sink), StatusNoBuffer);
    converter.releaseCaches();
    EXPECT_EQ(converter.heap.liveBlocks(), 0);
}

// Sets a file's modification time `seconds` into the past, so that a
// rewrite within the same clock tick still shows as a change.
void ageFile(const std::string& path, int seconds) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    struct utimbuf times {};
    times.actime = info.st_atime - seconds;
    times.modtime = info.st_mtime - seconds;
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(MapCache, ReadsAMapOnceAndAgainWhenItsFileChanges) {
    test::TempDir dir;
    dir.addMapFiles();
    const Bytes still = test::readBytes(test::fixturePath("dv625.dvf"));
    Converter converter(dir.path().string());
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(convertInMemory(converter, still, 0).status, StatusOk);
    }
    EXPECT_EQ(converter.maps.loads(), 1);

    // The same bytes written anew: another file as far as the cache knows.
    const std::string map = dir.file("DV_PAL.map");
    const Bytes good = test::readBytes(map);
    ageFile(map, 10);
    test::writeBytes(map, good);
    EXPECT_EQ(convertInMemory(converter, still, 0).status, StatusOk);
    EXPECT_EQ(converter.maps.loads(), 2);

    // A map that has gone bad is not served from the cache.
    Bytes bad = good;
    bad[0] ^= 0x01;
    test::writeBytes(map, bad);
    ageFile(map, 20);
    EXPECT_EQ(convertInMemory(converter, still, 0).status, StatusFailed);
    fs::remove(map);
    EXPECT_EQ(convertInMemory(converter, still, 0).status, StatusFailed);
    test::writeBytes(map, good);
    EXPECT_EQ(convertInMemory(converter, still, 0).status, StatusOk);
    converter.releaseCaches();
    EXPECT_EQ(converter.heap.liveBlocks(), 0);
}

}  // namespace
}  // namespace zeb
