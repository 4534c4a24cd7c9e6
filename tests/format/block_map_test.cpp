// The checks a macroblock map passes before any frame is decoded with it:
// the build's own maps pass, and each rule a map must keep is shown to be
// checked by a map that breaks that rule alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/block_map.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;

// Feeds parseBlockMap() the map files from the build's map folder, first as they are and then
// damaged. valueAt() and setValue() treat a file as an array of 32-bit values: for n macroblocks,
// 6n block positions followed by 6n DC positions, six per macroblock with Cr fifth and Cb sixth.
// BuiltMap runs on both systems, and DamagedMap runs each entry of kDamages on both, always on
// freshly read bytes.
Bytes builtMapBytes(DvSystem system) {
    return test::readBytes(test::mapDir() + "/" + mapFileName(system));
}

// `index` counts values, not bytes, and is not checked, so it must lie below 12 times the
// macroblock count.
int32_t valueAt(const Bytes& map, size_t index) {
    int32_t value = 0;
    std::memcpy(&value, map.data() + 4 * index, 4);
    return value;
}

void setValue(Bytes& map, size_t index, int32_t value) {
    std::memcpy(map.data() + 4 * index, &value, 4);
}

int32_t macroblocksOf(DvSystem system) {
    return system == kSystem525 ? 1350 : 1620;
}

ConvStatus parse(DvSystem system, const Bytes& bytes, const char** reason = nullptr) {
    // The parsed map is thrown away; this helper is for tests that need only the status.
    auto map = std::make_unique<BlockMap>();
    return parseBlockMap(system, bytes.data(), static_cast<int64_t>(bytes.size()), map.get(),
                         reason);
}

class BuiltMap : public ::testing::TestWithParam<DvSystem> {};

TEST_P(BuiltMap, PassesAndHoldsItsValuesInOrder) {
    const DvSystem system = GetParam();
    const Bytes bytes = builtMapBytes(system);
    ASSERT_EQ(static_cast<int32_t>(bytes.size()), mapFileBytes(system));
    auto map = std::make_unique<BlockMap>();
    // Not null, because it is streamed into the failure message even if the parser sets no reason.
    const char* reason = "";
    ASSERT_EQ(
        parseBlockMap(system, bytes.data(), static_cast<int64_t>(bytes.size()), map.get(), &reason),
        StatusOk)
        << reason;
    const int32_t n = macroblocksOf(system);
    EXPECT_EQ(map->system, system);
    EXPECT_EQ(map->macroblockCount, n);
    // The first two values and the last of each section. With 1350 macroblocks the last i is 8099,
    // and its DC value stands at 8100 + 8099 = 16199, the end of the file.
    for (const int32_t i : {0, 1, 6 * n - 1}) {
        EXPECT_EQ(map->blockPositions[i], valueAt(bytes, static_cast<size_t>(i)));
        EXPECT_EQ(map->dcPositions[i], valueAt(bytes, static_cast<size_t>(6 * n + i)));
    }
}

TEST_P(BuiltMap, IsRefusedForTheOtherSystem) {
    const DvSystem system = GetParam();
    const DvSystem other = system == kSystem525 ? kSystem625 : kSystem525;
    EXPECT_EQ(parse(other, builtMapBytes(system)), StatusInvalid);
    // 0 names neither system, so no map can fit it.
    EXPECT_EQ(parse(0, builtMapBytes(system)), StatusInvalid);
}

INSTANTIATE_TEST_SUITE_P(BothSystems, BuiltMap, ::testing::Values(kSystem525, kSystem625),
                         [](const auto& info) { return std::to_string(info.param); });

// One broken rule per case, applied to the build's map of the system.
struct Damage {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::function<void(Bytes&, int32_t)> apply;  // the map's bytes, its macroblock count
};

const Damage kDamages[] = {
    {"Empty", [](Bytes& map, int32_t) { map.clear(); }},
    {"BlockSectionOnly", [](Bytes& map, int32_t n) { map.resize(static_cast<size_t>(24) * n); }},
    {"OneValueShort", [](Bytes& map, int32_t) { map.resize(map.size() - 4); }},
    {"OneByteTooLong", [](Bytes& map, int32_t) { map.push_back(0); }},
    {"YBlockBeyondThePicture",
     [](Bytes& map, int32_t) { setValue(map, 0, kPlaneRows * kPlaneRowBytes); }},
    {"YBlockNegative", [](Bytes& map, int32_t) { setValue(map, 0, -1); }},
    {"YBlockOffTheGrid", [](Bytes& map, int32_t) { setValue(map, 1, valueAt(map, 1) + 1); }},
    {"YBlockInTheRightMargin",
     [](Bytes& map, int32_t) {
         // The division drops the column and keeps the row, so only the horizontal position is
         // wrong.
         setValue(map, 0, valueAt(map, 0) / kPlaneRowBytes * kPlaneRowBytes + 720);
     }},
    {"YBlocksOfAMacroblockSwapped",
     [](Bytes& map, int32_t) {
         // Both positions remain valid by themselves; only their order within the macroblock is
         // broken.
         const int32_t y0 = valueAt(map, 0);
         setValue(map, 0, valueAt(map, 1));
         setValue(map, 1, y0);
     }},
    {"MacroblockPlacedTwice",
     [](Bytes& map, int32_t) {
         // Macroblock 1 receives all six positions of macroblock 0, so it is consistent in itself
         // and only the repetition is wrong.
         for (size_t v = 0; v < 6; ++v) {
             setValue(map, 6 + v, valueAt(map, v));
         }
     }},
    {"CrAwayFromY0", [](Bytes& map, int32_t) { setValue(map, 4, valueAt(map, 1)); }},
    {"CbAwayFromY0", [](Bytes& map, int32_t) { setValue(map, 5, valueAt(map, 2)); }},
    {"DcBeyondThePreview",
     [](Bytes& map, int32_t n) {
         // Value 6n is the first DC position, 8100 for 525 lines and 9720 for 625. The value
         // written is the first offset past the preview.
         setValue(map, static_cast<size_t>(6 * n), kPreviewPictureBytes);
     }},
    {"DcOutsideTheCodedPixels",
     [](Bytes& map, int32_t n) {
         // With one preview pixel for each 8 coded ones, 720 / 8 = 90 columns are used, 0 to 89,
         // so column 90 is the first outside.
         setValue(map, static_cast<size_t>(6 * n), 90 * kPreviewPixelBytes);
     }},
    {"DcLumaInTheChromaComponent",
     [](Bytes& map, int32_t n) {
         // One byte further is another component of the same pixel.
         setValue(map, static_cast<size_t>(6 * n), valueAt(map, static_cast<size_t>(6 * n)) + 1);
     }},
    {"DcCrAndCbExchanged",
     [](Bytes& map, int32_t n) {
         const size_t cr = static_cast<size_t>(6 * n + 4);
         const int32_t value = valueAt(map, cr);
         setValue(map, cr, valueAt(map, cr + 1));
         setValue(map, cr + 1, value);
     }},
    {"DcMacroblockPlacedTwice",
     [](Bytes& map, int32_t n) {
         for (size_t v = 0; v < 6; ++v) {
             setValue(map, static_cast<size_t>(6 * n) + 6 + v,
                      valueAt(map, static_cast<size_t>(6 * n) + v));
         }
     }},
};

struct DamageRun {
    DvSystem system;
    // Points into kDamages, which lives as long as the program.
    const Damage* damage;
};

// GoogleTest finds this by argument lookup and uses it to describe the parameter when a test
// fails.
void PrintTo(const DamageRun& run, std::ostream* os) {
    *os << run.system << " lines, " << run.damage->name;
}

class DamagedMap : public ::testing::TestWithParam<DamageRun> {};

TEST_P(DamagedMap, IsRefusedWithAReason) {
    Bytes bytes = builtMapBytes(GetParam().system);
    GetParam().damage->apply(bytes, macroblocksOf(GetParam().system));
    auto map = std::make_unique<BlockMap>();
    // Starts as null so that the check below proves the parser set it; that check must be an
    // ASSERT, since strlen follows.
    const char* reason = nullptr;
    EXPECT_EQ(parseBlockMap(GetParam().system, bytes.data(), static_cast<int64_t>(bytes.size()),
                            map.get(), &reason),
              StatusInvalid);
    ASSERT_NE(reason, nullptr);
    EXPECT_GT(std::strlen(reason), 0u);
    EXPECT_EQ(map->macroblockCount, 0);  // unusable: no decoder takes it
}

std::vector<DamageRun> allDamageRuns() {
    std::vector<DamageRun> runs;
    for (const DvSystem system : {kSystem525, kSystem625}) {
        // Has to be a reference: the address of a copy would be invalid after each pass.
        for (const Damage& damage : kDamages) {
            runs.push_back({system, &damage});
        }
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(BothSystems, DamagedMap, ::testing::ValuesIn(allDamageRuns()),
                         [](const auto& info) {
                             return std::to_string(info.param.system) + "_" +
                                    info.param.damage->name;
                         });

TEST(BlockMap, NamesAndSizesBySystem) {
    EXPECT_STREQ(mapFileName(kSystem525), "DV_NTSC.map");
    EXPECT_STREQ(mapFileName(kSystem625), "DV_PAL.map");
    // 1350 macroblocks * 6 values * 2 sections * 4 bytes = 64800; with 1620 macroblocks it is
    // 77760.
    EXPECT_EQ(mapFileBytes(kSystem525), 64800);
    EXPECT_EQ(mapFileBytes(kSystem625), 77760);
    EXPECT_EQ(mapFileBytes(0), 0);
    // The size is the right one, so the refusal cannot come from the length.
    EXPECT_EQ(parseBlockMap(kSystem625, nullptr, 77760, nullptr), StatusInvalid);
}

}  // namespace
}  // namespace zeb
