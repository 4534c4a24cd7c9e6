// The tool's PNG writer: every encoder with every filter writes a PNG
// that libpng reads back to the very pixels given, at the four picture sizes
// and at odd and tiny ones, from rows with and without padding, stored top
// row first or bottom row first, B, G, R or R, G, B; its header says 8-bit
// RGB; the caller's chunks come after the header with sound CRCs and read
// back; a scratch reused from call to call changes no file; sizes PNG
// cannot hold are refused.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "picture/png_writer.h"
#include "pipeline/converter.h"
#include "pipeline/picture_sinks.h"
#include "support/png_libraries.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using Pixels = std::vector<uint8_t>;

// A picture's B, G, R rows (top first), `stride` bytes apart.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    Pixels bytes;
};

// Smooth gradients with noise and a few hard edges, as filters meet them in
// photographs; `pad` bytes of 0xEE after each row, which must not show.
Picture makePicture(int32_t width, int32_t height, int32_t pad, uint32_t seed) {
    std::mt19937 random(seed);
    Picture p{width, height, 3 * width + pad, {}};
    p.bytes.assign(static_cast<size_t>(p.stride) * height, 0xEE);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* at = p.bytes.data() + static_cast<size_t>(y) * p.stride + 3 * x;
            const uint32_t noise = random();
            const bool edge = (x / 37 + y / 23) % 5 == 0;
            at[0] = static_cast<uint8_t>(edge ? 255 : (x * 255) / (width + 1) + (noise & 7));
            at[1] = static_cast<uint8_t>(edge ? 0 : (y * 255) / (height + 1) + ((noise >> 3) & 7));
            at[2] = static_cast<uint8_t>((x + y) + ((noise >> 6) & 15));
        }
    }
    return p;
}

// A converted photograph, as dvstill has it before encoding.
Picture convertedPhoto(const char* fixture) {
    const test::Bytes dvf = test::readBytes(test::fixturePath(fixture));
    Converter converter(test::mapDir());
    MemoryPictureSink sink;
    Picture p;
    EXPECT_EQ(convertBytes(converter, dvf.data(), dvf.size(), 0, sink), StatusOk) << fixture;
    uint8_t* pixels = sink.take();
    if (pixels == nullptr) {
        return p;
    }
    p.width = sink.width();
    p.height = sink.height();
    p.stride = 3 * p.width;
    p.bytes.assign(pixels, pixels + static_cast<size_t>(p.stride) * p.height);
    std::free(pixels);
    return p;
}

uint32_t bigEndian32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// Decodes `png` with libpng into B, G, R rows without padding; checks the
// header on the way.
Pixels readBack(const std::vector<uint8_t>& png, int32_t width, int32_t height) {
    EXPECT_GE(png.size(), 33u);
    if (png.size() < 33) {
        return {};
    }
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ(bigEndian32(png.data() + 16), static_cast<uint32_t>(width));
    EXPECT_EQ(bigEndian32(png.data() + 20), static_cast<uint32_t>(height));
    EXPECT_EQ(png[24], 8) << "bits per sample";
    EXPECT_EQ(png[25], 2) << "colour type RGB";
    EXPECT_EQ(png[28], 0) << "not interlaced";
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        ADD_FAILURE() << "libpng does not read it: " << image.message;
        return {};
    }
    image.format = PNG_FORMAT_BGR;
    Pixels pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << "libpng does not read it: " << image.message;
        png_image_free(&image);
        return {};
    }
    return pixels;
}

Pixels unpadded(const Picture& p) {
    Pixels out;
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t* row = p.bytes.data() + static_cast<size_t>(y) * p.stride;
        out.insert(out.end(), row, row + 3 * p.width);
    }
    return out;
}

void expectRoundTrip(const Picture& p, const PngOptions& options, const std::string& what) {
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(encodePngWith(p.bytes.data(), p.width, p.height, p.stride, options, &png, &error))
        << what << ": " << error;
    const Pixels back = readBack(png, p.width, p.height);
    ASSERT_EQ(back.size(), static_cast<size_t>(3) * p.width * p.height) << what;
    EXPECT_TRUE(back == unpadded(p)) << what << ": the pixels read back differ";
}

const PngEncoder kEncoders[] = {PngEncoder::Deflate, PngEncoder::Libpng, PngEncoder::Libspng};
const PngFilter kFilters[] = {PngFilter::None,    PngFilter::Sub,   PngFilter::Up,
                              PngFilter::Average, PngFilter::Paeth, PngFilter::Adaptive};

std::string describe(const PngOptions& o, int32_t width, int32_t height) {
    return std::string(pngEncoderName(o.encoder)) + " " + pngFilterName(o.filter) + " level " +
           std::to_string(o.level) + ", " + std::to_string(width) + " x " + std::to_string(height);
}

struct Size {
    int32_t width;
    int32_t height;
    int32_t pad;
};

void PrintTo(const Size& s, std::ostream* os) {
    *os << s.width << "x" << s.height << "+" << s.pad;
}

class PngWriterSizes : public ::testing::TestWithParam<Size> {};

TEST_P(PngWriterSizes, EveryEncoderAndFilterReadsBackToThePixels) {
    const Size s = GetParam();
    const Picture p = makePicture(s.width, s.height, s.pad, 77 + s.width);
    for (const PngEncoder encoder : kEncoders) {
        for (const PngFilter filter : kFilters) {
            PngOptions options;
            options.encoder = encoder;
            options.filter = filter;
            options.level = 2;
            expectRoundTrip(p, options, describe(options, s.width, s.height));
        }
    }
}

// The four picture sizes, rows padded as a BMP pads them or not at all, and
// odd widths (a pixel's three bytes never line up with anything), single
// rows and columns.
INSTANTIATE_TEST_SUITE_P(Pictures, PngWriterSizes,
                         ::testing::Values(Size{768, 576, 0}, Size{1024, 576, 0}, Size{640, 480, 0},
                                           Size{852, 480, 0}, Size{853, 480, 1}, Size{1, 1, 0},
                                           Size{3, 7, 3}, Size{17, 2, 1}, Size{1, 300, 0},
                                           Size{301, 1, 0}, Size{333, 65, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) + "_pad" +
                                    std::to_string(info.param.pad);
                         });

TEST(PngWriter, ConvertedPhotographsReadBackAtEveryLevel) {
    for (const char* fixture : {"photo625w.dvf", "photo525.dvf"}) {
        const Picture p = convertedPhoto(fixture);
        ASSERT_GT(p.width, 0);
        for (const int32_t level : {0, 1, 6, 12}) {
            PngOptions options;
            options.level = level;
            expectRoundTrip(p, options, std::string(fixture) + " " + describe(options, 0, 0));
        }
        for (const PngEncoder encoder : {PngEncoder::Libpng, PngEncoder::Libspng}) {
            for (const int32_t strategy : {0, 1, 2, 3}) {
                PngOptions options;
                options.encoder = encoder;
                options.level = 3;
                options.strategy = strategy;
                expectRoundTrip(p, options,
                                std::string(fixture) + " strategy " + std::to_string(strategy) +
                                    " " + describe(options, 0, 0));
            }
        }
    }
}

// Rows stored bottom row first, as a BMP holds them, read with a negative
// stride from the top row: every encoder writes the file it writes of the
// same rows stored top row first.
TEST(PngWriter, NegativeStrideReadsRowsStoredBottomUp) {
    const Picture p = makePicture(333, 65, 3, 9);
    Pixels flipped(p.bytes.size());
    for (int32_t y = 0; y < p.height; ++y) {
        std::memcpy(flipped.data() + static_cast<size_t>(p.height - 1 - y) * p.stride,
                    p.bytes.data() + static_cast<size_t>(y) * p.stride, p.stride);
    }
    const uint8_t* top = flipped.data() + static_cast<size_t>(p.height - 1) * p.stride;
    for (const PngEncoder encoder : kEncoders) {
        PngOptions options;
        options.encoder = encoder;
        std::vector<uint8_t> down;
        std::vector<uint8_t> up;
        std::string error;
        ASSERT_TRUE(encodePngWith(p.bytes.data(), p.width, p.height, p.stride, options, &down));
        ASSERT_TRUE(encodePngWith(top, p.width, p.height, -p.stride, options, &up, &error))
            << error;
        EXPECT_TRUE(up == down) << pngEncoderName(encoder);
    }
}

// Filtering pays on a photograph: each filter but None makes a smaller file
// than None with the same compressor, and the adaptive choice is at most
// the size of the best single filter's file plus a little.
TEST(PngWriter, FiltersShrinkAPhotograph) {
    const Picture p = convertedPhoto("photo625.dvf");
    ASSERT_GT(p.width, 0);
    std::vector<size_t> sizes;
    for (const PngFilter filter : kFilters) {
        PngOptions options;
        options.filter = filter;
        std::vector<uint8_t> png;
        ASSERT_TRUE(encodePng(p.bytes.data(), p.width, p.height, p.stride, options, &png));
        sizes.push_back(png.size());
    }
    for (size_t f = 1; f < sizes.size(); ++f) {
        EXPECT_LT(sizes[f], sizes[0]) << pngFilterName(kFilters[f]);
    }
    size_t best = sizes[1];
    for (size_t f = 1; f + 1 < sizes.size(); ++f) {
        best = sizes[f] < best ? sizes[f] : best;
    }
    EXPECT_LE(sizes.back(), best + best / 20) << "adaptive";
}

// The chunks of a PNG file in order, each one's CRC checked.
std::vector<std::string> chunkTypes(const std::vector<uint8_t>& png) {
    std::vector<std::string> types;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = bigEndian32(png.data() + at);
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << "a chunk runs past the file's end";
            break;
        }
        const uLong crc = crc32(0, png.data() + at + 4, static_cast<uInt>(4 + length));
        EXPECT_EQ(bigEndian32(png.data() + at + 8 + length), static_cast<uint32_t>(crc))
            << "CRC of chunk " << types.size();
        types.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    return types;
}

struct ReadChunks {
    bool srgb = false;
    int srgbIntent = -1;
    png_uint_32 xPerUnit = 0;
    png_uint_32 yPerUnit = 0;
    std::vector<std::pair<std::string, std::string>> texts;
};

struct MemoryReader {
    const std::vector<uint8_t>* png;
    size_t at;
};

void readFromMemory(png_structp png, png_bytep data, size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->at + length > reader->png->size()) {
        png_error(png, "read past the end");
    }
    std::memcpy(data, reader->png->data() + reader->at, length);
    reader->at += length;
}

// What libpng's reader makes of the ancillary chunks.
ReadChunks readChunks(const std::vector<uint8_t>& bytes) {
    ReadChunks result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        ADD_FAILURE() << "libpng could not start";
        png_destroy_read_struct(&png, &info, nullptr);
        return result;
    }
    MemoryReader reader{&bytes, 0};
    if (setjmp(png_jmpbuf(png)) != 0) {
        ADD_FAILURE() << "libpng refused the file";
        png_destroy_read_struct(&png, &info, nullptr);
        return result;
    }
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    int intent = 0;
    result.srgb = png_get_sRGB(png, info, &intent) != 0;
    result.srgbIntent = intent;
    int unit = 0;
    png_get_pHYs(png, info, &result.xPerUnit, &result.yPerUnit, &unit);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        result.texts.emplace_back(texts[i].key, texts[i].text);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

PngChunk chunk(const char* type, const std::vector<uint8_t>& data) {
    PngChunk c{{type[0], type[1], type[2], type[3]}, data};
    return c;
}

TEST(PngWriter, WritesChunksOfItsCallerAfterTheHeader) {
    const Picture p = makePicture(53, 11, 0, 5);
    // sRGB perceptual; pHYs 59 x 54 per unit, unit unknown; a tEXt.
    const std::vector<uint8_t> phys = {0, 0, 0, 59, 0, 0, 0, 54, 0};
    const std::string text = std::string("Software") + '\0' + "dvstill";
    for (const PngEncoder encoder : {PngEncoder::Deflate, PngEncoder::Libpng}) {
        PngOptions options;
        options.encoder = encoder;
        options.chunks = {chunk("sRGB", {0}), chunk("pHYs", phys),
                          chunk("tEXt", std::vector<uint8_t>(text.begin(), text.end()))};
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE(
            encodePngWith(p.bytes.data(), p.width, p.height, p.stride, options, &png, &error))
            << pngEncoderName(encoder) << ": " << error;
        const std::vector<std::string> types = chunkTypes(png);
        ASSERT_GE(types.size(), 6u) << pngEncoderName(encoder);
        EXPECT_EQ(types[0], "IHDR");
        EXPECT_EQ(types[1], "sRGB");
        EXPECT_EQ(types[2], "pHYs");
        EXPECT_EQ(types[3], "tEXt");
        EXPECT_EQ(types[4], "IDAT");
        EXPECT_EQ(types.back(), "IEND");
        const ReadChunks read = readChunks(png);
        EXPECT_TRUE(read.srgb) << pngEncoderName(encoder);
        EXPECT_EQ(read.srgbIntent, 0);
        EXPECT_EQ(read.xPerUnit, 59u);
        EXPECT_EQ(read.yPerUnit, 54u);
        ASSERT_EQ(read.texts.size(), 1u);
        EXPECT_EQ(read.texts[0].first, "Software");
        EXPECT_EQ(read.texts[0].second, "dvstill");
        EXPECT_TRUE(readBack(png, p.width, p.height) == unpadded(p)) << pngEncoderName(encoder);
    }
    // Without chunks our writer writes IHDR, one IDAT and IEND only.
    std::vector<uint8_t> plain;
    ASSERT_TRUE(encodePng(p.bytes.data(), p.width, p.height, p.stride, PngOptions{}, &plain));
    EXPECT_EQ(chunkTypes(plain), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(PngWriter, RefusesChunksItCannotWrite) {
    const Picture p = makePicture(8, 8, 0, 2);
    std::vector<uint8_t> png;
    std::string error;
    PngOptions options;
    options.chunks = {chunk("tE1t", {1})};
    EXPECT_FALSE(encodePng(p.bytes.data(), 8, 8, 24, options, &png, &error));
    EXPECT_TRUE(png.empty());
    options.chunks = {chunk("tEXt", {'a', 0, 'b'})};
    options.encoder = PngEncoder::Libspng;
    EXPECT_FALSE(encodePngWith(p.bytes.data(), 8, 8, 24, options, &png, &error));
    EXPECT_FALSE(error.empty());
}

// The same pixels as R, G, B rows (as thumbnails hold them): every encoder
// writes the file it writes of the B, G, R rows.
TEST(PngWriter, RgbRowsMakeTheFileOfTheSameBgrRows) {
    const Picture p = makePicture(331, 7, 2, 14);
    Picture rgb = p;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            uint8_t* at = rgb.bytes.data() + static_cast<size_t>(y) * p.stride + 3 * x;
            std::swap(at[0], at[2]);
        }
    }
    for (const PngEncoder encoder : kEncoders) {
        PngOptions options;
        options.encoder = encoder;
        std::vector<uint8_t> fromBgr;
        std::vector<uint8_t> fromRgb;
        ASSERT_TRUE(encodePngWith(p.bytes.data(), p.width, p.height, p.stride, options, &fromBgr));
        options.rgb = true;
        ASSERT_TRUE(
            encodePngWith(rgb.bytes.data(), p.width, p.height, p.stride, options, &fromRgb));
        EXPECT_TRUE(fromRgb == fromBgr) << pngEncoderName(encoder);
    }
}

// One scratch handed to call after call, as a batch's worker does, with
// pictures that grow and shrink, filters and levels that change, and chunks:
// each file is the one a call without a scratch writes, whatever the
// pictures before it left in the buffers.
TEST(PngWriter, AReusedScratchWritesTheFilesOfFreshCalls) {
    const Picture photo = convertedPhoto("photo525.dvf");
    ASSERT_GT(photo.width, 0);
    const Picture small = makePicture(17, 5, 1, 12);
    const Picture wide = makePicture(853, 480, 1, 13);
    struct Step {
        const Picture* picture;
        PngFilter filter;
        int32_t level;
        bool chunk;
    };
    const Step steps[] = {
        {&photo, PngFilter::Paeth, 1, true},     {&small, PngFilter::Paeth, 1, false},
        {&wide, PngFilter::Adaptive, 1, false},  {&photo, PngFilter::Sub, 6, true},
        {&small, PngFilter::Adaptive, 12, true}, {&photo, PngFilter::Paeth, 1, false},
    };
    PngScratch scratch;
    for (const Step& step : steps) {
        const Picture& p = *step.picture;
        PngOptions options;
        options.filter = step.filter;
        options.level = step.level;
        if (step.chunk) {
            options.chunks = {chunk("tEXt", {'a', 0, 'b'})};
        }
        std::vector<uint8_t> fresh;
        std::vector<uint8_t> reused = {7, 7, 7};
        ASSERT_TRUE(encodePng(p.bytes.data(), p.width, p.height, p.stride, options, &fresh));
        ASSERT_TRUE(encodePng(p.bytes.data(), p.width, p.height, p.stride, options, &reused,
                              nullptr, &scratch));
        EXPECT_TRUE(reused == fresh) << describe(options, p.width, p.height);
    }
}

// Our writer's vector paths (the Paeth filter, the swap of B, G, R to R, G,
// B) against their scalar twins: the same file, byte for byte, for every
// filter choice that uses Paeth, on noise (every predictor choice and tie is
// met), photographs and widths that leave a tail to the scalar loops or are
// too narrow for a vector step.
TEST(PngWriter, VectorPathsWriteTheFileOfTheScalarOnes) {
    std::vector<Picture> pictures = {convertedPhoto("pan625f3.dvf"), makePicture(853, 9, 1, 3),
                                     makePicture(3, 5, 0, 4), makePicture(5, 4, 2, 6)};
    std::mt19937 random(31);
    for (const int32_t width : {1, 2, 3, 8, 11, 640}) {
        Picture noise{width, 6, 3 * width, {}};
        for (int32_t i = 0; i < 3 * width * 6; ++i) {
            // Few values, so that equal distances (the ties) are common.
            noise.bytes.push_back(static_cast<uint8_t>((random() % 4) * 85));
        }
        pictures.push_back(noise);
        Picture wide{width, 6, 3 * width, {}};
        for (int32_t i = 0; i < 3 * width * 6; ++i) {
            wide.bytes.push_back(static_cast<uint8_t>(random()));
        }
        pictures.push_back(wide);
    }
    for (const Picture& p : pictures) {
        ASSERT_GT(p.width, 0);
        for (const PngFilter filter : {PngFilter::Paeth, PngFilter::Adaptive}) {
            PngOptions vector;
            vector.filter = filter;
            PngOptions scalar = vector;
            scalar.vectors = false;
            std::vector<uint8_t> a;
            std::vector<uint8_t> b;
            ASSERT_TRUE(encodePng(p.bytes.data(), p.width, p.height, p.stride, vector, &a));
            ASSERT_TRUE(encodePng(p.bytes.data(), p.width, p.height, p.stride, scalar, &b));
            EXPECT_TRUE(a == b) << pngFilterName(filter) << ", " << p.width << " x " << p.height;
            EXPECT_TRUE(readBack(a, p.width, p.height) == unpadded(p));
        }
    }
}

// Every encoder refuses the same requests; encodePng itself writes through
// our writer only.
TEST(PngWriter, RefusesWhatIsNoPicture) {
    const Picture p = makePicture(8, 8, 0, 1);
    for (const PngEncoder encoder : kEncoders) {
        SCOPED_TRACE(pngEncoderName(encoder));
        PngOptions options;
        options.encoder = encoder;
        std::vector<uint8_t> png = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(encodePngWith(p.bytes.data(), 0, 8, 24, options, &png, &error));
        EXPECT_TRUE(png.empty());
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(encodePngWith(p.bytes.data(), 8, 0, 24, options, &png, &error));
        EXPECT_FALSE(encodePngWith(p.bytes.data(), 8, 8, 23, options, &png, &error))
            << "short stride";
        EXPECT_FALSE(encodePngWith(p.bytes.data() + 7 * 24, 8, 8, -23, options, &png, &error))
            << "short negative stride";
        EXPECT_FALSE(encodePngWith(nullptr, 8, 8, 24, options, &png, &error));
        EXPECT_FALSE(encodePngWith(p.bytes.data(), 8, 8, 24, options, nullptr, &error));
        EXPECT_TRUE(encodePngWith(p.bytes.data(), 8, 8, 24, options, &png, &error)) << error;
        EXPECT_FALSE(png.empty());
        if (encoder != PngEncoder::Deflate) {
            EXPECT_FALSE(encodePng(p.bytes.data(), 8, 8, 24, options, &png, &error));
            EXPECT_TRUE(png.empty());
        }
    }
}

}  // namespace
}  // namespace zeb
