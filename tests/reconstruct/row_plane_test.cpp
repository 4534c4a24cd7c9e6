// Row planes: creation and its failure paths, byte access at linear
// offsets, the 8x8 block writers and the 4:1:1 chroma interpolation, and
// that no position a map file can give writes outside a plane.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "format/geometry.h"
#include "reconstruct/row_plane.h"

namespace zeb {
namespace {

using Bytes = std::vector<uint8_t>;

// A plane and the heap it came from, released at the end of the test.
struct Plane {
    Heap heap;
    RowPlane* plane = nullptr;

    explicit Plane(int32_t rowBytes = kPlaneRowBytes, int32_t rowCount = kPlaneRows) {
        ConvStatus status = StatusFailed;
        plane = createRowPlane(heap, rowBytes, rowCount, &status);
        EXPECT_EQ(status, StatusOk);
        EXPECT_NE(plane, nullptr);
    }
    ~Plane() {
        destroyRowPlane(heap, plane);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }

    uint8_t& at(int32_t row, int32_t column) { return plane->rowTable[row][column]; }

    // Every byte, row after row.
    Bytes snapshot() const {
        Bytes bytes;
        for (int32_t r = 0; r < plane->rowCount; ++r) {
            bytes.insert(bytes.end(), plane->rowTable[r], plane->rowTable[r] + plane->rowBytes);
        }
        return bytes;
    }
    // Fills every byte with a pattern of its linear offset.
    void fillPattern() {
        for (int32_t r = 0; r < plane->rowCount; ++r) {
            for (int32_t c = 0; c < plane->rowBytes; ++c) {
                at(r, c) = static_cast<uint8_t>(7 * (r * plane->rowBytes + c) + 3);
            }
        }
    }
};

std::array<int8_t, 64> numberedPixels() {
    std::array<int8_t, 64> pixels;
    for (int i = 0; i < 64; ++i) {
        pixels[i] = static_cast<int8_t>(i + 1);
    }
    return pixels;
}

// ---------------------------------------------------------------- creation

TEST(CreateRowPlane, GivesClearedRowsOfTheAskedSize) {
    Heap heap;
    // Old heap contents must not show through: dirty a row's worth of
    // memory first, then free it so that the plane may get it back.
    void* dirty = allocBlock(heap, kPlaneRowBytes);
    std::memset(dirty, 0xA5, kPlaneRowBytes);
    freeBlock(heap, dirty);

    ConvStatus status = StatusFailed;
    RowPlane* plane = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, &status);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(status, StatusOk);
    EXPECT_EQ(plane->rowBytes, 736);
    EXPECT_EQ(plane->rowCount, 576);
    EXPECT_EQ(plane->totalBytes, 736 * 576);
    // The record, the table and one block per row.
    EXPECT_EQ(heap.liveBlocks(), 2 + 576);
    for (int32_t r = 0; r < plane->rowCount; ++r) {
        for (int32_t c = 0; c < plane->rowBytes; ++c) {
            ASSERT_EQ(plane->rowTable[r][c], 0) << r << "," << c;
        }
    }
    destroyRowPlane(heap, plane);
    EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0);
    destroyRowPlane(heap, plane);  // an empty place is left alone
}

TEST(CreateRowPlane, AnyFailedAllocationLeavesNothingAllocated) {
    // Requests in order: the record, the row table, then rows 0..575.
    for (int64_t failing : {1, 2, 3, 2 + 300 + 1, 2 + 576}) {
        Heap heap;
        heap.failRequest(failing);
        ConvStatus status = StatusOk;
        EXPECT_EQ(createRowPlane(heap, kPlaneRowBytes, kPlaneRows, &status), nullptr) << failing;
        EXPECT_EQ(status, StatusNoMemory) << failing;
        EXPECT_EQ(heap.liveBlocks(), 0) << failing;
        // Rows after the one that failed are not asked for.
        EXPECT_EQ(heap.requests(), failing);
    }
    // Without a status place.
    Heap heap;
    heap.failRequest(303);
    EXPECT_EQ(createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr), nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(CreateRowPlane, RefusesSizesThatCannotBeHeld) {
    struct Size {
        int32_t rowBytes, rowCount;
    };
    for (const Size size : {Size{0, 576}, Size{736, 0}, Size{-736, 576}, Size{65536, 65536}}) {
        Heap heap;
        ConvStatus status = StatusOk;
        EXPECT_EQ(createRowPlane(heap, size.rowBytes, size.rowCount, &status), nullptr)
            << size.rowBytes << " x " << size.rowCount;
        EXPECT_EQ(status, StatusNoMemory);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
}

// ------------------------------------------------------------- byte access

struct RangeCase {
    int32_t offset, count;
    ConvStatus expected;
    bool copies;  // bytes change hands
};

constexpr int32_t kTotal = 736 * 576;

const RangeCase kRangeCases[] = {
    {kTotal - 10, 10, StatusOk, true},  // ends exactly at the last byte
    {kTotal - 9, 10, StatusInvalid, false},
    {kTotal, 0, StatusOk, false},
    {0, kTotal, StatusOk, true},
    {735, 3, StatusOk, true},  // runs on into the next row
    {1000, 0, StatusOk, false},
    {1000, -5, StatusOk, false},
    {-1, 1, StatusInvalid, false},
    {INT32_MAX, 1, StatusInvalid, false},  // the end of the range overflows 32 bits
    {10, INT32_MAX, StatusInvalid, false},
};

TEST(PlaneBytes, WritesExactlyTheRangeOrNothing) {
    for (const RangeCase& c : kRangeCases) {
        Plane p;
        const int32_t n = c.count > 0 ? std::min(c.count, kTotal) : 1;
        Bytes source(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            source[i] = static_cast<uint8_t>(i % 251 + 1);
        }
        EXPECT_EQ(writePlaneBytes(p.plane, c.offset, source.data(), c.count), c.expected)
            << c.offset << " + " << c.count;
        Bytes expected(kTotal, 0);
        if (c.copies) {
            std::copy(source.begin(), source.begin() + c.count, expected.begin() + c.offset);
        }
        EXPECT_EQ(p.snapshot(), expected) << c.offset << " + " << c.count;
    }
}

TEST(PlaneBytes, ReadsExactlyTheRangeOrNothing) {
    Plane p;
    p.fillPattern();
    const Bytes plane = p.snapshot();
    for (const RangeCase& c : kRangeCases) {
        const int32_t n = c.count > 0 ? std::min(c.count, kTotal) : 1;
        Bytes destination(static_cast<size_t>(n), 0xEE);
        EXPECT_EQ(readPlaneBytes(p.plane, c.offset, destination.data(), c.count), c.expected)
            << c.offset << " + " << c.count;
        Bytes expected(static_cast<size_t>(n), 0xEE);
        if (c.copies) {
            std::copy(plane.begin() + c.offset, plane.begin() + c.offset + c.count,
                      expected.begin());
        }
        EXPECT_EQ(destination, expected) << c.offset << " + " << c.count;
    }
}

TEST(PlaneBytes, ARangePastTheRowEndContinuesOnTheNextRow) {
    Plane p;
    const uint8_t source[3] = {1, 2, 3};
    ASSERT_EQ(writePlaneBytes(p.plane, 735, source, 3), StatusOk);
    EXPECT_EQ(p.at(0, 735), 1);
    EXPECT_EQ(p.at(1, 0), 2);
    EXPECT_EQ(p.at(1, 1), 3);
}

TEST(PlaneBytes, RefusesMissingBuffers) {
    Plane p;
    uint8_t byte = 9;
    EXPECT_EQ(writePlaneBytes(nullptr, 0, &byte, 1), StatusInvalid);
    EXPECT_EQ(writePlaneBytes(p.plane, 0, nullptr, 1), StatusInvalid);
    EXPECT_EQ(readPlaneBytes(nullptr, 0, &byte, 1), StatusInvalid);
    EXPECT_EQ(readPlaneBytes(p.plane, 0, nullptr, 1), StatusInvalid);
    EXPECT_EQ(orPlaneByte(nullptr, 0, 1), StatusInvalid);
    EXPECT_EQ(byte, 9);
    EXPECT_EQ(p.snapshot(), Bytes(kTotal, 0));
}

TEST(OrPlaneByte, SetsBitsOfOneByteInsideThePlane) {
    Plane p;
    p.at(2, 5) = 0x0F;
    EXPECT_EQ(orPlaneByte(p.plane, 2 * 736 + 5, 0x30), StatusOk);
    EXPECT_EQ(p.at(2, 5), 0x3F);
    EXPECT_EQ(orPlaneByte(p.plane, kTotal - 1, 0x80), StatusOk);
    EXPECT_EQ(p.at(575, 735), 0x80);
    const Bytes before = p.snapshot();
    EXPECT_EQ(orPlaneByte(p.plane, kTotal, 0xFF), StatusInvalid);
    EXPECT_EQ(orPlaneByte(p.plane, -1, 0xFF), StatusInvalid);
    EXPECT_EQ(p.snapshot(), before);
}

// ------------------------------------------------------------ block writers

TEST(WriteBlock8x8, AddsTheBiasModulo256) {
    struct BiasCase {
        int8_t pixel;
        int32_t bias;
        uint8_t expected;
    };
    const BiasCase cases[] = {
        {-128, 128, 0}, {0, 128, 128}, {127, 128, 255}, {-1, 0, 255}, {5, 0, 5}, {100, 300, 144},
    };
    for (const BiasCase& c : cases) {
        Plane p(16, 8);
        std::array<int8_t, 64> pixels;
        pixels.fill(c.pixel);
        ASSERT_EQ(writeBlock8x8(p.plane, 0, pixels.data(), c.bias), StatusOk);
        EXPECT_EQ(p.at(7, 7), c.expected) << int(c.pixel) << " + " << c.bias;
    }
}

TEST(WriteBlock8x8, PutsRowsOfEightAtThePosition) {
    Plane p;
    const auto pixels = numberedPixels();
    ASSERT_EQ(writeBlock8x8(p.plane, 16 * 736 + 712, pixels.data(), 0), StatusOk);
    Bytes expected(kTotal, 0);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            expected[(16 + r) * 736 + 712 + c] = static_cast<uint8_t>(8 * r + c + 1);
        }
    }
    EXPECT_EQ(p.snapshot(), expected);
}

TEST(WriteChromaBlock411, PutsSamplesAtEveryFourthColumn) {
    Plane p;
    const auto pixels = numberedPixels();
    ASSERT_EQ(writeChromaBlock411(p.plane, 8 * 736 + 32, pixels.data()), StatusOk);
    Bytes expected(kTotal, 0);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            expected[(8 + r) * 736 + 32 + 4 * c] = static_cast<uint8_t>(8 * r + c + 1);
        }
    }
    EXPECT_EQ(p.snapshot(), expected);
}

TEST(WriteChromaBlock411, FoldsTheRightHalfOfARightMostMacroblockBelowTheLeftHalf) {
    Plane p;
    const auto pixels = numberedPixels();
    ASSERT_EQ(writeChromaBlock411(p.plane, 8 * 736 + 704, pixels.data()), StatusOk);
    Bytes expected(kTotal, 0);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 4; ++c) {
            expected[(8 + r) * 736 + 704 + 4 * c] = static_cast<uint8_t>(8 * r + c + 1);
            expected[(16 + r) * 736 + 704 + 4 * c] = static_cast<uint8_t>(8 * r + c + 5);
        }
    }
    EXPECT_EQ(p.snapshot(), expected);
    // Sample (r, 5) of the block is at row 8 + r + 8, column 708.
    EXPECT_EQ(p.at(19, 708), pixels[8 * 3 + 5]);
}

// Positions that an unsound map file can give. The writer must skip the
// whole block and leave the plane as it was.
struct BadPositionCase {
    const char* what;
    int32_t position;
    bool chroma;  // writeChromaBlock411 rather than writeBlock8x8
};

const BadPositionCase kBadPositions[] = {
    {"negative", -1, false},
    {"negative", -736, true},
    {"last rows", 569 * 736, false},
    {"beyond the plane", kTotal, false},
    {"huge", INT32_MAX, false},
    {"columns leave the row", 729, false},
    {"columns leave the row", 100 * 736 + 735, false},
    {"last rows", 569 * 736, true},
    {"folded half below the plane", 561 * 736 + 704, true},
    {"beyond the plane", kTotal + 16, true},
};

TEST(BlockWriters, SkipBlocksThatWouldLeaveThePlane) {
    const auto pixels = numberedPixels();
    for (const BadPositionCase& c : kBadPositions) {
        Plane p;
        p.fillPattern();
        const Bytes before = p.snapshot();
        const ConvStatus status = c.chroma ? writeChromaBlock411(p.plane, c.position, pixels.data())
                                           : writeBlock8x8(p.plane, c.position, pixels.data(), 128);
        EXPECT_EQ(status, StatusInvalid) << c.what << " " << c.position;
        EXPECT_EQ(p.snapshot(), before) << c.what << " " << c.position;
    }
}

TEST(BlockWriters, AcceptTheLastPlacesThatFit) {
    const auto pixels = numberedPixels();
    Plane p;
    EXPECT_EQ(writeBlock8x8(p.plane, 568 * 736 + 728, pixels.data(), 0), StatusOk);
    EXPECT_EQ(p.at(575, 735), 64);
    // 4:1:1 chroma in the last 8 rows; folded chroma with both halves inside.
    EXPECT_EQ(writeChromaBlock411(p.plane, 568 * 736 + 0, pixels.data()), StatusOk);
    EXPECT_EQ(p.at(575, 28), 64);
    EXPECT_EQ(writeChromaBlock411(p.plane, 560 * 736 + 704, pixels.data()), StatusOk);
    EXPECT_EQ(p.at(575, 716), 64);
}

TEST(BlockWriters, RefuseMissingPixelsOrPlane) {
    Plane p;
    const auto pixels = numberedPixels();
    EXPECT_EQ(writeBlock8x8(p.plane, 0, nullptr, 128), StatusInvalid);
    EXPECT_EQ(writeChromaBlock411(p.plane, 0, nullptr), StatusInvalid);
    EXPECT_EQ(writeBlock8x8(nullptr, 0, pixels.data(), 128), StatusInvalid);
    EXPECT_EQ(writeChromaBlock411(nullptr, 0, pixels.data()), StatusInvalid);
    EXPECT_EQ(p.snapshot(), Bytes(kTotal, 0));
}

// ------------------------------------------------- 4:1:1 chroma interpolation

struct InterpolationCase {
    int8_t a, b;
    std::array<int8_t, 3> between;
};

TEST(InterpolateChroma411, StepsFromSampleToSampleWithATruncatedStep) {
    const InterpolationCase cases[] = {
        {-3, 4, {-2, -1, 0}},        // step 7 / 4 truncates to 1
        {5, -6, {3, 1, -1}},         // step -11 / 4 truncates toward zero to -2
        {0, 7, {1, 2, 3}},           // truncated once, then accumulated
        {0, 3, {0, 0, 0}},           // a step below one unit
        {-128, 127, {-65, -2, 61}},  // the widest step stays inside a byte
        {127, -128, {64, 1, -62}},  {9, 9, {9, 9, 9}},
    };
    for (const InterpolationCase& c : cases) {
        Plane p;
        // Row 7: samples at columns 40 and 44, the rest of the row left zero.
        p.at(7, 40) = static_cast<uint8_t>(c.a);
        p.at(7, 44) = static_cast<uint8_t>(c.b);
        ASSERT_EQ(interpolateChroma411(p.plane), StatusOk);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(static_cast<int8_t>(p.at(7, 41 + j)), c.between[j])
                << int(c.a) << " to " << int(c.b) << " column " << 41 + j;
        }
        EXPECT_EQ(static_cast<int8_t>(p.at(7, 40)), c.a);
        EXPECT_EQ(static_cast<int8_t>(p.at(7, 44)), c.b);
    }
}

TEST(InterpolateChroma411, RepeatsTheLastSampleAndStaysInsideThePicture) {
    Plane p;
    p.fillPattern();
    const Bytes before = p.snapshot();
    for (int32_t r = 0; r < 576; ++r) {
        p.at(r, 712) = 20;
        p.at(r, 716) = static_cast<uint8_t>(-7);
    }
    ASSERT_EQ(interpolateChroma411(p.plane), StatusOk);
    for (int32_t r = 0; r < 480; ++r) {
        // 20 down to -7: step -27 / 4 = -6.
        EXPECT_EQ(static_cast<int8_t>(p.at(r, 713)), 14) << r;
        EXPECT_EQ(static_cast<int8_t>(p.at(r, 715)), 2) << r;
        for (int32_t x = 717; x < 720; ++x) {
            ASSERT_EQ(static_cast<int8_t>(p.at(r, x)), -7) << r << "," << x;
        }
        // Columns 720..735 are not picture.
        for (int32_t x = 720; x < 736; ++x) {
            ASSERT_EQ(p.at(r, x), before[r * 736 + x]) << r << "," << x;
        }
    }
    // Rows 480..575 are not part of a 525-line picture.
    for (int32_t r = 480; r < 576; ++r) {
        for (int32_t x = 0; x < 736; ++x) {
            const uint8_t want = x == 712   ? 20
                                 : x == 716 ? static_cast<uint8_t>(-7)
                                            : before[r * 736 + x];
            ASSERT_EQ(p.at(r, x), want) << r << "," << x;
        }
    }
}

TEST(InterpolateChroma411, KeepsToASmallerPlane) {
    {
        // Fewer rows than a picture: those there are get filled.
        Plane p(720, 100);
        p.at(99, 0) = 0;
        p.at(99, 4) = 8;
        ASSERT_EQ(interpolateChroma411(p.plane), StatusOk);
        EXPECT_EQ(p.at(99, 2), 4);
    }
    {
        // Narrower than the picture: nothing to interpolate into.
        Plane p(700, 480);
        p.at(0, 4) = 8;
        const Bytes before = p.snapshot();
        EXPECT_EQ(interpolateChroma411(p.plane), StatusInvalid);
        EXPECT_EQ(p.snapshot(), before);
    }
    EXPECT_EQ(interpolateChroma411(nullptr), StatusInvalid);
}

}  // namespace
}  // namespace zeb
