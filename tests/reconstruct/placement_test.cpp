// Block placement: a segment's blocks land where the map file says, with
// the chroma structure of each line system; map reads are strictly in
// order, and a short or missing map ends the segment.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

#include "bitstream/block_state.h"
#include "front/file_io.h"
#include "front/geometry.h"
#include "reconstruct/placement.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kStride = 736;
constexpr int32_t kTotal = 736 * 576;

// The three decoder planes and their heap.
struct Planes {
    Heap heap;
    PlaneSet set{};

    Planes() {
        for (RowPlane** plane : {&set.luma, &set.cb, &set.cr}) {
            *plane = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
            EXPECT_NE(*plane, nullptr);
        }
    }
    ~Planes() {
        destroyRowPlane(heap, set.luma);
        destroyRowPlane(heap, set.cb);
        destroyRowPlane(heap, set.cr);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
};

Bytes snapshot(const RowPlane* plane) {
    Bytes bytes;
    for (int32_t r = 0; r < plane->rowCount; ++r) {
        bytes.insert(bytes.end(), plane->rowTable[r], plane->rowTable[r] + plane->rowBytes);
    }
    return bytes;
}

int32_t offset(int32_t row, int32_t column) {
    return row * kStride + column;
}

// A map file holding `values` as signed 32-bit little-endian integers,
// opened for reading; closed with the object.
struct MapFile {
    test::TempDir dir;
    FileHandle file = nullptr;

    explicit MapFile(const std::vector<int32_t>& values) {
        Bytes bytes;
        for (int32_t v : values) {
            const uint32_t u = static_cast<uint32_t>(v);
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<uint8_t>(u >> shift));
            }
        }
        test::writeBytes(dir.file("blocks.map"), bytes);
        file = openFile(dir.file("blocks.map").c_str(), 0);
        EXPECT_NE(file, nullptr);
    }
    ~MapFile() { (void)closeFile(file); }
    long position() const { return std::ftell(file); }
};

// Pixel columns of an 8-8 block whose only AC coefficient is C[0][1] = 100.
constexpr std::array<int8_t, 8> kFirstHarmonic = {35, 29, 20, 7, -8, -21, -30, -36};

// Where one macroblock of the test segment lies: the top-left luma pixel of
// each Y block, and of the macroblock for its chroma.
struct MacroblockPlace {
    int32_t row[4], column[4];
    int32_t chromaRow, chromaColumn;
    bool foldedChroma;  // a right-most 16x16 macroblock of a 525-line picture
};

// A 32x8 macroblock of 4:1:1 at (row, column).
MacroblockPlace wide(int32_t row, int32_t column) {
    return {
        {row, row, row, row}, {column, column + 8, column + 16, column + 24}, row, column, false};
}

// A 16x16 macroblock at (row, column).
MacroblockPlace square(int32_t row, int32_t column, bool folded) {
    return {{row, row, row + 8, row + 8},
            {column, column + 8, column, column + 8},
            row,
            column,
            folded};
}

// Luma of block b of macroblock m is flat at 10m + b + 1; Cr follows the
// first harmonic plus m, Cb the harmonic plus m + 10. Block 1 of macroblock
// 0 is a 2-4-8 block whose scan position 1 (the difference field's DC) is
// 100: its rows alternate between +25 and -25.
int32_t lumaValue(int m, int b) {
    return 10 * m + b + 1;
}
int32_t chromaOffset(int m, int b) {
    return b == 4 ? m : m + 10;
}

void fillSegment(MacroblockCoefficients* segment) {
    for (int m = 0; m < 5; ++m) {
        segment[m] = MacroblockCoefficients{};
        for (int b = 0; b < 6; ++b) {
            CoefficientBlock& block = segment[m].blocks[b];
            if (b < 4) {
                block.coef[0] = 2 * lumaValue(m, b);  // the DC gives half its value
            } else {
                block.coef[0] = 2 * chromaOffset(m, b);
                block.coef[1] = 100;
            }
        }
    }
    CoefficientBlock& fields = segment[0].blocks[1];
    fields.dctMode = 1;
    fields.coef[0] = 0;
    fields.coef[1] = 100;
}

std::vector<int32_t> mapValues(const std::array<MacroblockPlace, 5>& places) {
    std::vector<int32_t> values;
    for (const MacroblockPlace& p : places) {
        for (int b = 0; b < 4; ++b) {
            values.push_back(offset(p.row[b], p.column[b]));
        }
        values.push_back(offset(p.chromaRow, p.chromaColumn));  // Cr
        values.push_back(offset(p.chromaRow, p.chromaColumn));  // Cb
    }
    return values;
}

// The planes the test segment must give. `blocksPlaced` counts the blocks
// in segment order (6 per macroblock) that were written.
struct ExpectedPlanes {
    Bytes luma = Bytes(kTotal, 0), cb = Bytes(kTotal, 0), cr = Bytes(kTotal, 0);
};

ExpectedPlanes expectedPlanes(const std::array<MacroblockPlace, 5>& places, bool is625,
                              int blocksPlaced) {
    ExpectedPlanes e;
    for (int m = 0; m < 5; ++m) {
        const MacroblockPlace& p = places[m];
        for (int b = 0; b < 6 && 6 * m + b < blocksPlaced; ++b) {
            if (b < 4) {
                for (int r = 0; r < 8; ++r) {
                    const int32_t value =
                        m == 0 && b == 1 ? (r % 2 == 0 ? 25 : -25) : lumaValue(m, b);
                    for (int c = 0; c < 8; ++c) {
                        e.luma[offset(p.row[b] + r, p.column[b] + c)] =
                            static_cast<uint8_t>(value + 128);
                    }
                }
                continue;
            }
            Bytes& plane = b == 4 ? e.cr : e.cb;
            for (int r = 0; r < 8; ++r) {
                for (int c = 0; c < 8; ++c) {
                    const auto sample =
                        static_cast<uint8_t>(kFirstHarmonic[c] + chromaOffset(m, b));
                    if (is625) {
                        // Each sample covers 2x2 luma pixels.
                        for (int dy = 0; dy < 2; ++dy) {
                            for (int dx = 0; dx < 2; ++dx) {
                                plane[offset(p.chromaRow + 2 * r + dy,
                                             p.chromaColumn + 2 * c + dx)] = sample;
                            }
                        }
                    } else if (!p.foldedChroma) {
                        plane[offset(p.chromaRow + r, p.chromaColumn + 4 * c)] = sample;
                    } else if (c < 4) {
                        plane[offset(p.chromaRow + r, p.chromaColumn + 4 * c)] = sample;
                    } else {
                        // The right half of each chroma row goes to the
                        // lower 8 rows of the macroblock.
                        plane[offset(p.chromaRow + 8 + r, p.chromaColumn + 4 * (c - 4))] = sample;
                    }
                }
            }
        }
    }
    return e;
}

struct SegmentCase {
    const char* name;
    bool is625;
    std::array<MacroblockPlace, 5> places;
};

const SegmentCase kSegmentCases[] = {
    {"ntsc411",
     false,
     {wide(0, 0), wide(8, 32), wide(24, 96), square(40, 704, true), wide(472, 672)}},
    {"pal420",
     true,
     {square(0, 0, false), square(16, 48, false), square(32, 704, false), square(560, 0, false),
      square(560, 704, false)}},
};

class Segment : public testing::TestWithParam<SegmentCase> {};

TEST_P(Segment, PlacesEveryBlockWhereTheMapSays) {
    const SegmentCase& c = GetParam();
    MacroblockCoefficients segment[5];
    fillSegment(segment);
    MapFile map(mapValues(c.places));
    Planes planes;
    EXPECT_EQ(reconstructSegment(map.file, planes.set, 6, c.is625 ? writeBlock625 : writeBlock525,
                                 segment),
              StatusOk);
    // 24 bytes per macroblock, no more.
    EXPECT_EQ(map.position(), 120);
    const ExpectedPlanes e = expectedPlanes(c.places, c.is625, 30);
    EXPECT_EQ(snapshot(planes.set.luma), e.luma);
    EXPECT_EQ(snapshot(planes.set.cr), e.cr);
    EXPECT_EQ(snapshot(planes.set.cb), e.cb);
}

TEST_P(Segment, AMapOneValueShortEndsTheSegmentBeforeTheLastBlock) {
    const SegmentCase& c = GetParam();
    MacroblockCoefficients segment[5];
    fillSegment(segment);
    std::vector<int32_t> values = mapValues(c.places);
    values.pop_back();
    MapFile map(values);
    Planes planes;
    EXPECT_EQ(reconstructSegment(map.file, planes.set, 6, c.is625 ? writeBlock625 : writeBlock525,
                                 segment),
              StatusShortRead);
    const ExpectedPlanes e = expectedPlanes(c.places, c.is625, 29);
    EXPECT_EQ(snapshot(planes.set.luma), e.luma);
    EXPECT_EQ(snapshot(planes.set.cr), e.cr);
    EXPECT_EQ(snapshot(planes.set.cb), e.cb);
}

INSTANTIATE_TEST_SUITE_P(Placement, Segment, testing::ValuesIn(kSegmentCases),
                         [](const auto& info) { return info.param.name; });

TEST(ReconstructSegment, FailsWithoutAMapFileAndWritesNothing) {
    MacroblockCoefficients segment[5];
    fillSegment(segment);
    Planes planes;
    EXPECT_EQ(reconstructSegment(nullptr, planes.set, 6, writeBlock525, segment), StatusFailed);
    for (const RowPlane* plane : {planes.set.luma, planes.set.cb, planes.set.cr}) {
        EXPECT_EQ(snapshot(plane), Bytes(kTotal, 0));
    }
    uint8_t buffer[4];
    EXPECT_EQ(readMapBytes(nullptr, buffer, 4), StatusFailed);
}

TEST(ReconstructSegment, RefusesBadArgumentsBeforeReadingTheMap) {
    MacroblockCoefficients segment[5];
    fillSegment(segment);
    MapFile map(std::vector<int32_t>(30, 0));
    Planes planes;
    EXPECT_EQ(reconstructSegment(map.file, planes.set, 7, writeBlock525, segment), StatusInvalid);
    EXPECT_EQ(reconstructSegment(map.file, planes.set, 3, writeBlock525, segment), StatusInvalid);
    EXPECT_EQ(reconstructSegment(map.file, planes.set, 6, nullptr, segment), StatusInvalid);
    EXPECT_EQ(reconstructSegment(map.file, planes.set, 6, writeBlock525, nullptr), StatusInvalid);
    EXPECT_EQ(map.position(), 0);
}

// Positions that only an unsound map gives: every block is skipped, the
// segment goes on to its end, and nothing is written anywhere.
TEST(ReconstructSegment, SkipsBlocksThatAnUnsoundMapPutsOutsideThePlanes) {
    const int32_t bad[] = {-1, INT32_MIN, kTotal, INT32_MAX, offset(570, 0), offset(0, 730)};
    std::vector<int32_t> values;
    for (int i = 0; i < 30; ++i) {
        values.push_back(bad[i % 6]);
    }
    for (BlockWriter writer : {writeBlock525, writeBlock625}) {
        MacroblockCoefficients segment[5];
        fillSegment(segment);
        MapFile map(values);
        Planes planes;
        EXPECT_EQ(reconstructSegment(map.file, planes.set, 6, writer, segment), StatusOk);
        EXPECT_EQ(map.position(), 120);
        for (const RowPlane* plane : {planes.set.luma, planes.set.cb, planes.set.cr}) {
            EXPECT_EQ(snapshot(plane), Bytes(kTotal, 0));
        }
    }
}

TEST(WriteBlock625, FillsA16x16SquareWithAFlatChromaBlock) {
    Planes planes;
    std::array<int8_t, 64> pixels;
    pixels.fill(-5);
    EXPECT_EQ(writeBlock625(planes.set, 4, kStride, pixels.data(), offset(32, 64)), StatusOk);
    Bytes expected(kTotal, 0);
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            expected[offset(32 + r, 64 + c)] = static_cast<uint8_t>(-5);
        }
    }
    EXPECT_EQ(snapshot(planes.set.cr), expected);
    EXPECT_EQ(snapshot(planes.set.cb), Bytes(kTotal, 0));
}

TEST(WriteBlock625, SkipsChromaThatWouldLeaveThePlane) {
    std::array<int8_t, 64> pixels;
    pixels.fill(9);
    for (int32_t position : {-1, offset(561, 0), offset(100, 721), offset(575, 735), INT32_MAX}) {
        Planes planes;
        EXPECT_EQ(writeBlock625(planes.set, 5, kStride, pixels.data(), position), StatusOk);
        EXPECT_EQ(snapshot(planes.set.cb), Bytes(kTotal, 0)) << position;
    }
    // The last place that fits.
    Planes planes;
    EXPECT_EQ(writeBlock625(planes.set, 5, kStride, pixels.data(), offset(560, 720)), StatusOk);
    EXPECT_EQ(planes.set.cb->rowTable[575][735], 9);
}

TEST(FinishPlanes525, InterpolatesBothChromaPlanesOnly) {
    Planes planes;
    for (RowPlane* plane : {planes.set.luma, planes.set.cb, planes.set.cr}) {
        plane->rowTable[3][0] = 0;
        plane->rowTable[3][4] = 8;
    }
    EXPECT_EQ(finishPlanes525(&planes.set), StatusOk);
    EXPECT_EQ(planes.set.cr->rowTable[3][2], 4);
    EXPECT_EQ(planes.set.cb->rowTable[3][2], 4);
    EXPECT_EQ(planes.set.luma->rowTable[3][2], 0);
    EXPECT_EQ(finishPlanes525(nullptr), StatusInvalid);
}

}  // namespace
}  // namespace zeb
