// Preview context creation and release, and the placement of DC bytes
// through the DC section of a map file. The map files here are synthetic:
// a zero block section followed by a DC section that puts the macroblocks
// in raster order on the preview's pixel grid.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "preview/preview.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;
using test::TempDir;

constexpr int32_t kRowBytes = kPreviewRowBytes;

int32_t openDescriptors() {
    int32_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

const char* mapName(DvSystem system) {
    return system == kSystem525 ? "DV_NTSC.map" : "DV_PAL.map";
}

int32_t blockSectionBytes(DvSystem system) {
    return system == kSystem525 ? 32400 : 38880;
}

// Six offsets per macroblock (Y0..Y3, Cr, Cb) in raster order: for 525 lines
// the 32x8 macroblocks row by row, then the right-most 16x16 ones; for 625
// lines the 16x16 macroblocks row by row.
std::vector<int32_t> rasterDcMap(DvSystem system) {
    std::vector<int32_t> values;
    auto square = [&](int32_t row, int32_t column) {
        const int32_t base = row * kRowBytes + column * 4;
        for (int32_t v :
             {base, base + 4, base + kRowBytes, base + kRowBytes + 4, base + 2, base + 1}) {
            values.push_back(v);
        }
    };
    if (system == kSystem525) {
        for (int32_t row = 0; row < 60; ++row) {
            for (int32_t group = 0; group < 22; ++group) {
                const int32_t base = row * kRowBytes + group * 16;
                for (int32_t v : {base, base + 4, base + 8, base + 12, base + 2, base + 1}) {
                    values.push_back(v);
                }
            }
        }
        for (int32_t i = 0; i < 30; ++i) {
            square(2 * i, 88);
        }
    } else {
        for (int32_t i = 0; i < 36; ++i) {
            for (int32_t k = 0; k < 45; ++k) {
                square(2 * i, 2 * k);
            }
        }
    }
    return values;
}

// Writes the map file of `system` into `dir`: the block section (zeros) and
// then `dcValues` as 32-bit little-endian values, cut to `dcBytes` bytes
// when that is not negative.
void writeMap(const TempDir& dir, DvSystem system, const std::vector<int32_t>& dcValues,
              int64_t dcBytes = -1) {
    Bytes bytes(static_cast<size_t>(blockSectionBytes(system)), 0);
    for (int32_t v : dcValues) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(u >> shift));
        }
    }
    if (dcBytes >= 0) {
        bytes.resize(static_cast<size_t>(blockSectionBytes(system) + dcBytes));
    }
    test::writeBytes(dir.file(mapName(system)), bytes);
}

int32_t macroblocksOf(DvSystem system) {
    return system == kSystem525 ? 1350 : 1620;
}

const uint8_t* pixel(const PreviewContext& context, int32_t row, int32_t column) {
    return context.picture + row * kRowBytes + column * 4;
}

struct MissingCase {
    const char* name;
    bool withMaps;
    DvSystem system;
};

class CreateFails : public ::testing::TestWithParam<MissingCase> {};

TEST_P(CreateFails, LeavesNothingOpenOrAllocated) {
    const MissingCase& c = GetParam();
    TempDir dir;
    if (c.withMaps) {
        writeMap(dir, kSystem525, rasterDcMap(kSystem525));
        writeMap(dir, kSystem625, rasterDcMap(kSystem625));
    }
    Heap heap;
    const int32_t before = openDescriptors();
    PreviewContext* context = createPreviewContext(heap, dir.path().string(), c.system, 0);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0);
    EXPECT_EQ(openDescriptors(), before);
    releasePreviewContext(context);  // an empty place is accepted
}

INSTANTIATE_TEST_SUITE_P(Preview, CreateFails,
                         ::testing::Values(MissingCase{"NoMap525", false, kSystem525},
                                           MissingCase{"NoMap625", false, kSystem625},
                                           MissingCase{"UnknownSystem", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class PreviewBySystem : public ::testing::TestWithParam<DvSystem> {};

TEST_P(PreviewBySystem, EveryFailedAllocationFreesWhatWasTaken) {
    const DvSystem system = GetParam();
    TempDir dir;
    writeMap(dir, system, rasterDcMap(system));
    const int32_t before = openDescriptors();
    bool created = false;
    int64_t failures = 0;
    for (int64_t k = 1; k <= 10 && !created; ++k) {
        Heap heap;
        heap.failRequest(k);
        PreviewContext* context = createPreviewContext(heap, dir.path().string(), system, 0);
        if (context == nullptr) {
            ++failures;
            EXPECT_EQ(heap.liveBlocks(), 0) << "request " << k;
            EXPECT_EQ(openDescriptors(), before) << "request " << k;
        } else {
            created = true;
            releasePreviewContext(context);
            EXPECT_EQ(context, nullptr);
            EXPECT_EQ(heap.liveBlocks(), 0);
            EXPECT_EQ(openDescriptors(), before);
        }
    }
    EXPECT_TRUE(created);
    EXPECT_GE(failures, 2);  // the record and the work picture
}

TEST_P(PreviewBySystem, CreatesPictureClearedWithGeometryAndFinisher) {
    const DvSystem system = GetParam();
    const bool is525 = system == kSystem525;
    TempDir dir;
    writeMap(dir, system, rasterDcMap(system));
    Heap heap;
    PreviewContext* context = createPreviewContext(heap, dir.path().string(), system, 0);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->geometry.system, system);
    EXPECT_EQ(context->geometry.codedWidth, 90);
    EXPECT_EQ(context->geometry.codedHeight, is525 ? 60 : 72);
    EXPECT_EQ(context->geometry.outputWidth, is525 ? 80 : 96);
    EXPECT_EQ(context->geometry.outputHeight, is525 ? 60 : 72);
    EXPECT_EQ(context->finisher, is525 ? &fillPreviewChroma411 : &fillPreviewChroma420);
    EXPECT_EQ(context->blockWriter, nullptr);
    EXPECT_EQ(context->pictureBytes, kPreviewPictureBytes);
    EXPECT_EQ(context->ownsPicture, 1);
    const std::vector<uint8_t> zeros(kPreviewPictureBytes, 0);
    EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), context->picture));
    releasePreviewContext(context);
    EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST_P(PreviewBySystem, PlacesLumaUnbiasedAndChromaSigned) {
    const DvSystem system = GetParam();
    TempDir dir;
    writeMap(dir, system, rasterDcMap(system));
    Heap heap;
    PreviewContext* context = createPreviewContext(heap, dir.path().string(), system, 0);
    ASSERT_NE(context, nullptr);
    // Macroblock 0 covers pixel (0, 0) in both raster maps.
    Bytes payload(static_cast<size_t>(macroblocksOf(system)) * 6, 0);
    const uint8_t first[6] = {0x80, 0x00, 0x7F, 0x01, 0x80, 0x7F};  // Y0..Y3, Cr, Cb
    std::copy(first, first + 6, payload.begin());
    ASSERT_EQ(placeDcValues(*context, payload.data()), StatusOk);

    const uint8_t* p0 = pixel(*context, 0, 0);
    EXPECT_EQ(p0[0], 0);
    EXPECT_EQ(static_cast<int8_t>(p0[1]), 127);   // Cb
    EXPECT_EQ(static_cast<int8_t>(p0[2]), -128);  // Cr
    EXPECT_EQ(pixel(*context, 0, 1)[0], 128);
    if (system == kSystem525) {
        EXPECT_EQ(pixel(*context, 0, 2)[0], 255);
        EXPECT_EQ(pixel(*context, 0, 3)[0], 129);
    } else {
        EXPECT_EQ(pixel(*context, 1, 0)[0], 255);
        EXPECT_EQ(pixel(*context, 1, 1)[0], 129);
    }
    // Every other block is 0: luma 128 without colour.
    const int32_t rows = context->geometry.codedHeight;
    EXPECT_EQ(pixel(*context, rows - 1, 89)[0], 128);
    EXPECT_EQ(pixel(*context, rows - 1, 89)[1], 0);
    // Outside the placed area the picture keeps its cleared bytes.
    for (int32_t row = 0; row < kPreviewRows; ++row) {
        for (int32_t column = 0; column < kPreviewColumns; ++column) {
            if (row < rows && column < 90) {
                continue;
            }
            const uint8_t* p = pixel(*context, row, column);
            ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << "row " << row << " column " << column;
        }
    }
    releasePreviewContext(context);
    EXPECT_EQ(heap.liveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Preview, PreviewBySystem, ::testing::Values(kSystem525, kSystem625),
                         [](const auto& info) { return std::to_string(info.param); });

struct PlacementCase {
    const char* name;
    int32_t lastValue;  // replaces the map's last DC value (-2: keep it)
    int64_t dcBytes;    // the DC section cut to this many bytes (-1: whole)
    ConvStatus expected;
};

class PlacementOutcome : public ::testing::TestWithParam<PlacementCase> {};

// The failing value or the end of the map comes last, so everything before
// it has been placed; the chroma fill must have run only on success.
TEST_P(PlacementOutcome, RunsTheFillOnlyAfterACompletePlacement) {
    const PlacementCase& c = GetParam();
    TempDir dir;
    std::vector<int32_t> values = rasterDcMap(kSystem525);
    if (c.lastValue != -2) {
        values.back() = c.lastValue;
    }
    writeMap(dir, kSystem525, values, c.dcBytes);
    Heap heap;
    PreviewContext* context = createPreviewContext(heap, dir.path().string(), kSystem525, 0);
    ASSERT_NE(context, nullptr);
    Bytes payload(1350 * 6, 0);
    for (size_t i = 4; i < payload.size(); i += 6) {
        payload[i] = 20;                             // Cr
        payload[i + 1] = static_cast<uint8_t>(-10);  // Cb
    }
    EXPECT_EQ(placeDcValues(*context, payload.data()), c.expected);
    EXPECT_EQ(pixel(*context, 0, 0)[2], c.dcBytes == 0 ? 0 : 20);  // placed before the end
    EXPECT_EQ(pixel(*context, 0, 1)[2], c.expected == StatusOk ? 20 : 0);
    EXPECT_EQ(static_cast<int8_t>(pixel(*context, 0, 1)[1]), c.expected == StatusOk ? -10 : 0);
    releasePreviewContext(context);
    EXPECT_EQ(heap.liveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Preview, PlacementOutcome,
    ::testing::Values(PlacementCase{"LastByteOfPicture", 26495, -1, StatusOk},
                      PlacementCase{"JustPastPicture", 26496, -1, StatusFailed},
                      PlacementCase{"Negative", -1, -1, StatusFailed},
                      PlacementCase{"FarOutside", INT32_MIN, -1, StatusFailed},
                      PlacementCase{"BlockSectionOnly", -2, 0, StatusShortRead},
                      PlacementCase{"LastValueCut", -2, 8100 * 4 - 2, StatusShortRead}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewContext, RefusesMissingPlaces) {
    int32_t value = 7;
    EXPECT_EQ(readDcMapValue(nullptr, &value), StatusFailed);
    EXPECT_EQ(fillPreviewGeometry(kSystem525, 0, 0, nullptr), StatusFailed);
}

}  // namespace
}  // namespace zeb
