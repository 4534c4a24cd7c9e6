// Preview context creation and release, and the placement of DC bytes
// through the DC section of a map. The maps here are built by hand: a DC
// section that puts the macroblocks in raster order on the preview's pixel
// grid, changed where a case needs a value that no checked map holds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "preview/preview.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;
using test::TempDir;

constexpr int32_t kRowBytes = kPreviewRowBytes;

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

// A map of `system` whose DC section holds `dcValues` (the block section is
// not used by the preview and stays zero).
std::unique_ptr<BlockMap> handMap(DvSystem system, const std::vector<int32_t>& dcValues) {
    auto map = std::make_unique<BlockMap>();
    map->system = system;
    map->macroblockCount = system == kSystem525 ? 1350 : 1620;
    std::copy(dcValues.begin(), dcValues.end(), map->dcPositions);
    return map;
}

int32_t macroblocksOf(DvSystem system) {
    return system == kSystem525 ? 1350 : 1620;
}

const uint8_t* pixel(const PreviewContext& context, int32_t row, int32_t column) {
    return context.picture + row * kRowBytes + column * 4;
}

struct MissingCase {
    const char* name;
    DvSystem mapSystem;
    int32_t macroblocks;  // of the map
    DvSystem system;
};

void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << c.name;
}

class CreateFails : public ::testing::TestWithParam<MissingCase> {};

TEST_P(CreateFails, LeavesNothingAllocated) {
    const MissingCase& c = GetParam();
    const auto map = handMap(c.mapSystem, rasterDcMap(c.mapSystem));
    map->macroblockCount = c.macroblocks;
    Heap heap;
    PreviewContext* context = createPreviewContext(heap, *map, c.system, 0);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0);
    releasePreviewContext(context);  // an empty place is accepted
}

INSTANTIATE_TEST_SUITE_P(
    Preview, CreateFails,
    ::testing::Values(MissingCase{"MapOf625For525", kSystem625, 1620, kSystem525},
                      MissingCase{"MapOf525For625", kSystem525, 1350, kSystem625},
                      MissingCase{"MapNotLoaded", kSystem625, 0, kSystem625},
                      MissingCase{"UnknownSystem", kSystem625, 1620, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class PreviewBySystem : public ::testing::TestWithParam<DvSystem> {};

TEST_P(PreviewBySystem, EveryFailedAllocationFreesWhatWasTaken) {
    const DvSystem system = GetParam();
    const auto map = handMap(system, rasterDcMap(system));
    bool created = false;
    int64_t failures = 0;
    for (int64_t k = 1; k <= 10 && !created; ++k) {
        Heap heap;
        heap.failRequest(k);
        PreviewContext* context = createPreviewContext(heap, *map, system, 0);
        if (context == nullptr) {
            ++failures;
            EXPECT_EQ(heap.liveBlocks(), 0) << "request " << k;
        } else {
            created = true;
            releasePreviewContext(context);
            EXPECT_EQ(context, nullptr);
            EXPECT_EQ(heap.liveBlocks(), 0);
        }
    }
    EXPECT_TRUE(created);
    EXPECT_GE(failures, 2);  // the record and the work picture
}

TEST_P(PreviewBySystem, CreatesPictureClearedWithGeometryAndFinisher) {
    const DvSystem system = GetParam();
    const bool is525 = system == kSystem525;
    const auto map = handMap(system, rasterDcMap(system));
    Heap heap;
    PreviewContext* context = createPreviewContext(heap, *map, system, 0);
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
    const auto map = handMap(system, rasterDcMap(system));
    Heap heap;
    PreviewContext* context = createPreviewContext(heap, *map, system, 0);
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
    int32_t lastValue;  // replaces the map's last DC value
    ConvStatus expected;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class PlacementOutcome : public ::testing::TestWithParam<PlacementCase> {};

// The failing value comes last, so everything before it has been placed;
// the chroma fill must have run only on success. A checked map holds no
// value outside the picture; the placement still refuses one.
TEST_P(PlacementOutcome, RunsTheFillOnlyAfterACompletePlacement) {
    const PlacementCase& c = GetParam();
    std::vector<int32_t> values = rasterDcMap(kSystem525);
    values.back() = c.lastValue;
    const auto map = handMap(kSystem525, values);
    Heap heap;
    PreviewContext* context = createPreviewContext(heap, *map, kSystem525, 0);
    ASSERT_NE(context, nullptr);
    Bytes payload(1350 * 6, 0);
    for (size_t i = 4; i < payload.size(); i += 6) {
        payload[i] = 20;                             // Cr
        payload[i + 1] = static_cast<uint8_t>(-10);  // Cb
    }
    EXPECT_EQ(placeDcValues(*context, payload.data()), c.expected);
    EXPECT_EQ(pixel(*context, 0, 0)[2], 20);  // placed before the last value
    EXPECT_EQ(pixel(*context, 0, 1)[2], c.expected == StatusOk ? 20 : 0);
    EXPECT_EQ(static_cast<int8_t>(pixel(*context, 0, 1)[1]), c.expected == StatusOk ? -10 : 0);
    releasePreviewContext(context);
    EXPECT_EQ(heap.liveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Preview, PlacementOutcome,
                         ::testing::Values(PlacementCase{"LastByteOfPicture", 26495, StatusOk},
                                           PlacementCase{"JustPastPicture", 26496, StatusFailed},
                                           PlacementCase{"Negative", -1, StatusFailed},
                                           PlacementCase{"FarOutside", INT32_MIN, StatusFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewContext, RefusesMissingPlaces) {
    EXPECT_EQ(fillPreviewGeometry(kSystem525, 0, 0, nullptr), StatusFailed);
}

}  // namespace
}  // namespace zeb
