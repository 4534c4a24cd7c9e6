// Line-averaging (mode 1) and adaptive (modes 2 and 3) de-interlacing on
// hand-filled decoder-sized planes.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "output/deinterlace.h"
#include "output_planes.h"

namespace zeb {
namespace {

// Fills three small-valued planes with known patterns, runs one de-interlacing step over them and
// checks the exact bytes left behind. The whole methods are run on full pictures, while detection,
// run confirmation and interpolation are also driven one at a time through a mask that the tests
// write or read directly. The derived fixtures build on each other: one lays down a flat
// background, the next adds the mask, and each teardown ends in the block count made here. That
// count is why a derived fixture has to free its own blocks before calling the base teardown.
class Deinterlace : public ::testing::Test {
  protected:
    void TearDown() override {
        // Only the three planes are live: the mask of the adaptive method
        // never outlives a call.
        EXPECT_EQ(heap.liveBlocks(), baseline);
    }

    Heap heap;
    test::OutputPlanes planes{heap};
    // Members are initialised in declaration order, so this count is taken after the planes have
    // their blocks. Moved above planes, it would miss them and the comparison in TearDown would
    // fail.
    int64_t baseline = heap.liveBlocks();
};

// --- Mode 1 -------------------------------------------------------------

TEST_F(Deinterlace, TopRowIsHalfOfRowOne) {
    // The fill gives the columns that are not overwritten a known result, checked at column 719:
    // 50 / 2 = 25, 9 / 2 = 4 and -9 / 2 = -4.
    planes.fill(50, 9, -9);
    const uint8_t ys[] = {200, 16, 255};
    const int8_t cbs[] = {-3, -1, 0, 5};
    for (int32_t x = 0; x < 3; ++x) {
        planes.y(1, x) = ys[x];
    }
    for (int32_t x = 0; x < 4; ++x) {
        planes.cb(1, x) = static_cast<uint8_t>(cbs[x]);
        // Cr gets the same values ten columns further on, so a result written to the wrong chroma
        // plane shows up as a mismatch.
        planes.cr(1, 10 + x) = static_cast<uint8_t>(cbs[x]);
    }
    averageLines(planes.set(), 480, 720);
    // Row 0 has no row above, so it is row 1 halved: 255 gives 127. For chroma the sign matters:
    // -3 / 2 is -1, where an arithmetic shift would give -2.
    const uint8_t halfY[] = {100, 8, 127};
    const int8_t halfC[] = {-1, 0, 0, 2};  // truncated toward zero
    for (int32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(planes.y(0, x), halfY[x]) << x;
    }
    for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(static_cast<int8_t>(planes.cb(0, x)), halfC[x]) << x;
        EXPECT_EQ(static_cast<int8_t>(planes.cr(0, 10 + x)), halfC[x]) << x;
    }
    EXPECT_EQ(planes.y(0, 719), 25);
    EXPECT_EQ(static_cast<int8_t>(planes.cb(0, 719)), 4);
    EXPECT_EQ(static_cast<int8_t>(planes.cr(0, 719)), -4);
}

TEST_F(Deinterlace, EvenRowsAreTheMeanOfTheOddRowsAround) {
    struct Case {
        int32_t above, below, mean;
    };
    // Luma means round down: 100 + 101 = 201 gives 100, and 254 + 255 = 509 gives 254. The sum
    // needs more than eight bits, which the 255, 255 case would expose.
    const Case luma[] = {{100, 101, 100}, {255, 255, 255}, {0, 1, 0}, {254, 255, 254}};
    // Chroma is averaged as signed values and truncated toward zero: -3 + 0 gives -1 and -1 + -2
    // also gives -1. Averaging the raw bytes 253 and 0 would give 126 instead.
    const Case chroma[] = {
        {-3, 0, -1}, {-1, -2, -1}, {127, 127, 127}, {-128, -128, -128}, {3, 4, 3}};
    planes.fill(0, 0, 0);
    int32_t x = 0;
    for (const Case& c : luma) {
        planes.y(3, x) = static_cast<uint8_t>(c.above);
        planes.y(5, x) = static_cast<uint8_t>(c.below);
        ++x;
    }
    x = 0;
    for (const Case& c : chroma) {
        planes.cb(3, x) = static_cast<uint8_t>(c.above);
        planes.cb(5, x) = static_cast<uint8_t>(c.below);
        planes.cr(3, 100 + x) = static_cast<uint8_t>(c.above);
        planes.cr(5, 100 + x) = static_cast<uint8_t>(c.below);
        ++x;
    }
    averageLines(planes.set(), 480, 720);
    x = 0;
    for (const Case& c : luma) {
        EXPECT_EQ(planes.y(4, x), c.mean) << c.above << " " << c.below;
        ++x;
    }
    x = 0;
    for (const Case& c : chroma) {
        EXPECT_EQ(static_cast<int8_t>(planes.cb(4, x)), c.mean) << c.above << " " << c.below;
        EXPECT_EQ(static_cast<int8_t>(planes.cr(4, 100 + x)), c.mean) << c.above << " " << c.below;
        ++x;
    }
}

class AverageLinesRows : public Deinterlace, public ::testing::WithParamInterface<int32_t> {};

// The picture height and the 720 columns bound the work: rows from height on and columns from 720
// on must keep their bytes, as must the odd rows, which are the source of the averages.
TEST_P(AverageLinesRows, RebuildsEveryEvenRowAndNothingElse) {
    const int32_t height = GetParam();
    planes.fillNoise(7);
    test::OutputPlanes before(heap);
    // The same seed gives both sets the same noise, so this second set stands for the input after
    // the first has been changed in place.
    before.fillNoise(7);
    averageLines(planes.set(), height, 720);
    for (int32_t r = 0; r < kPlaneRows; ++r) {
        const bool rebuilt = r % 2 == 0 && r < height;
        for (int32_t x = 0; x < kPlaneRowBytes; ++x) {
            if (!rebuilt || x >= 720) {
                ASSERT_EQ(planes.y(r, x), before.y(r, x)) << r << " " << x;
                ASSERT_EQ(planes.cb(r, x), before.cb(r, x)) << r << " " << x;
                ASSERT_EQ(planes.cr(r, x), before.cr(r, x)) << r << " " << x;
            }
        }
    }
    // First and last rebuilt rows, first and last columns.
    for (int32_t r : {2, height - 2}) {
        // Row height - 2 is the last even row and still has a row below it inside the picture: for
        // 480 rows, row 478 comes from rows 477 and 479.
        for (int32_t x : {0, 719}) {
            EXPECT_EQ(planes.y(r, x), (before.y(r - 1, x) + before.y(r + 1, x)) >> 1) << r;
            // Division, not a shift, because noise yields odd negative sums, for which the two
            // differ: -3 / 2 is -1, but -3 >> 1 is -2.
            EXPECT_EQ(planes.cbSigned(r, x),
                      (before.cbSigned(r - 1, x) + before.cbSigned(r + 1, x)) / 2)
                << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothSystems, AverageLinesRows, ::testing::Values(480, 576));

// --- Modes 2 and 3 --------------------------------------------------------

// Background: every row Y 100, no colour. comb(row, x) lifts one pixel to Y
// 200 so that it stands out from both rows around it.
class Adaptive : public Deinterlace {
  protected:
    void SetUp() override { planes.fill(100, 0, 0); }
    // Both ends are included. A rebuilt pixel returns to exactly 100, the mean of its neighbours.
    // When rows 10 and 12 are both lifted at a column, row 11 stands out there too, but it is odd
    // and so no target of mode 2.
    void comb(int32_t row, int32_t first, int32_t last) {
        for (int32_t x = first; x <= last; ++x) {
            planes.y(row, x) = 200;
        }
    }
};

TEST_F(Adaptive, PicturesWithoutCombingAreUnchanged) {
    // Columns differ, rows are equal; then a vertical ramp, which never
    // stands out from both neighbours in the same direction.
    for (int32_t x = 0; x < kPlaneRowBytes; ++x) {
        for (int32_t r = 0; r < kPlaneRows; ++r) {
            planes.setPixel(r, x, static_cast<uint8_t>(x * 7), static_cast<int8_t>(x * 3),
                            static_cast<int8_t>(-x));
        }
    }
    for (int32_t mode : {2, 3}) {
        const std::vector<uint8_t> before = planes.snapshot();
        deinterlaceAdaptive(heap, planes.set(), mode, 576, 720);
        EXPECT_EQ(planes.snapshot(), before) << "flat rows, mode " << mode;
    }
    for (int32_t r = 0; r < kPlaneRows; ++r) {
        // Cb climbs to 99 and drops back to 0. Row 99 lies between 98 and 0, and row 100 between
        // 99 and 1, so one of the two differences is only 1, which is below the marking threshold
        // of 2.
        planes.fillRow(r, static_cast<uint8_t>(r * 3 / 7), static_cast<int8_t>(r % 100), 0);
    }
    for (int32_t mode : {2, 3}) {
        const std::vector<uint8_t> before = planes.snapshot();
        deinterlaceAdaptive(heap, planes.set(), mode, 576, 720);
        EXPECT_EQ(planes.snapshot(), before) << "ramp, mode " << mode;
    }
}

TEST_F(Adaptive, OtherModesLeaveThePicture) {
    comb(10, 20, 22);
    comb(12, 21, 21);
    const std::vector<uint8_t> before = planes.snapshot();
    // Mode 2 does repair this pattern, at row 10, so an unchanged picture here shows that the mode
    // was declined and not that there was nothing to find.
    for (int32_t mode : {0, 1, 4, -1}) {
        deinterlaceAdaptive(heap, planes.set(), mode, 480, 720);
        EXPECT_EQ(planes.snapshot(), before) << mode;
    }
    EXPECT_EQ(heap.liveBlocks(), baseline);
}

TEST_F(Adaptive, ConfirmedRunsAreRebuiltWholeAndLoneMarksStay) {
    comb(10, 20, 22);  // run of three, confirmed only at column 22 ...
    comb(12, 22, 22);  // ... by a lone mark two rows below, which stays
    comb(20, 40, 42);  // run of three with nothing two rows away: stays
    comb(30, 50, 50);  // lone mark, confirming ...
    comb(32, 49, 51);  // ... this run from two rows above
    comb(40, 60, 61);  // run of two, confirmed from row 38
    // Rows 38 and 40 overlap only at column 61 and confirm each other there. Both are rebuilt only
    // if their marks are taken before either row is repaired, since a repaired row no longer
    // stands out.
    comb(38, 61, 63);
    const std::vector<uint8_t> before = planes.snapshot();
    deinterlaceAdaptive(heap, planes.set(), 2, 480, 720);

    struct Expect {
        int32_t row, first, last;
        uint8_t y;
    };
    const Expect expected[] = {
        {10, 20, 22, 100}, {12, 22, 22, 200}, {20, 40, 42, 200}, {30, 50, 50, 200},
        {32, 49, 51, 100}, {40, 60, 61, 100}, {38, 61, 63, 100},
    };
    // The expected picture starts from the flat background, so the full comparison also catches a
    // pixel changed outside the listed runs.
    test::OutputPlanes check(heap);
    check.fill(100, 0, 0);
    for (const Expect& e : expected) {
        for (int32_t x = e.first; x <= e.last; ++x) {
            check.y(e.row, x) = e.y;
        }
    }
    EXPECT_EQ(planes.snapshot(), check.snapshot());
    EXPECT_NE(planes.snapshot(), before);
}

TEST_F(Adaptive, WholeFieldOfCombingInBothModes) {
    struct Case {
        int32_t mode, height;
    };
    for (const Case c : {Case{2, 480}, Case{3, 480}, Case{2, 576}, Case{3, 576}}) {
        // Even rows 200, odd rows 100, every column.
        for (int32_t r = 0; r < kPlaneRows; ++r) {
            planes.fillRow(r, r % 2 == 0 ? 200 : 100, 0, 0);
        }
        test::OutputPlanes original(heap);
        for (int32_t r = 0; r < kPlaneRows; ++r) {
            original.fillRow(r, r % 2 == 0 ? 200 : 100, 0, 0);
        }
        deinterlaceAdaptive(heap, planes.set(), c.mode, c.height, 720);
        // Mode 2 rebuilds even rows from odd ones, and mode 3 odd rows from even ones.
        const int32_t parity = c.mode == 2 ? 0 : 1;
        for (int32_t r = 0; r < kPlaneRows; ++r) {
            // A target needs a row above and below inside the picture. At height 480 mode 2
            // therefore covers rows 2 to 478 and mode 3 rows 1 to 477; row 0 and row 479 stay as
            // they were.
            const bool target = r % 2 == parity && r >= 1 && r <= c.height - 2;
            for (int32_t x = 0; x < kPlaneRowBytes; ++x) {
                // The outermost picture columns, 0 and 719, are not scanned, and columns from 720
                // on lie outside the picture.
                const bool changed = target && x >= 1 && x <= 718;
                // A rebuilt pixel takes its field's neighbours: 100 for even
                // rows, 200 for odd rows.
                const uint8_t want = changed ? (r % 2 == 0 ? 100 : 200) : original.y(r, x);
                ASSERT_EQ(planes.y(r, x), want)
                    << "mode " << c.mode << " height " << c.height << " row " << r << " x " << x;
            }
        }
    }
}

// --- Detection ------------------------------------------------------------

class Detection : public Adaptive {
  protected:
    void SetUp() override {
        Adaptive::SetUp();
        ConvStatus status = StatusOk;
        // The mask is as large as a plane, not as the picture, so a test can place marks in row
        // 480 and check that a 480-row picture ignores them.
        mask = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, &status);
        ASSERT_NE(mask, nullptr);
    }
    void TearDown() override {
        // The mask has to go before the base teardown runs, because that compares the live blocks
        // with a baseline taken before the mask existed.
        destroyRowPlane(heap, mask);
        Adaptive::TearDown();
    }
    uint8_t& mark(int32_t row, int32_t x) { return mask->rowTable[row][x]; }

    RowPlane* mask = nullptr;
};

TEST_F(Detection, ComparesSamplesAsUnsignedBytes) {
    struct Case {
        int32_t plane;  // 0 Y, 1 Cb, 2 Cr
        int32_t above, here, below;
        bool marked;
    };
    const Case cases[] = {
        {0, 102, 100, 102, true},   // 2 below both neighbours
        {0, 98, 100, 98, true},     // 2 above both
        {0, 101, 100, 150, false},  // one difference of 1
        {0, 150, 100, 50, false},   // a slope, not a comb
        {1, -1, 0, -1, true},       // 255, 0, 255 as unsigned bytes
        {1, 1, 0, 1, false},        // differences of 1
        {2, -1, 0, -1, true},
        {2, -128, 127, -128, false},  // 128 and 127 as bytes: the pixel is lower, by 1
        {2, 127, -128, 127, false},
        {1, 126, -128, 126, true},  // 126 against 128 as bytes
    };
    const int32_t row = 20;  // a target row of mode 2
    // Each case has its own column, with an untouched one between. The other two planes are flat
    // there, so a mark can come only from the plane under test.
    int32_t x = 100;
    for (const Case& c : cases) {
        uint8_t** p = c.plane == 0   ? planes.set().luma->rowTable
                      : c.plane == 1 ? planes.set().cb->rowTable
                                     : planes.set().cr->rowTable;
        p[row - 1][x] = static_cast<uint8_t>(c.above);
        p[row][x] = static_cast<uint8_t>(c.here);
        p[row + 1][x] = static_cast<uint8_t>(c.below);
        x += 2;
    }
    mark(5, 5) = 0xFF;  // stale bits are cleared on every row
    // The last argument is the parity of the target rows: 0 selects even rows, among them row 20.
    detectCombing(planes.set(), *mask, 480, 720, 0);
    x = 100;
    for (const Case& c : cases) {
        // The whole byte is compared, so detection must set the comb bit and no other.
        EXPECT_EQ(mark(row, x), c.marked ? kMarkComb : 0)
            << "plane " << c.plane << ": " << c.above << " " << c.here << " " << c.below;
        x += 2;
    }
    EXPECT_EQ(mark(5, 5), 0);
}

TEST_F(Detection, OnlyTargetRowsAndInnerColumnsAreMarked) {
    // Combing everywhere: even rows 200, odd rows 100.
    for (int32_t r = 0; r < kPlaneRows; ++r) {
        planes.fillRow(r, r % 2 == 0 ? 200 : 100, 0, 0);
    }
    detectCombing(planes.set(), *mask, 480, 720, 1);
    for (int32_t r = 0; r < 480; ++r) {
        // Row 479 is odd but has no row below it in a 480-row picture, so the last target is row
        // 477.
        const bool target = r % 2 == 1 && r <= 478;
        for (int32_t x = 0; x < 720; ++x) {
            const bool inner = x >= 1 && x <= 718;
            ASSERT_EQ(mark(r, x), target && inner ? kMarkComb : 0) << r << " " << x;
        }
    }
}

// --- Run confirmation ---------------------------------------------------

struct RunCase {
    const char* name;
    int32_t row;
    int32_t height;
    std::vector<std::array<int32_t, 3>> marks;  // row, column, bits
    std::vector<int32_t> rebuilt;               // columns of `row` to rebuild
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in
// messages, instead of the bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class RunConfirmation : public Detection, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunConfirmation, MarksTheColumnsToRebuild) {
    const RunCase& c = GetParam();
    for (const auto& m : c.marks) {
        mark(m[0], m[1]) |= static_cast<uint8_t>(m[2]);
    }
    // Only the mask is passed in, so the pixels play no part and the marks can be set by hand
    // without running detection.
    confirmRuns(*mask, c.row, c.height, 720);
    std::vector<int32_t> rebuilt;
    for (int32_t x = 0; x < 720; ++x) {
        // Only the interpolate bit decides what gets rebuilt; other bits that confirmation leaves
        // in the row are not compared.
        if ((mark(c.row, x) & kMarkInterpolate) != 0) {
            rebuilt.push_back(x);
        }
    }
    EXPECT_EQ(rebuilt, c.rebuilt);
}

constexpr int32_t C = kMarkComb;

// A run is two or more adjacent comb marks within columns 1 to 718. One comb mark two rows above
// or below, at any column of the run, confirms all of it: row 10 columns 30 to 32 with row 12
// column 31 gives 30, 31, 32. In the edge cases, dropping column 0 or 719 leaves a lone mark,
// which is not rebuilt even though the row two away is marked at the same column.
const RunCase kRunCases[] = {
    {"lone mark, marked two rows above", 10, 480, {{10, 30, C}, {8, 30, C}}, {}},
    {"run of three confirmed below at its middle",
     10,
     480,
     {{10, 30, C}, {10, 31, C}, {10, 32, C}, {12, 31, C}},
     {30, 31, 32}},
    {"run of two confirmed above at its end",
     10,
     480,
     {{10, 30, C}, {10, 31, C}, {8, 31, C}},
     {30, 31}},
    {"run of two, nothing two rows away", 10, 480, {{10, 30, C}, {10, 31, C}}, {}},
    {"confirmation beside the run does not count",
     10,
     480,
     {{10, 30, C}, {10, 31, C}, {12, 29, C}, {8, 32, C}},
     {}},
    {"only the comb bit of rows two away counts",
     10,
     480,
     {{10, 30, C}, {10, 31, C}, {8, 30, kMarkConfirmed | kMarkInterpolate}},
     {}},
    {"two runs, only the confirmed one",
     10,
     480,
     {{10, 30, C}, {10, 31, C}, {10, 33, C}, {10, 34, C}, {12, 34, C}},
     {33, 34}},
    {"run open at the right edge", 10, 480, {{10, 717, C}, {10, 718, C}, {12, 718, C}}, {717, 718}},
    {"column 0 is outside the scan", 10, 480, {{10, 0, C}, {10, 1, C}, {12, 0, C}, {12, 1, C}}, {}},
    {"column 719 is outside the scan",
     10,
     480,
     {{10, 718, C}, {10, 719, C}, {12, 718, C}, {12, 719, C}},
     {}},
    {"row 1 confirmed from row 3", 1, 480, {{1, 30, C}, {1, 31, C}, {3, 31, C}}, {30, 31}},
    {"row 478 sees no marks in row 480 of a 480-row picture",
     478,
     480,
     {{478, 30, C}, {478, 31, C}, {480, 30, C}},
     {}},
    {"row 478 of a 576-row picture is confirmed from row 480",
     478,
     576,
     {{478, 30, C}, {478, 31, C}, {480, 30, C}},
     {30, 31}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunConfirmation, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 const char ch = *p;
                                 const bool keep = (ch >= 'a' && ch <= 'z') ||
                                                   (ch >= 'A' && ch <= 'Z') ||
                                                   (ch >= '0' && ch <= '9');
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names and requires them to be unique, so case names must
                                 // still differ after the replacement. "lone mark, marked two rows
                                 // above" becomes "lone_mark__marked_two_rows_above".
                                 name += keep ? ch : '_';
                             }
                             return name;
                         });

// --- Interpolation ------------------------------------------------------

TEST_F(Detection, MarkedPixelsTakeTheRoundedMean) {
    struct Case {
        int32_t above, below, mean;
    };
    // Unlike line averaging, this mean adds 1 before halving: 100 and 101 give 202 / 2 = 101,
    // where mode 1 gives 100.
    const Case luma[] = {{100, 101, 101}, {255, 255, 255}, {0, 1, 1}, {0, 0, 0}};
    // The added 1 comes before a division that truncates toward zero, so equal negative neighbours
    // can move: -1 and -1 give -1 / 2 = 0, and -128 and -128 give -255 / 2 = -127. A shift would
    // give -1 and -128.
    const Case chroma[] = {{-1, -1, 0}, {-2, -2, -1},    {-3, -2, -2},
                           {3, 2, 3},   {127, 127, 127}, {-128, -128, -127}};
    const int32_t row = 10;
    // The cases start at column 1 because column 0 is left alone even when marked.
    int32_t x = 1;
    for (const Case& c : luma) {
        planes.y(row - 1, x) = static_cast<uint8_t>(c.above);
        planes.y(row + 1, x) = static_cast<uint8_t>(c.below);
        mark(row, x) = kMarkInterpolate;
        ++x;
    }
    for (const Case& c : chroma) {
        planes.cb(row - 1, x) = static_cast<uint8_t>(c.above);
        planes.cb(row + 1, x) = static_cast<uint8_t>(c.below);
        // Cr takes the two neighbours in swapped order. The mean does not depend on the order, so
        // both planes share one expected value.
        planes.cr(row - 1, x) = static_cast<uint8_t>(c.below);
        planes.cr(row + 1, x) = static_cast<uint8_t>(c.above);
        mark(row, x) = kMarkInterpolate;
        ++x;
    }
    // Comb bits alone rebuild nothing, and columns 0 and 719 never change.
    planes.y(row, 700) = 7;
    // The rows around hold 100, so a rebuild would turn this 7 into 100. The surviving 7 shows
    // that neither bit triggers interpolation.
    mark(row, 700) = kMarkComb | kMarkConfirmed;
    planes.y(row, 0) = 7;
    mark(row, 0) = kMarkInterpolate;
    planes.y(row, 719) = 7;
    mark(row, 719) = kMarkInterpolate;

    interpolateMarked(planes.set(), *mask, row, 720);
    x = 1;
    for (const Case& c : luma) {
        EXPECT_EQ(planes.y(row, x), c.mean) << c.above << " " << c.below;
        ++x;
    }
    for (const Case& c : chroma) {
        EXPECT_EQ(static_cast<int8_t>(planes.cb(row, x)), c.mean) << c.above << " " << c.below;
        EXPECT_EQ(static_cast<int8_t>(planes.cr(row, x)), c.mean) << c.above << " " << c.below;
        ++x;
    }
    EXPECT_EQ(planes.y(row, 700), 7);
    EXPECT_EQ(planes.y(row, 0), 7);
    EXPECT_EQ(planes.y(row, 719), 7);
}

// --- The mask's memory ------------------------------------------------------

TEST_F(Adaptive, MissingMaskLeavesThePictureAsDecoded) {
    comb(10, 20, 22);
    comb(12, 21, 21);
    const std::vector<uint8_t> before = planes.snapshot();
    // The scalar path's mask is a record, a row table and 576 rows: fail
    // each kind.
    for (int64_t failing : {1, 2, 3, 300, 578}) {
        // Requests are counted from this call: 1 is the record, 2 the row table, 3 the first row
        // and 578 the last, since 1 + 1 + 576 = 578. The later ones fail with part of the mask
        // already built, and the block count shows that this part is released.
        heap.failRequest(failing);
        deinterlaceAdaptiveScalar(heap, planes.set(), 2, 480, 720);
        EXPECT_EQ(planes.snapshot(), before) << failing;
        EXPECT_EQ(heap.liveBlocks(), baseline) << failing;
    }
    heap.failRequest(579);  // beyond the mask: the picture is repaired
    deinterlaceAdaptiveScalar(heap, planes.set(), 2, 480, 720);
    EXPECT_NE(planes.snapshot(), before);
    EXPECT_EQ(planes.y(10, 21), 100);
    heap.failRequest(0);
}

TEST_F(Adaptive, MissingMarksLeaveThePictureAsDecodedAtEveryLevel) {
    comb(10, 20, 22);
    comb(12, 21, 21);
    const std::vector<uint8_t> before = planes.snapshot();
    // The vector path's marks are one block.
    for (const VectorLevel level : {VectorLevel::Sse2, VectorLevel::Avx2}) {
        // The result does not depend on which level the machine can run: the scalar path also
        // loses its mask when the first request fails.
        heap.failRequest(1);
        deinterlaceAdaptive(heap, planes.set(), 2, 480, 720, level);
        EXPECT_EQ(planes.snapshot(), before) << static_cast<int>(level);
        EXPECT_EQ(heap.liveBlocks(), baseline);
    }
    // The vector path asks for one block, so a failure set for the second request is not met. The
    // scalar path would meet it at its row table, so this part relies on the default level
    // choosing a vector path.
    heap.failRequest(2);
    deinterlaceAdaptive(heap, planes.set(), 2, 480, 720);
    EXPECT_NE(planes.snapshot(), before);
    EXPECT_EQ(planes.y(10, 21), 100);
    heap.failRequest(0);
}

}  // namespace
}  // namespace zeb
