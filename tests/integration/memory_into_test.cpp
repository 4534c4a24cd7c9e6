// Conversions into a buffer the caller owns: the size call tells what the
// allocating conversion makes, the buffer receives the same rows (and keeps
// what lies past them), a buffer or stride too small is refused before a
// byte is written, and a converter's later conversions take no new memory
// from the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "picture/dc_file_maker.h"
#include "pipeline/converter.h"
#include "pipeline/picture_sinks.h"
#include "support/test_support.h"
#include "zeb_dv16.h"

namespace zeb {
namespace {

using test::Bytes;

// The bytes are held by value, so the pointers the tests hand to the library stay valid for as
// long as the list lives, across the converters of all settings.
struct Source {
    const char* name;
    Bytes bytes;
};

// A DvfFile of each system and aspect, one raw frame and a DcFile.
std::vector<Source> sources() {
    // Each entry keeps the name that the trace prints when a conversion of it fails.
    std::vector<Source> list;
    for (const char* name : {"photo625.dvf", "photo525w.dvf", "pan625f3.dvf"}) {
        list.push_back({name, test::readBytes(test::fixturePath(name))});
    }
    // The stream holds several frames, and a buffer of two frames is refused as a source. Cutting
    // it to 144000 bytes, which is 12 sequences of 12000, leaves exactly frame 0.
    Bytes raw = test::readBytes(test::fixturePath("pan625.dv"));
    raw.resize(144000);
    list.push_back({"pan625.dv frame 0", raw});
    Bytes dc;
    const Bytes still = test::readBytes(test::fixturePath("photo525.dvf"));
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
    // returns a list can't do.
    EXPECT_EQ(makeDcFile(still.data(), still.size(), &dc), StatusOk);
    list.push_back({"photo525 as a DcFile", dc});
    return list;
}

// One row of values for zebdv_converter_set; the label only goes into failure messages.
struct Setting {
    const char* label;
    int32_t quality;
    int32_t aspect;
    int32_t size;
};

// Aspect and size leave 0 only beside quality 1. The tests take width and height from the size
// call, so a row that changes the picture's dimensions needs no constants of its own.
constexpr Setting kSettings[] = {
    {"exact", 0, 0, 0},
    {"high", 1, 0, 0},
    {"high itu native", 1, 1, 1},
};

// Hands over a converter that the caller must destroy. A refused setting is reported as a failure
// but doesn't stop the test, since a function with a return value can't use the fatal assertions.
zebdv_converter* makeConverter(const Setting& setting) {
    zebdv_converter* converter = nullptr;
    EXPECT_EQ(zebdv_converter_create(test::mapDir().c_str(), &converter), CNVDV_OK);
    EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_QUALITY, setting.quality), CNVDV_OK);
    EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_ASPECT, setting.aspect), CNVDV_OK);
    EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_SIZE, setting.size), CNVDV_OK);
    return converter;
}

// One converter serves all sources and modes of a setting, so pictures of different systems and
// sizes follow each other on it: 3 settings x 5 sources x 4 modes make 60 rounds. What an earlier
// picture leaves behind must not show in a later one.
TEST(MemoryInto, GivesThePictureOfTheAllocatingConversionAtTheSizeItTells) {
    const std::vector<Source> list = sources();
    for (const Setting& setting : kSettings) {
        zebdv_converter* converter = makeConverter(setting);
        for (const Source& source : list) {
            for (int16_t mode = 0; mode <= 3; ++mode) {
                SCOPED_TRACE(std::string(setting.label) + ", " + source.name + ", mode " +
                             std::to_string(mode));
                const uint8_t* data = source.bytes.data();
                const size_t size = source.bytes.size();
                zebdv_picture made = {};
                // The allocating call gives the reference. Its pixels belong to `made` until
                // zebdv_picture_free.
                ASSERT_EQ(zebdv_convert_memory(converter, data, size, mode, &made), CNVDV_OK);
                // A copy, because the reference is still needed after `made` is freed. It takes
                // stride x height bytes, so it matches the packed buffer only if the allocating
                // call leaves no gap between rows.
                const Bytes expected(made.pixels,
                                     made.pixels + static_cast<size_t>(made.stride) * made.height);

                int32_t width = 0;
                int32_t height = 0;
                size_t bytes = 0;
                // The size call takes no mode: one answer has to hold for all four. Stride 0 asks
                // for packed rows.
                ASSERT_EQ(
                    zebdv_convert_memory_size(converter, data, size, 0, &width, &height, &bytes),
                    CNVDV_OK);
                EXPECT_EQ(width, made.width);
                EXPECT_EQ(height, made.height);
                EXPECT_EQ(bytes, expected.size());
                // `made` has been read for the last time here; from now on `expected` stands for
                // it.
                zebdv_picture_free(&made);

                // Packed rows, twice on the same converter.
                Bytes packed(bytes);
                // The second round meets a converter that has just made this same picture, so
                // leftover state that alters pixels would show in it.
                for (int round = 0; round < 2; ++round) {
                    zebdv_picture into = {};
                    // The capacity is exactly what the size call told, not a byte more, which
                    // proves that answer sufficient.
                    ASSERT_EQ(zebdv_convert_memory_into(converter, data, size, mode, packed.data(),
                                                        packed.size(), 0, &into),
                              CNVDV_OK);
                    EXPECT_EQ(into.pixels, packed.data());
                    EXPECT_EQ(into.width, width);
                    EXPECT_EQ(into.height, height);
                    // The stride passed in was 0; the one reported back is the real row length,
                    // which the caller needs to walk the rows.
                    EXPECT_EQ(into.stride, 3 * width);
                    EXPECT_TRUE(packed == expected) << "round " << round;
                }

                // Rows with room after them: the pixels are the same, the rest
                // stays as the caller left it.
                const int32_t stride = 3 * width + 13;
                size_t paddedBytes = 0;
                // Width and height may be null when only the byte count is wanted.
                ASSERT_EQ(zebdv_convert_memory_size(converter, data, size, stride, nullptr, nullptr,
                                                    &paddedBytes),
                          CNVDV_OK);
                // The last row needs no room after it. For 768 x 576 the stride is 2304 + 13 =
                // 2317, and 2317 x 575 + 2304 = 1334579 bytes, 13 fewer than 576 full strides.
                ASSERT_EQ(paddedBytes, static_cast<size_t>(stride) * (height - 1) + 3 * width);
                // The fill value marks bytes nobody wrote. The buffer ends with the last pixel, so
                // there is no room for padding after the last row.
                Bytes padded(paddedBytes, 0xa5);
                ASSERT_EQ(zebdv_convert_memory_into(converter, data, size, mode, padded.data(),
                                                    padded.size(), stride, nullptr),
                          CNVDV_OK);
                // Both flags gather over all rows, so a mismatch gives one failure and not one for
                // each byte.
                bool same = true;
                bool kept = true;
                for (int32_t row = 0; row < height; ++row) {
                    const uint8_t* got = padded.data() + static_cast<size_t>(row) * stride;
                    const uint8_t* want = expected.data() + static_cast<size_t>(row) * 3 * width;
                    same = same && std::equal(got, got + 3 * width, want);
                    // The row test leaves out the last row, whose padding would lie past the end
                    // of the buffer. At a width of 768, k runs from 2304 to 2316.
                    for (int32_t k = 3 * width; k < stride && row + 1 < height; ++k) {
                        kept = kept && got[k] == 0xa5;
                    }
                }
                EXPECT_TRUE(same);
                EXPECT_TRUE(kept);
            }
        }
        zebdv_converter_destroy(converter);
    }
}

TEST(MemoryInto, RefusesAMissingOrTooSmallBufferBeforeWritingIt) {
    const Bytes still = test::readBytes(test::fixturePath("photo625w.dvf"));
    for (const Setting& setting : kSettings) {
        SCOPED_TRACE(setting.label);
        zebdv_converter* converter = makeConverter(setting);
        int32_t width = 0;
        int32_t height = 0;
        size_t bytes = 0;
        ASSERT_EQ(zebdv_convert_memory_size(converter, still.data(), still.size(), 0, &width,
                                            &height, &bytes),
                  CNVDV_OK);
        // 64 bytes more than the packed picture needs, so the bad strides below are refused for
        // the stride and not for want of room.
        Bytes buffer(bytes + 64, 0x3c);
        // Filled with values other than null and 0, so that the cleared fields checked below must
        // come from the refused call.
        zebdv_picture picture{buffer.data(), 1, 1, 1};
        // In the last row the capacity would do for packed rows, but 4 extra bytes after each row
        // but the last add 4 x (height - 1): 2300 bytes too few at a height of 576.
        const struct {
            const char* label;
            size_t capacity;
            int32_t stride;
        } refused[] = {
            {"one byte short", bytes - 1, 0},
            {"empty", 0, 0},
            {"stride shorter than a row", buffer.size(), 3 * width - 1},
            {"negative stride", buffer.size(), -1},
            {"room for the rows but not at this stride", bytes, 3 * width + 4},
        };
        for (const auto& r : refused) {
            SCOPED_TRACE(r.label);
            EXPECT_EQ(zebdv_convert_memory_into(converter, still.data(), still.size(), 0,
                                                buffer.data(), r.capacity, r.stride, &picture),
                      CNVDV_NO_BUFFER);
            EXPECT_EQ(picture.pixels, nullptr);
            EXPECT_EQ(picture.width, 0);
            // Counts over the whole buffer, the 64 spare bytes included: a single changed byte
            // lowers the count.
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x3c),
                      static_cast<std::ptrdiff_t>(buffer.size()));
        }
        // The size call refuses a short stride as well, so a caller learns of it before
        // allocating.
        EXPECT_EQ(zebdv_convert_memory_size(converter, still.data(), still.size(), 3 * width - 1,
                                            &width, &height, &bytes),
                  CNVDV_NO_BUFFER);
        zebdv_converter_destroy(converter);
    }
}

TEST(MemoryInto, RefusesNullsAndWhatIsNoPicture) {
    zebdv_converter* converter = nullptr;
    ASSERT_EQ(zebdv_converter_create(test::mapDir().c_str(), &converter), CNVDV_OK);
    const Bytes still = test::readBytes(test::fixturePath("photo525.dvf"));
    Bytes buffer(640 * 480 * 3);
    int32_t width = 0;
    size_t bytes = 0;
    // Each of these calls lacks one argument and has the others in order, so the status can only
    // come from the missing one. The capacity stays nonzero even where the buffer is null.
    EXPECT_EQ(zebdv_convert_memory_into(nullptr, still.data(), still.size(), 0, buffer.data(),
                                        buffer.size(), 0, nullptr),
              CNVDV_NO_BUFFER);
    EXPECT_EQ(zebdv_convert_memory_into(converter, nullptr, still.size(), 0, buffer.data(),
                                        buffer.size(), 0, nullptr),
              CNVDV_NO_BUFFER);
    EXPECT_EQ(zebdv_convert_memory_into(converter, still.data(), still.size(), 0, nullptr,
                                        buffer.size(), 0, nullptr),
              CNVDV_NO_BUFFER);
    EXPECT_EQ(
        zebdv_convert_memory_size(nullptr, still.data(), still.size(), 0, &width, nullptr, &bytes),
        CNVDV_NO_BUFFER);
    EXPECT_EQ(
        zebdv_convert_memory_size(converter, nullptr, still.size(), 0, &width, nullptr, &bytes),
        CNVDV_NO_BUFFER);
    // Neither a DV still, a DC preview nor a raw frame; a DvfFile cut short
    // of its header.
    const Bytes junk(200000, 0x11);
    // Longer than one raw frame, so the refusal doesn't come from a lack of bytes.
    EXPECT_EQ(
        zebdv_convert_memory_size(converter, junk.data(), junk.size(), 0, &width, nullptr, &bytes),
        CNVDV_INVALID_SOURCE);
    EXPECT_EQ(zebdv_convert_memory_into(converter, junk.data(), junk.size(), 0, buffer.data(),
                                        buffer.size(), 0, nullptr),
              CNVDV_INVALID_SOURCE);
    // The pointer leads to a good still; only the length of 20 cuts it off.
    EXPECT_EQ(zebdv_convert_memory_size(converter, still.data(), 20, 0, &width, nullptr, &bytes),
              CNVDV_INVALID_SOURCE);
    zebdv_converter_destroy(converter);
}

// The second and later conversions of a converter reuse the memory of the
// first: not one block comes from the system, at either quality, in any
// mode, with neighbours or without.
TEST(MemoryInto, LaterConversionsTakeNoMemoryFromTheSystem) {
    const Bytes stream = test::readBytes(test::fixturePath("pan625.dv"));
    // Frame 1 is converted between frames 0 and 2, so three whole frames must be there before the
    // pointers below are formed.
    ASSERT_GE(stream.size(), 3u * 144000);
    const uint8_t* frame = stream.data() + 144000;
    // Holds bare pointers into `stream`, which therefore has to outlive the conversions.
    NeighbourBytes neighbours;
    neighbours.previous = stream.data();
    neighbours.previousSize = 144000;
    neighbours.next = stream.data() + 2 * 144000;
    neighbours.nextSize = 144000;
    for (const OutputQuality quality : {OutputQuality::Exact, OutputQuality::High}) {
        for (int32_t mode = 0; mode <= 3; ++mode) {
            SCOPED_TRACE("quality " + std::to_string(static_cast<int>(quality)) + ", mode " +
                         std::to_string(mode));
            // A new converter for each pair of quality and mode, so that round 0 really is its
            // first conversion and no other mode has filled the heap beforehand.
            Converter converter(test::mapDir());
            converter.settings.quality = quality;
            // The picture goes into the test's own vector, outside the converter's heap, so it
            // plays no part in the count.
            Bytes pixels(768 * 576 * 3);
            int64_t afterFirst = 0;
            for (int round = 0; round < 3; ++round) {
                BufferPictureSink sink(pixels.data(), pixels.size(), 0);
                ASSERT_EQ(convertBytes(converter, frame, 144000, neighbours, mode, sink), StatusOk);
                if (round == 0) {
                    afterFirst = converter.heap.systemRequests();
                    // A count that never moved would satisfy the equality below without proving
                    // anything.
                    EXPECT_GT(afterFirst, 0);
                }
            }
            // The count is a running total, so equality means that rounds 1 and 2 together added
            // nothing.
            EXPECT_EQ(converter.heap.systemRequests(), afterFirst);
        }
    }
}

}  // namespace
}  // namespace zeb
