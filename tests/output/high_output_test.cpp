// The high output path: its layouts, the siting of chroma samples, the
// Lanczos-3 taps, the float BT.601 conversion, and whole pictures written
// from hand-filled float planes (what the sink sees, the siting of a chroma
// line, the same bytes at every vector level, every buffer back on every
// failure).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "output/high_output.h"
#include "output/high_taps.h"

namespace zeb {
namespace {

// ------------------------------------------------------------------ layouts

struct LayoutCase {
    const char* name;
    DvSystem system;
    AspectFlag aspect;
    PictureAspect pictureAspect;
    PictureSize size;
    int32_t width, height, numerator, denominator;
    bool resample;
};

const LayoutCase kLayouts[] = {
    {"625_4x3_full", kSystem625, 0, PictureAspect::Full, PictureSize::Square, 768, 576, 1, 1, true},
    {"625_16x9_full", kSystem625, 1, PictureAspect::Full, PictureSize::Square, 1024, 576, 1, 1,
     true},
    {"525_4x3_full", kSystem525, 0, PictureAspect::Full, PictureSize::Square, 640, 480, 1, 1, true},
    {"525_16x9_full", kSystem525, 1, PictureAspect::Full, PictureSize::Square, 852, 480, 1, 1,
     true},
    // round(702 x 59 / 54) = 767, round(702 x 118 / 81) = 1023,
    // 704 x 10 / 11 = 640, round(704 x 40 / 33) = 853.
    {"625_4x3_itu", kSystem625, 0, PictureAspect::Itu, PictureSize::Square, 767, 576, 1, 1, true},
    {"625_16x9_itu", kSystem625, 1, PictureAspect::Itu, PictureSize::Square, 1023, 576, 1, 1, true},
    {"525_4x3_itu", kSystem525, 0, PictureAspect::Itu, PictureSize::Square, 640, 480, 1, 1, true},
    {"525_16x9_itu", kSystem525, 1, PictureAspect::Itu, PictureSize::Square, 853, 480, 1, 1, true},
    // Native: 720 columns; the pixel aspect of a coded column.
    {"625_4x3_full_native", kSystem625, 0, PictureAspect::Full, PictureSize::Native, 720, 576, 16,
     15, false},
    {"625_16x9_full_native", kSystem625, 1, PictureAspect::Full, PictureSize::Native, 720, 576, 64,
     45, false},
    {"525_4x3_full_native", kSystem525, 0, PictureAspect::Full, PictureSize::Native, 720, 480, 8, 9,
     false},
    {"525_16x9_full_native", kSystem525, 1, PictureAspect::Full, PictureSize::Native, 720, 480, 71,
     60, false},
    {"625_4x3_itu_native", kSystem625, 0, PictureAspect::Itu, PictureSize::Native, 720, 576, 59, 54,
     false},
    {"625_16x9_itu_native", kSystem625, 1, PictureAspect::Itu, PictureSize::Native, 720, 576, 118,
     81, false},
    {"525_4x3_itu_native", kSystem525, 0, PictureAspect::Itu, PictureSize::Native, 720, 480, 10, 11,
     false},
    {"525_16x9_itu_native", kSystem525, 1, PictureAspect::Itu, PictureSize::Native, 720, 480, 40,
     33, false},
};

class HighLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(HighLayouts, GiveTheSizeThePixelAspectAndTheColumns) {
    const LayoutCase& c = GetParam();
    HighOptions options;
    options.aspect = c.pictureAspect;
    options.size = c.size;
    const HighLayout layout = highLayout(c.system, c.aspect, options);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    EXPECT_EQ(layout.pixelAspectNumerator, c.numerator);
    EXPECT_EQ(layout.pixelAspectDenominator, c.denominator);
    EXPECT_EQ(layout.resample, c.resample);
    // Where the output columns fall: full and native span the 720 coded
    // columns edge to edge; itu spans the active picture about the centre.
    const double left = layout.origin;
    const double right = layout.origin + layout.width * layout.step;
    if (c.pictureAspect == PictureAspect::Itu && c.resample) {
        const double active = c.system == kSystem625 ? 702.0 : 704.0;
        EXPECT_NEAR(left + right, 720.0, 1e-9);
        EXPECT_NEAR(right - left, active, layout.step);  // one output pixel of rounding
    } else {
        EXPECT_NEAR(left, 0.0, 1e-12);
        EXPECT_NEAR(right, 720.0, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(All, HighLayouts, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HighLayouts, UnknownSystemHasNoPicture) {
    EXPECT_EQ(highLayout(600, 0, HighOptions{}).width, 0);
}

// ------------------------------------------------------------------- siting

TEST(ChromaSiting, Puts625LineChromaOnAlternateLinesOfEachField) {
    // DV's own: coded rows 2j + f are field f's samples, Cr on its lines
    // 0, 2, 4, ... (picture lines 4j + f), Cb on 1, 3, 5, ... (4j + 2 + f).
    const double cr[8] = {0, 1, 4, 5, 8, 9, 12, 13};
    const double cb[8] = {2, 3, 6, 7, 10, 11, 14, 15};
    for (int32_t row = 0; row < 8; ++row) {
        EXPECT_EQ(chromaLine(kSystem625, ChromaSiting::Dv, true, row), cr[row]) << row;
        EXPECT_EQ(chromaLine(kSystem625, ChromaSiting::Dv, false, row), cb[row]) << row;
        // Centred: row r between lines 2r and 2r + 1, for both.
        EXPECT_EQ(chromaLine(kSystem625, ChromaSiting::Centred, true, row), 2 * row + 0.5);
        EXPECT_EQ(chromaLine(kSystem625, ChromaSiting::Centred, false, row), 2 * row + 0.5);
        // Field-centred: row 2j + f between field f's lines 2j and 2j + 1,
        // picture line 4j + 1 + f, for both.
        for (bool isCr : {false, true}) {
            EXPECT_EQ(chromaLine(kSystem625, ChromaSiting::FieldCentred, isCr, row),
                      4 * (row / 2) + 1 + row % 2);
        }
    }
    EXPECT_EQ(chromaLine(kSystem625, ChromaSiting::Dv, true, 287), 4 * 143 + 1);
    EXPECT_EQ(chromaLine(kSystem525, ChromaSiting::Dv, true, 17), 17);
}

// The taps of a picture line on which a coded row lies are that row alone;
// the taps of any line of field f take rows of field f only.
TEST(ChromaSiting, LineTapsAgreeWithTheLinesOfTheRows) {
    for (ChromaSiting siting : {ChromaSiting::Dv, ChromaSiting::FieldCentred}) {
        for (bool cr : {false, true}) {
            // (A field-centred row lies between two lines of its field.)
            for (int32_t row = 0; siting == ChromaSiting::Dv && row < 288; ++row) {
                const auto line = static_cast<int32_t>(chromaLine(kSystem625, siting, cr, row));
                const HighTaps taps = chromaLineTaps(kSystem625, siting, cr, line);
                ASSERT_EQ(taps.count, 1) << row;
                EXPECT_EQ(taps.first, row);
                EXPECT_EQ(taps.weights[0], 1.0f);
            }
            for (int32_t line = 0; line < 576; ++line) {
                const HighTaps taps = chromaLineTaps(kSystem625, siting, cr, line);
                ASSERT_GE(taps.count, 1);
                EXPECT_EQ(taps.first % 2, line % 2) << "line " << line << " reads the other field";
                EXPECT_GE(taps.first, 0);
                EXPECT_LE(taps.first + 2 * (taps.count - 1), 287);
            }
        }
    }
    // Centred: line 101 lies a quarter of a row past row 50 (line 100.5),
    // so row 50 weighs most, then row 51, in both planes alike.
    for (bool cr : {false, true}) {
        const HighTaps between = chromaLineTaps(kSystem625, ChromaSiting::Centred, cr, 101);
        ASSERT_EQ(between.count, 6);
        ASSERT_EQ(between.first, 48);
        EXPECT_GT(between.weights[2], between.weights[3]);
        EXPECT_GT(between.weights[3], 0.0f);
    }
}

TEST(ChromaSiting, ColumnsOfTheChromaSamples) {
    // Co-sited with the first luma sample; centred in the middle of the 2
    // (625) or 4 (525) it covers.
    EXPECT_EQ(chromaColumn(kSystem625, ChromaSiting::Dv, 14.0), 7.0);
    EXPECT_EQ(chromaColumn(kSystem625, ChromaSiting::Centred, 14.5), 7.0);
    EXPECT_EQ(chromaColumn(kSystem525, ChromaSiting::Dv, 28.0), 7.0);
    EXPECT_EQ(chromaColumn(kSystem525, ChromaSiting::Centred, 29.5), 7.0);
    EXPECT_EQ(chromaColumn(kSystem525, ChromaSiting::Dv, 30.0), 7.5);
    // Field-centred lies across as centred does.
    EXPECT_EQ(chromaColumn(kSystem625, ChromaSiting::FieldCentred, 14.5), 7.0);
    EXPECT_EQ(chromaColumn(kSystem525, ChromaSiting::FieldCentred, 29.5), 7.0);
}

// --------------------------------------------------------------------- taps

TEST(HighTaps, SumToOneAndKeepInside) {
    for (double scale : {1.0, 1.125, 2.0, 4.0}) {
        for (double position = -5.0; position < 30.0; position += 0.37) {
            const HighTaps taps = tapsAt(position, 24, scale);
            ASSERT_GE(taps.count, 1);
            ASSERT_LE(taps.count, kMaxHighTaps);
            EXPECT_GE(taps.first, 0);
            EXPECT_LE(taps.first + taps.count, 24);
            double sum = 0;
            for (int32_t t = 0; t < taps.count; ++t) {
                sum += taps.weights[t];
            }
            EXPECT_NEAR(sum, 1.0, 1e-6) << position << " at scale " << scale;
        }
    }
}

TEST(HighTaps, AreLanczos3) {
    EXPECT_DOUBLE_EQ(lanczos3(0.0), 1.0);
    EXPECT_NEAR(lanczos3(1.0), 0.0, 1e-15);
    EXPECT_NEAR(lanczos3(0.5), 3 * std::sin(M_PI / 2) * std::sin(M_PI / 6) / (M_PI * M_PI / 4),
                1e-15);
    EXPECT_EQ(lanczos3(3.0), 0.0);
    EXPECT_EQ(lanczos3(-3.5), 0.0);
    // On a sample: that sample alone. Halfway: the six around it, mirrored.
    const HighTaps on = tapsAt(10.0, 40);
    EXPECT_EQ(on.count, 1);
    EXPECT_EQ(on.first, 10);
    const HighTaps half = tapsAt(10.5, 40);
    ASSERT_EQ(half.count, 6);
    EXPECT_EQ(half.first, 8);
    for (int32_t t = 0; t < 3; ++t) {
        EXPECT_FLOAT_EQ(half.weights[t], half.weights[5 - t]);
    }
    EXPECT_LT(half.weights[1], 0.0f);  // the negative lobe
    EXPECT_GT(half.weights[0], 0.0f);
    // Beyond the edge the edge sample takes the weight; a field's taps step
    // by two rows from its first.
    const HighTaps edge = tapsAt(-0.5, 40);
    EXPECT_EQ(edge.first, 0);
    const HighTaps field = tapsAt(3.0, 144, 1.0, 1, 2);
    EXPECT_EQ(field.first, 7);
}

// Positions of the resamplings the writer makes (luma to 768, 1024 and
// 640 columns, 852 with a step that is no binary fraction, chroma of both
// systems, the lines of a 625-line field), each asked of one memo in
// turn: every answer is tapsAt's, weight for weight.
TEST(HighTaps, MemoAnswersAsTapsAtDoes) {
    struct Run {
        double origin, increment;
        int32_t count, inputCount;
        double scale;
        int32_t base, step;
    };
    const Run runs[] = {
        {720.0 / 768 / 2 - 0.5, 720.0 / 768, 768, 720, 1.0, 0, 1},
        {720.0 / 1024 / 2 - 0.5, 720.0 / 1024, 1024, 720, 1.0, 0, 1},
        {720.0 / 640 / 2 - 0.5, 720.0 / 640, 640, 720, 720.0 / 640, 0, 1},
        {720.0 / 852 / 2 - 0.5, 720.0 / 852, 852, 720, 1.0, 0, 1},
        {(720.0 / 768 / 2 - 0.5) / 2, 720.0 / 768 / 2, 768, 360, 1.0, 0, 1},
        {(720.0 / 640 / 2 - 0.5 - 1.5) / 4, 720.0 / 640 / 4, 640, 180, 1.0, 0, 1},
        {-0.5, 0.5, 288, 144, 1.0, 1, 2},
    };
    for (const Run& run : runs) {
        TapMemo memo;
        for (int32_t i = 0; i < run.count; ++i) {
            const double position = run.origin + i * run.increment;
            const HighTaps want = tapsAt(position, run.inputCount, run.scale, run.base, run.step);
            const HighTaps got = memo.at(position, run.inputCount, run.scale, run.base, run.step);
            ASSERT_EQ(got.first, want.first) << position;
            ASSERT_EQ(got.count, want.count) << position;
            ASSERT_EQ(std::memcmp(got.weights, want.weights, sizeof want.weights), 0) << position;
        }
    }
}

// ------------------------------------------------------------------- colour

// The inverse of BT.601's encoding equations, for the primaries, their
// complements, black, white and a grey.
TEST(HighColour, IsStudioRangeBt601) {
    const double colours[][3] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                 {0, 0, 255},   {0, 255, 255},   {255, 0, 255}, {255, 255, 0},
                                 {90, 160, 30}, {128, 128, 128}};
    for (const auto& c : colours) {
        const double e = (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255;
        const double y = 16 + 219 * e;
        const double cb = 224 * (c[2] / 255 - e) / (2 * (1 - 0.114));
        const double cr = 224 * (c[0] / 255 - e) / (2 * (1 - 0.299));
        float rgb[3];
        highYccToRgb(static_cast<float>(y), static_cast<float>(cb), static_cast<float>(cr), rgb);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(rgb[k], c[k], 1e-3) << c[0] << "," << c[1] << "," << c[2];
        }
    }
}

// ---------------------------------------------------------- whole pictures

// Keeps what the writer delivers: the calls in order and the picture as R,
// G, B rows top to bottom.
class RecordingSink final : public PictureSink {
  public:
    void pixelAspect(int32_t numerator, int32_t denominator) override {
        calls += "aspect ";
        aspectNumerator = numerator;
        aspectDenominator = denominator;
    }
    ConvStatus begin(int32_t w, int32_t h) override {
        calls += "begin ";
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * h * 3, 0);
        return StatusOk;
    }
    ConvStatus rows(int32_t fileRow, const uint8_t* rows, int32_t stride, int32_t count) override {
        EXPECT_EQ(fileRow, nextRow) << "rows out of order";
        EXPECT_GE(stride, 3 * width);
        EXPECT_EQ(stride % 4, 0);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t y = height - 1 - (fileRow + k);
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* bgr = rows + static_cast<size_t>(k) * stride + 3 * x;
                uint8_t* rgb = &pixels[(static_cast<size_t>(y) * width + x) * 3];
                rgb[0] = bgr[2];
                rgb[1] = bgr[1];
                rgb[2] = bgr[0];
            }
            for (int32_t p = 3 * width; p < stride; ++p) {
                EXPECT_EQ(rows[static_cast<size_t>(k) * stride + p], 0) << "padding";
            }
        }
        nextRow = fileRow + count;
        return rowsStatus;
    }
    ConvStatus end(bool complete) override {
        calls += complete ? "end" : "end-incomplete";
        return StatusOk;
    }

    const uint8_t* at(int32_t x, int32_t y) const {
        return &pixels[(static_cast<size_t>(y) * width + x) * 3];
    }

    std::string calls;
    int32_t aspectNumerator = 0;
    int32_t aspectDenominator = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t nextRow = 0;
    ConvStatus rowsStatus = StatusOk;
    std::vector<uint8_t> pixels;
};

struct Planes {
    Heap heap;
    HighPlanes planes;
    explicit Planes(DvSystem system) {
        EXPECT_EQ(createHighPlanes(heap, system, &planes), StatusOk);
    }
    ~Planes() {
        destroyHighPlanes(heap, planes);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
    void fill(FloatPlane& plane, float value) {
        for (int32_t y = 0; y < plane.height; ++y) {
            for (int32_t x = 0; x < plane.width; ++x) {
                plane.row(y)[x] = value;
            }
        }
    }
};

TEST(HighPicture, FlatColourComesOutEverywhere) {
    for (DvSystem system : {kSystem525, kSystem625}) {
        for (bool guided : {false, true}) {
            Planes p(system);
            // An orange: Y 150, Cb -40, Cr 50 gives R 247.0, G 142.2, B 75.5.
            p.fill(p.planes.luma, 150.0f);
            p.fill(p.planes.cb, -40.0f);
            p.fill(p.planes.cr, 50.0f);
            float rgb[3];
            highYccToRgb(150.0f, -40.0f, 50.0f, rgb);
            HighOptions options;
            options.lumaGuidedChroma = guided;
            RecordingSink sink;
            ASSERT_EQ(writeHighPicture(p.planes, 1, options, p.heap, sink), StatusOk);
            EXPECT_EQ(sink.calls, "aspect begin end");
            EXPECT_EQ(sink.width, system == kSystem625 ? 1024 : 852);
            EXPECT_EQ(sink.nextRow, sink.height);
            for (int32_t y = 0; y < sink.height; y += 7) {
                for (int32_t x = 0; x < sink.width; x += 5) {
                    for (int c = 0; c < 3; ++c) {
                        ASSERT_EQ(sink.at(x, y)[c], static_cast<int>(std::lround(rgb[c])))
                            << system << " guided " << guided << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(HighPicture, NativeSizeKeepsTheColumnsAndReportsTheirAspect) {
    Planes p(kSystem625);
    for (int32_t y = 0; y < 576; ++y) {
        for (int32_t x = 0; x < 720; ++x) {
            p.planes.luma.row(y)[x] = static_cast<float>(16 + (x * 7 + y * 3) % 219);
        }
    }
    HighOptions options;
    options.size = PictureSize::Native;
    options.aspect = PictureAspect::Itu;
    RecordingSink sink;
    ASSERT_EQ(writeHighPicture(p.planes, 0, options, p.heap, sink), StatusOk);
    EXPECT_EQ(sink.width, 720);
    EXPECT_EQ(sink.aspectNumerator, 59);
    EXPECT_EQ(sink.aspectDenominator, 54);
    // Grey: each pixel is its luma sample scaled, rounded once.
    for (int32_t y = 0; y < 576; y += 11) {
        for (int32_t x = 0; x < 720; ++x) {
            const double luma = 16 + (x * 7 + y * 3) % 219;
            const auto want = static_cast<int>(std::lround((luma - 16) * 255.0 / 219.0));
            ASSERT_EQ(sink.at(x, y)[1], want) << x << "," << y;
        }
    }
}

// A 625-line picture with colour on one coded Cr row only: with DV's siting
// it shows on that row's line (4j + f) and nowhere in the other field; with
// centred siting about lines 2r and 2r + 1 of both fields.
TEST(HighPicture, ChromaLandsOnTheLinesOfItsSiting) {
    constexpr int32_t kRow = 41;  // j = 20, field 1: Cr line 81 with DV's siting
    for (ChromaSiting siting : {ChromaSiting::Dv, ChromaSiting::Centred}) {
        Planes p(kSystem625);
        p.fill(p.planes.luma, 126.0f);
        for (int32_t x = 0; x < 360; ++x) {
            p.planes.cr.row(kRow)[x] = 60.0f;
        }
        HighOptions options;
        options.siting = siting;
        options.size = PictureSize::Native;
        RecordingSink sink;
        ASSERT_EQ(writeHighPicture(p.planes, 0, options, p.heap, sink), StatusOk);
        const auto redness = [&](int32_t line) {
            return static_cast<int>(sink.at(300, line)[0]) - sink.at(300, line)[1];
        };
        int32_t reddest = 0;
        for (int32_t line = 0; line < 576; ++line) {
            reddest = redness(line) > redness(reddest) ? line : reddest;
        }
        if (siting == ChromaSiting::Dv) {
            EXPECT_EQ(reddest, 81);
            for (int32_t line = 0; line < 576; line += 2) {
                EXPECT_EQ(redness(line), 0) << "field 0 line " << line;
            }
        } else {
            EXPECT_TRUE(reddest == 82 || reddest == 83) << reddest;
            EXPECT_EQ(redness(82), redness(83));
            EXPECT_GT(redness(82), 50);
        }
    }
}

// Every layout, siting and chroma model: the widths whose columns the band
// kernels take eight at a time and those with a remainder (852, 853, 525
// chroma's 180), the tap widths 1, 6 and 7.
TEST(HighPicture, EveryVectorLevelGivesTheSameBytes) {
    for (DvSystem system : {kSystem525, kSystem625}) {
        Planes p(system);
        uint32_t seed = 12345;
        const auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<float>((seed >> 8) % 20000) / 100.0f;
        };
        for (FloatPlane* plane : {&p.planes.luma, &p.planes.cb, &p.planes.cr}) {
            for (int32_t y = 0; y < plane->height; ++y) {
                for (int32_t x = 0; x < plane->width; ++x) {
                    plane->row(y)[x] = plane == &p.planes.luma ? 16 + next() : next() - 100;
                }
            }
        }
        for (AspectFlag flag : {0, 1}) {
            for (PictureAspect aspect : {PictureAspect::Full, PictureAspect::Itu}) {
                for (PictureSize size : {PictureSize::Square, PictureSize::Native}) {
                    for (ChromaSiting siting :
                         {ChromaSiting::Dv, ChromaSiting::Centred, ChromaSiting::FieldCentred}) {
                        HighOptions options;
                        options.aspect = aspect;
                        options.size = size;
                        options.siting = siting;
                        options.lumaGuidedChroma = flag == 0;
                        RecordingSink scalar;
                        RecordingSink vector;
                        ASSERT_EQ(writeHighPicture(p.planes, flag, options, p.heap, scalar,
                                                   VectorLevel::Scalar),
                                  StatusOk);
                        ASSERT_EQ(writeHighPicture(p.planes, flag, options, p.heap, vector,
                                                   VectorLevel::Avx2),
                                  StatusOk);
                        ASSERT_EQ(scalar.pixels, vector.pixels)
                            << system << " aspect " << flag << " width " << scalar.width
                            << " siting " << static_cast<int>(siting);
                    }
                }
            }
        }
    }
}

// A writer that keeps its tap tables between pictures: every picture the
// same as one made afresh, whatever changed since the last (line system,
// aspect, size, siting), and every refused allocation leaving nothing held
// once the kept tables go.
TEST(HighPicture, KeptTapTablesGiveThePictureOfEachSetting) {
    Heap heap;
    HighPlanes planes[2];
    uint32_t seed = 777;
    for (int32_t s = 0; s < 2; ++s) {
        ASSERT_EQ(createHighPlanes(heap, s == 0 ? kSystem525 : kSystem625, &planes[s]), StatusOk);
        for (FloatPlane* plane : {&planes[s].luma, &planes[s].cb, &planes[s].cr}) {
            for (int32_t y = 0; y < plane->height; ++y) {
                for (int32_t x = 0; x < plane->width; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    const float v = static_cast<float>((seed >> 8) % 20000) / 100.0f;
                    plane->row(y)[x] = plane == &planes[s].luma ? 16 + v : v - 100;
                }
            }
        }
    }
    struct Setting {
        int32_t system;  // index into planes
        AspectFlag flag;
        PictureAspect aspect;
        PictureSize size;
        ChromaSiting siting;
    };
    const Setting settings[] = {
        {1, 0, PictureAspect::Full, PictureSize::Square, ChromaSiting::Dv},
        {1, 0, PictureAspect::Full, PictureSize::Square, ChromaSiting::Dv},
        {1, 0, PictureAspect::Full, PictureSize::Square, ChromaSiting::Centred},
        {1, 1, PictureAspect::Full, PictureSize::Square, ChromaSiting::Centred},
        {1, 1, PictureAspect::Itu, PictureSize::Square, ChromaSiting::Centred},
        {1, 1, PictureAspect::Itu, PictureSize::Native, ChromaSiting::Centred},
        {0, 1, PictureAspect::Itu, PictureSize::Native, ChromaSiting::Centred},
        {0, 0, PictureAspect::Full, PictureSize::Square, ChromaSiting::Dv},
        {1, 0, PictureAspect::Full, PictureSize::Square, ChromaSiting::FieldCentred},
        {1, 0, PictureAspect::Full, PictureSize::Square, ChromaSiting::Dv},
    };
    HighTapCache cache;
    for (const Setting& setting : settings) {
        HighOptions options;
        options.aspect = setting.aspect;
        options.size = setting.size;
        options.siting = setting.siting;
        RecordingSink kept;
        RecordingSink afresh;
        const HighPlanes& from = planes[setting.system];
        ASSERT_EQ(writeHighPicture(from, setting.flag, options, heap, kept, VectorLevel::Avx2,
                                   nullptr, nullptr, &cache),
                  StatusOk);
        ASSERT_EQ(writeHighPicture(from, setting.flag, options, heap, afresh), StatusOk);
        EXPECT_EQ(kept.width, afresh.width);
        EXPECT_TRUE(kept.pixels == afresh.pixels)
            << "system " << setting.system << " aspect " << setting.flag << " width "
            << afresh.width << " siting " << static_cast<int>(setting.siting);
    }
    releaseHighTapCache(heap, cache);
    const int64_t live = heap.liveBlocks();
    const HighOptions options;
    const int64_t before = heap.requests();
    {
        RecordingSink sink;
        ASSERT_EQ(writeHighPicture(planes[1], 0, options, heap, sink, VectorLevel::Avx2, nullptr,
                                   nullptr, &cache),
                  StatusOk);
    }
    const int64_t requests = heap.requests() - before;
    releaseHighTapCache(heap, cache);
    for (int64_t n = 1; n <= requests; ++n) {
        RecordingSink sink;
        heap.failRequest(n);
        EXPECT_EQ(writeHighPicture(planes[1], 0, options, heap, sink, VectorLevel::Avx2, nullptr,
                                   nullptr, &cache),
                  StatusNoMemory)
            << n;
        heap.failRequest(0);
        releaseHighTapCache(heap, cache);
        EXPECT_EQ(heap.liveBlocks(), live) << n;
    }
    for (HighPlanes& p : planes) {
        destroyHighPlanes(heap, p);
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(HighPicture, FailuresReleaseEverything) {
    Planes p(kSystem525);
    HighOptions options;
    options.lumaGuidedChroma = true;
    // Every allocation of the writer refused in turn.
    const int64_t before = p.heap.requests();
    {
        RecordingSink sink;
        ASSERT_EQ(writeHighPicture(p.planes, 0, options, p.heap, sink), StatusOk);
    }
    const int64_t requests = p.heap.requests() - before;
    ASSERT_GT(requests, 0);
    for (int64_t n = 1; n <= requests; ++n) {
        RecordingSink sink;
        const int64_t live = p.heap.liveBlocks();
        p.heap.failRequest(n);
        EXPECT_EQ(writeHighPicture(p.planes, 0, options, p.heap, sink), StatusNoMemory) << n;
        p.heap.failRequest(0);
        EXPECT_EQ(p.heap.liveBlocks(), live) << n;
        EXPECT_EQ(sink.calls.find("begin"), std::string::npos) << "began before it had memory";
    }
    // A sink that fails: the writer stops and ends the picture incomplete.
    RecordingSink failing;
    failing.rowsStatus = StatusWriteFailed;
    EXPECT_EQ(writeHighPicture(p.planes, 0, options, p.heap, failing), StatusWriteFailed);
    EXPECT_EQ(failing.calls, "aspect begin end-incomplete");
    EXPECT_EQ(failing.nextRow, 8);
    // Planes of no known system.
    HighPlanes none;
    RecordingSink unused;
    EXPECT_EQ(writeHighPicture(none, 0, options, p.heap, unused), StatusInvalid);
    EXPECT_EQ(unused.calls, "");
}

}  // namespace
}  // namespace zeb
