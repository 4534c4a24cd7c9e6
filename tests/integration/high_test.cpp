// The high-quality path through the pipeline: the chroma test patterns show
// which coded rows and columns carry Cr and Cb; the float planes agree with
// the exact decoder's bytes on every photographic still; conversions give
// the sizes and pixel aspects of their settings, the same bytes at every
// vector level, and leave the exact picture alone; the C API's settings and
// its conversion of a stream's frame with the frames around it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/containers.h"
#include "pipeline/converter.h"
#include "pipeline/decoder_context.h"
#include "pipeline/frame_decoder.h"
#include "pipeline/high_decoder.h"
#include "pipeline/picture_sinks.h"
#include "support/api_picture.h"
#include "support/block_maps.h"
#include "support/test_support.h"
#include "zeb_dv16.h"

namespace zeb {
namespace {

using test::Bytes;

// A still decoded both ways: the exact decoder's planes and the high
// planes, from one decoder context each.
struct BothDecodes {
    Heap heap;
    FrameStore* store = nullptr;
    DecoderContext* exact = nullptr;
    DecoderContext* accurate = nullptr;
    HighPlanes planes;
    DvSystem system = 0;

    explicit BothDecodes(const std::string& name) {
        ConvStatus status = StatusOk;
        store = allocFrameStore(heap, &status);
        int32_t total = 0;
        AspectFlag aspect = 0;
        const std::string path = test::fixturePath(name);
        if (store == nullptr || readFrameStore(path.c_str(), store, &total) != StatusOk ||
            parseDvfHeader(store->header, total, store, &system, &aspect) != StatusOk) {
            ADD_FAILURE() << name << ": not read";
            return;
        }
        const BlockMap& map = test::builtMap(system);
        EXPECT_EQ(createDecoderContext(heap, map, system, aspect, &exact), StatusOk);
        EXPECT_EQ(createDecoderContext(heap, map, system, aspect, &accurate), StatusOk);
        EXPECT_EQ(createHighPlanes(heap, system, &planes), StatusOk);
        if (exact != nullptr && accurate != nullptr) {
            EXPECT_EQ(decodeFrame(*exact, store), StatusOk);
            EXPECT_EQ(decodeFrameHigh(*accurate, store, planes), StatusOk);
        }
    }
    ~BothDecodes() {
        destroyHighPlanes(heap, planes);
        destroyDecoderContext(exact);
        destroyDecoderContext(accurate);
        freeFrameStore(heap, store);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
    bool ready() const { return exact != nullptr && accurate != nullptr && planes.luma.samples; }

    // The exact decoder's chroma sample behind coded sample (r, k).
    int exactChroma(bool cr, int32_t r, int32_t k) const {
        const RowPlane* plane = cr ? exact->planes.cr : exact->planes.cb;
        if (system == kSystem625) {
            return static_cast<int8_t>(plane->rowTable[2 * r][2 * k]);
        }
        return static_cast<int8_t>(plane->rowTable[r][4 * k]);
    }
};

// The patterns of make_sited_fixtures.sh, less 128.
int pattern625(bool cr, int32_t r, int32_t k) {
    const int v =
        cr ? 40 * (r % 2 == 0 ? 1 : -1) + static_cast<int>(std::lround((k - 180) / 6.0))
           : 30 * ((r >> 1) % 2 == 0 ? 1 : -1) + static_cast<int>(std::lround((r - 144) / 6.0));
    return std::max(16, std::min(240, 128 + v)) - 128;
}

int pattern525(bool cr, int32_t r, int32_t k) {
    const int v = cr ? 20 * (r % 2 == 0 ? 1 : -1) + static_cast<int>(std::lround((k - 90) / 2.0))
                     : 25 * (k % 2 == 0 ? 1 : -1) + static_cast<int>(std::lround((r - 240) / 6.0));
    return std::max(16, std::min(240, 128 + v)) - 128;
}

// Each coded chroma row (625) or column (525) carries the plane the
// pattern gave it: the mean error along it stays small, while a swap of Cr
// and Cb, of the two fields' rows or of neighbouring columns would leave
// it at 20 levels or more.
TEST(HighDecode, ChromaPatternsComeBackOnTheirRowsAndColumns) {
    for (const char* name : {"siting625.dvf", "siting525.dvf"}) {
        BothDecodes both(name);
        ASSERT_TRUE(both.ready()) << name;
        const bool pal = both.system == kSystem625;
        for (bool cr : {false, true}) {
            const FloatPlane& plane = cr ? both.planes.cr : both.planes.cb;
            const int32_t lines = pal ? plane.height : plane.width;
            const int32_t along = pal ? plane.width : plane.height;
            for (int32_t i = 0; i < lines; ++i) {
                double error = 0;
                double exactError = 0;
                for (int32_t j = 0; j < along; ++j) {
                    const int32_t r = pal ? i : j;
                    const int32_t k = pal ? j : i;
                    const int want = pal ? pattern625(cr, r, k) : pattern525(cr, r, k);
                    error += std::fabs(plane.row(r)[k] - want);
                    exactError += std::abs(both.exactChroma(cr, r, k) - want);
                }
                EXPECT_LT(error / along, 3.0) << name << (cr ? " Cr " : " Cb ") << i;
                EXPECT_LT(exactError / along, 3.5) << name << (cr ? " Cr " : " Cb ") << i;
            }
        }
    }
}

// The exact transform floors an approximation of the accurate one and keeps
// it within a level: every sample of every photographic still lies within
// two levels of the exact decoder's byte (luma, and each coded chroma
// sample).
TEST(HighDecode, PlanesAgreeWithTheExactDecoder) {
    for (const char* name : {"photo625.dvf", "photo625w.dvf", "photo525.dvf", "photo525w.dvf",
                             "pan625f3.dvf", "garden525w.sited.dvf"}) {
        BothDecodes both(name);
        ASSERT_TRUE(both.ready()) << name;
        double worst = 0;
        double mean = 0;
        for (int32_t y = 0; y < both.planes.luma.height; ++y) {
            for (int32_t x = 0; x < 720; ++x) {
                const double d =
                    both.planes.luma.row(y)[x] - both.exact->planes.luma->rowTable[y][x];
                worst = std::max(worst, std::fabs(d - 0.5));
                mean += d;
            }
        }
        EXPECT_LT(worst, 2.0) << name << " luma";
        // The exact transform floors: on average half a level below.
        mean /= 720.0 * both.planes.luma.height;
        EXPECT_NEAR(mean, 0.5, 0.1) << name;
        for (bool cr : {false, true}) {
            const FloatPlane& plane = cr ? both.planes.cr : both.planes.cb;
            for (int32_t r = 0; r < plane.height; ++r) {
                for (int32_t k = 0; k < plane.width; ++k) {
                    const double v = plane.row(r)[k];
                    if (v < -127 || v > 126) {
                        continue;  // clamped by the exact transform
                    }
                    ASSERT_LT(std::fabs(v - 0.5 - both.exactChroma(cr, r, k)), 2.0)
                        << name << (cr ? " Cr " : " Cb ") << r << "," << k;
                }
            }
        }
    }
}

struct Picture {
    ConvStatus status = StatusFailed;
    int32_t width = 0;
    int32_t height = 0;
    Bytes pixels;
};

Picture convertStill(Converter& converter, const std::string& name) {
    const Bytes bytes = test::readBytes(test::fixturePath(name));
    MemoryPictureSink sink;
    Picture picture;
    picture.status = convertBytes(converter, bytes.data(), bytes.size(), 0, sink);
    uint8_t* pixels = sink.take();
    if (pixels != nullptr) {
        picture.width = sink.width();
        picture.height = sink.height();
        picture.pixels.assign(pixels,
                              pixels + static_cast<size_t>(3) * picture.width * picture.height);
        std::free(pixels);
    }
    return picture;
}

struct SizeCase {
    const char* still;
    PictureAspect aspect;
    PictureSize size;
    int32_t width, height, numerator, denominator;
};

TEST(HighConversion, SizesAndPixelAspectsFollowTheSettings) {
    const SizeCase cases[] = {
        {"photo625.dvf", PictureAspect::Full, PictureSize::Square, 768, 576, 1, 1},
        {"photo625w.dvf", PictureAspect::Itu, PictureSize::Square, 1023, 576, 1, 1},
        {"photo525w.dvf", PictureAspect::Itu, PictureSize::Square, 853, 480, 1, 1},
        {"photo525.dvf", PictureAspect::Itu, PictureSize::Native, 720, 480, 10, 11},
        {"photo625w.dvf", PictureAspect::Full, PictureSize::Native, 720, 576, 64, 45},
    };
    Converter converter(test::mapDir());
    for (const SizeCase& c : cases) {
        converter.settings.quality = OutputQuality::High;
        converter.settings.high.aspect = c.aspect;
        converter.settings.high.size = c.size;
        const Picture picture = convertStill(converter, c.still);
        ASSERT_EQ(picture.status, StatusOk) << c.still;
        EXPECT_EQ(picture.width, c.width) << c.still;
        EXPECT_EQ(picture.height, c.height) << c.still;
        EXPECT_EQ(converter.pixelAspectNumerator, c.numerator) << c.still;
        EXPECT_EQ(converter.pixelAspectDenominator, c.denominator) << c.still;
    }
    // The exact path reports square pixels again.
    converter.settings.quality = OutputQuality::Exact;
    ASSERT_EQ(convertStill(converter, "photo625.dvf").status, StatusOk);
    EXPECT_EQ(converter.pixelAspectNumerator, 1);
    EXPECT_EQ(converter.pixelAspectDenominator, 1);
}

TEST(HighConversion, EveryVectorLevelGivesTheSamePicture) {
    for (const char* name : {"photo625w.dvf", "pan625f3.dvf", "photo525.dvf"}) {
        Converter scalar(test::mapDir());
        Converter vector(test::mapDir());
        for (Converter* c : {&scalar, &vector}) {
            c->settings.quality = OutputQuality::High;
            c->settings.high.lumaGuidedChroma = true;
        }
        scalar.settings.vectorLevel = VectorLevel::Scalar;
        const Picture a = convertStill(scalar, name);
        const Picture b = convertStill(vector, name);
        ASSERT_EQ(a.status, StatusOk);
        EXPECT_EQ(a.pixels, b.pixels) << name;
    }
}

// The high path's choices do not reach the exact picture.
TEST(HighConversion, LeavesTheExactPictureAlone) {
    Converter plain(test::mapDir());
    Converter tuned(test::mapDir());
    tuned.settings.high.siting = ChromaSiting::Centred;
    tuned.settings.high.aspect = PictureAspect::Itu;
    tuned.settings.high.size = PictureSize::Native;
    tuned.settings.high.lumaGuidedChroma = true;
    for (const char* name : {"photo625.dvf", "photo525w.dvf"}) {
        const Picture a = convertStill(plain, name);
        const Picture b = convertStill(tuned, name);
        ASSERT_EQ(a.status, StatusOk);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.pixels, b.pixels) << name;
    }
}

TEST(HighConversion, DiffersFromExactOnlyByRounding) {
    // Same picture, finer arithmetic: on a 625-line still with centred
    // chroma siting (which the exact path's 2x2 chroma squares approximate)
    // the two pictures stay close, and not equal.
    Converter exact(test::mapDir());
    Converter high(test::mapDir());
    high.settings.quality = OutputQuality::High;
    high.settings.high.siting = ChromaSiting::Centred;
    const Picture a = convertStill(exact, "photo625w.dvf");
    const Picture b = convertStill(high, "photo625w.dvf");
    ASSERT_EQ(a.status, StatusOk);
    ASSERT_EQ(b.status, StatusOk);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    double squared = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
        squared += d * d;
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 * a.pixels.size() / squared);
    EXPECT_GT(psnr, 30.0);
    EXPECT_LT(psnr, 60.0);
}

// ------------------------------------------------------------------- C API

TEST(HighApi, SettingsTakeTheirValuesAndRefuseOthers) {
    zebdv_converter* converter = nullptr;
    ASSERT_EQ(zebdv_converter_create(test::mapDir().c_str(), &converter), CNVDV_OK);
    const struct {
        int32_t setting;
        int32_t highest;
    } settings[] = {{ZEBDV_SETTING_QUALITY, 1},
                    {ZEBDV_SETTING_CHROMA_SITING, 3},
                    {ZEBDV_SETTING_ASPECT, 1},
                    {ZEBDV_SETTING_SIZE, 1},
                    {ZEBDV_SETTING_LUMA_GUIDED_CHROMA, 1}};
    for (const auto& s : settings) {
        for (int32_t value = 0; value <= s.highest; ++value) {
            EXPECT_EQ(zebdv_converter_set(converter, s.setting, value), CNVDV_OK) << s.setting;
        }
        EXPECT_EQ(zebdv_converter_set(converter, s.setting, 0), CNVDV_OK) << s.setting;
        EXPECT_EQ(zebdv_converter_set(converter, s.setting, s.highest + 1), CNVDV_INVALID_SOURCE)
            << s.setting;
        EXPECT_EQ(zebdv_converter_set(converter, s.setting, -1), CNVDV_INVALID_SOURCE) << s.setting;
    }
    EXPECT_EQ(zebdv_converter_set(converter, 99, 0), CNVDV_INVALID_SOURCE);

    // High quality, itu aspect, native size: 720 columns of 59 : 54.
    ASSERT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_QUALITY, 1), CNVDV_OK);
    ASSERT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_ASPECT, 1), CNVDV_OK);
    ASSERT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_SIZE, 1), CNVDV_OK);
    const Bytes still = test::readBytes(test::fixturePath("photo625.dvf"));
    zebdv_picture picture{};
    ASSERT_EQ(zebdv_convert_memory(converter, still.data(), still.size(), 0, &picture), CNVDV_OK);
    EXPECT_EQ(picture.width, 720);
    EXPECT_EQ(picture.height, 576);
    zebdv_picture_free(&picture);
    int32_t numerator = 0;
    int32_t denominator = 0;
    ASSERT_EQ(zebdv_converter_pixel_aspect(converter, &numerator, &denominator), CNVDV_OK);
    EXPECT_EQ(numerator, 59);
    EXPECT_EQ(denominator, 54);
    EXPECT_EQ(zebdv_converter_pixel_aspect(converter, nullptr, &denominator), CNVDV_NO_BUFFER);
    EXPECT_EQ(zebdv_converter_pixel_aspect(nullptr, &numerator, &denominator), CNVDV_NO_BUFFER);
    zebdv_converter_destroy(converter);
}

TEST(HighApi, ConvertsAStreamFrameWithTheFramesAroundIt) {
    zebdv_converter* converter = nullptr;
    ASSERT_EQ(zebdv_converter_create(test::mapDir().c_str(), &converter), CNVDV_OK);
    const Bytes pan = test::readBytes(test::fixturePath("pan625.dv"));
    const Bytes other = test::readBytes(test::fixturePath("dv525.dv"));
    ASSERT_GE(pan.size(), 5u * 144000);
    ASSERT_GE(other.size(), 120000u);
    const uint8_t* frame2 = pan.data() + 2 * 144000;
    const uint8_t* frame3 = pan.data() + 3 * 144000;
    const uint8_t* frame4 = pan.data() + 4 * 144000;
    zebdv_picture picture{};
    const auto alone = [&](int16_t mode) {
        return test::pictureBytes(zebdv_convert_memory(converter, frame3, 144000, mode, &picture),
                                  picture);
    };
    const auto between = [&](const uint8_t* previous, size_t previousSize, const uint8_t* next,
                             size_t nextSize, int16_t mode) {
        return test::pictureBytes(
            zebdv_convert_memory_between(converter, frame3, 144000, previous, previousSize, next,
                                         nextSize, mode, &picture),
            picture);
    };
    // Exact quality never looks at the neighbours.
    EXPECT_EQ(between(frame2, 144000, frame4, 144000, 2), alone(2));

    ASSERT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_QUALITY, 1), CNVDV_OK);
    const Bytes intra = alone(2);
    ASSERT_FALSE(intra.empty());
    EXPECT_EQ(between(nullptr, 0, nullptr, 0, 2), intra);
    // The pan moves everywhere: the neighbours change the rebuilt field.
    EXPECT_NE(between(frame2, 144000, frame4, 144000, 2), intra);
    EXPECT_NE(between(frame2, 144000, nullptr, 0, 3), alone(3));
    // Around a frame repeated, nothing moves: the frame as woven (averaged
    // with itself where it holds still, to the rounding of the average).
    const Bytes repeated = between(frame3, 144000, frame3, 144000, 3);
    const Bytes woven = alone(0);
    ASSERT_EQ(repeated.size(), woven.size());
    for (size_t i = 0; i < woven.size(); ++i) {
        ASSERT_LE(std::abs(repeated[i] - woven[i]), 1) << i;
    }
    // Line averaging rebuilds everywhere, from the frame alone.
    EXPECT_EQ(between(frame2, 144000, frame4, 144000, 1), alone(1));
    // A frame of the other line system is left out.
    EXPECT_EQ(between(other.data(), 120000, other.data(), 120000, 2), intra);
    zebdv_converter_destroy(converter);
}

// A neighbour that is no whole frame (as a cut tape or a lost DIF block
// leaves it) is only a help withheld: it is left out, and the good frame
// between gets the picture it gets without that neighbour, in every mode.
TEST(HighApi, ADamagedNeighbourIsLeftOut) {
    zebdv_converter* converter = nullptr;
    ASSERT_EQ(zebdv_converter_create(test::mapDir().c_str(), &converter), CNVDV_OK);
    ASSERT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_QUALITY, 1), CNVDV_OK);
    const Bytes pan = test::readBytes(test::fixturePath("pan625.dv"));
    ASSERT_GE(pan.size(), 5u * 144000);
    const Bytes frame2(pan.begin() + 2 * 144000, pan.begin() + 3 * 144000);
    const uint8_t* frame3 = pan.data() + 3 * 144000;
    const uint8_t* frame4 = pan.data() + 4 * 144000;
    const Bytes dvf = test::readBytes(test::fixturePath("pan625f3.dvf"));
    Bytes lostHeader = frame2;  // sequence 5 without its header DIF block
    lostHeader.erase(lostHeader.begin() + 5 * 12000, lostHeader.begin() + 5 * 12000 + 80);
    struct Damage {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Damage> damages = {
        {"one byte short", Bytes(frame2.begin(), frame2.end() - 1)},
        {"cut in half", Bytes(frame2.begin(), frame2.begin() + 72000)},
        {"a header block lost", lostHeader},
        {"a DvfFile cut in half", Bytes(dvf.begin(), dvf.begin() + dvf.size() / 2)},
        {"no DV at all", Bytes(1000, 0)},
    };
    zebdv_picture picture{};
    for (int16_t mode = 0; mode <= 3; ++mode) {
        const Bytes without =
            test::pictureBytes(zebdv_convert_memory_between(converter, frame3, 144000, nullptr, 0,
                                                            frame4, 144000, mode, &picture),
                               picture);
        ASSERT_FALSE(without.empty()) << mode;
        for (const Damage& d : damages) {
            const int16_t result =
                zebdv_convert_memory_between(converter, frame3, 144000, d.bytes.data(),
                                             d.bytes.size(), frame4, 144000, mode, &picture);
            EXPECT_EQ(result, CNVDV_OK) << d.name << ", mode " << mode;
            EXPECT_EQ(test::pictureBytes(result, picture), without) << d.name << ", mode " << mode;
        }
    }
    EXPECT_EQ(
        zebdv_convert_memory_between(converter, frame3, 144000, nullptr, 0, nullptr, 0, 2, nullptr),
        CNVDV_NO_BUFFER);
    zebdv_converter_destroy(converter);
}

}  // namespace
}  // namespace zeb
