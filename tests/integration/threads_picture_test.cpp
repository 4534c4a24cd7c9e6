// A conversion on several threads gives the picture of one thread, byte for
// byte: both qualities, every mode, the scalar and the widest vector level,
// both line systems, a stream's frame with its neighbours, and file to file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_picture.h"
#include "support/test_support.h"
#include "zeb_dv16.h"

namespace zeb {
namespace {

using test::Bytes;

// One set of converter settings. converterFor copies the three numbers into a fresh converter, and
// label only names the case in failure messages. Converters compared with each other share a
// variant and differ only in thread count, so a difference in bytes points to the threading.
struct Variant {
    const char* label;
    int32_t quality;
    int32_t vectorLevel;
    int32_t lumaGuided;
};

// The order matters: the stream and file test picks entries 0 and 2 by index as its exact and high
// settings, so a new entry belongs at the end.
constexpr Variant kVariants[] = {
    {"exact", 0, 2, 0},       {"exact scalar", 0, 0, 0},     {"high", 1, 2, 0},
    {"high scalar", 1, 0, 0}, {"high luma-guided", 1, 2, 1},
};

// One thread is left out because it is the reference that these counts are compared with.
constexpr int32_t kThreadCounts[] = {2, 3, 4, 8};

// The caller owns the result and must pass it to zebdv_converter_destroy. The checks are EXPECT
// because gtest's ASSERT macros need a function that returns void, so a refused setting is
// recorded and the remaining ones are still applied.
zebdv_converter* converterFor(const Variant& variant, int32_t threads) {
    zebdv_converter* converter = nullptr;
    EXPECT_EQ(zebdv_converter_create(test::mapDir().c_str(), &converter), CNVDV_OK);
    EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_QUALITY, variant.quality), CNVDV_OK);
    EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_VECTOR_LEVEL, variant.vectorLevel),
              CNVDV_OK);
    EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_LUMA_GUIDED_CHROMA, variant.lumaGuided),
              CNVDV_OK);
    EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_THREADS, threads), CNVDV_OK);
    return converter;
}

TEST(ThreadedConversion, EveryThreadCountGivesThePictureOfOne) {
    const char* stills[] = {"photo625.dvf", "photo525w.dvf", "pan625f3.dvf", "garden525w.dvf"};
    for (const Variant& variant : kVariants) {
        // Index 0 holds the single-threaded reference, and index k holds the converter with
        // kThreadCounts[k - 1] threads: converters[3] runs 4. They are kept for all stills and
        // modes, so state carried from one conversion into the next is tested too.
        std::vector<zebdv_converter*> converters;
        converters.push_back(converterFor(variant, 1));
        for (const int32_t threads : kThreadCounts) {
            converters.push_back(converterFor(variant, threads));
        }
        for (const char* still : stills) {
            const Bytes bytes = test::readBytes(test::fixturePath(still));
            for (int16_t mode = 0; mode <= 3; ++mode) {
                zebdv_picture picture = {};
                const Bytes one = test::pictureBytes(
                    zebdv_convert_memory(converters[0], bytes.data(), bytes.size(), mode, &picture),
                    picture);
                // Without this check, two empty results would compare equal and pass.
                ASSERT_FALSE(one.empty()) << variant.label << " " << still;
                for (size_t k = 1; k < converters.size(); ++k) {
                    // Twice: the second conversion runs on the waiting helpers.
                    for (int round = 0; round < 2; ++round) {
                        const Bytes many =
                            test::pictureBytes(zebdv_convert_memory(converters[k], bytes.data(),
                                                                    bytes.size(), mode, &picture),
                                               picture);
                        EXPECT_TRUE(many == one)
                            << variant.label << ", " << still << ", mode " << mode << ", "
                            << kThreadCounts[k - 1] << " threads";
                    }
                }
            }
        }
        for (zebdv_converter* converter : converters) {
            zebdv_converter_destroy(converter);
        }
    }
}

TEST(ThreadedConversion, AStreamFrameWithItsNeighboursAndAFileComeOutTheSame) {
    const Bytes stream = test::readBytes(test::fixturePath("pan625.dv"));
    // The pointers below reach byte 288000 + 144000 = 432000, so a shorter stream must stop the
    // test here, before anything reads past its end.
    ASSERT_GE(stream.size(), 3u * 144000);
    const uint8_t* frames = stream.data();
    const Variant high = kVariants[2];
    zebdv_converter* one = converterFor(high, 1);
    zebdv_converter* four = converterFor(high, 4);
    for (const int16_t mode : {int16_t{2}, int16_t{3}}) {
        zebdv_picture picture = {};
        // The frame converted is the second, at offset 144000. The first, at 0, and the third, at
        // 288000, are passed as its neighbours.
        const Bytes expected = test::pictureBytes(
            zebdv_convert_memory_between(one, frames + 144000, 144000, frames, 144000,
                                         frames + 288000, 144000, mode, &picture),
            picture);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(test::pictureBytes(
                        zebdv_convert_memory_between(four, frames + 144000, 144000, frames, 144000,
                                                     frames + 288000, 144000, mode, &picture),
                        picture) == expected)
            << "mode " << mode;
    }
    zebdv_converter_destroy(one);
    zebdv_converter_destroy(four);

    // File to file, exact and high: the whole picture goes out in one write.
    test::TempDir dir;
    const std::string source = test::fixturePath("photo625w.dvf");
    for (const Variant& variant : {kVariants[0], kVariants[2]}) {
        Bytes files[2];
        for (int k = 0; k < 2; ++k) {
            // Slot 0 is the single-threaded file and slot 1 the one from four threads.
            zebdv_converter* converter = converterFor(variant, k == 0 ? 1 : 4);
            const std::string destination = dir.file("out" + std::to_string(k) + ".bmp");
            ASSERT_EQ(zebdv_convert_file(converter, source.c_str(), destination.c_str(), 0),
                      CNVDV_OK);
            // The bytes are kept in memory because the second variant writes to the same two
            // names, out0.bmp and out1.bmp.
            files[k] = test::readBytes(destination);
            zebdv_converter_destroy(converter);
        }
        EXPECT_FALSE(files[0].empty());
        EXPECT_TRUE(files[0] == files[1]) << variant.label;
    }
}

TEST(ThreadedConversion, TheSettingTakesOneToSixtyFourThreads) {
    zebdv_converter* converter = nullptr;
    ASSERT_EQ(zebdv_converter_create(test::mapDir().c_str(), &converter), CNVDV_OK);
    // Both ends of the accepted range, 1 and 64, are tried here; 0 and 65 below lie just outside
    // it.
    for (const int32_t value : {1, 2, 64}) {
        EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_THREADS, value), CNVDV_OK) << value;
    }
    // A refused count is reported as CNVDV_INVALID_SOURCE, although no source is involved in the
    // call.
    for (const int32_t value : {0, -1, 65}) {
        EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_THREADS, value),
                  CNVDV_INVALID_SOURCE)
            << value;
    }
    zebdv_converter_destroy(converter);
}

}  // namespace
}  // namespace zeb
