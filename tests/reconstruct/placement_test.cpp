// Block placement: a segment's blocks land where the map says, with the
// chroma structure of each line system, through the vector and the scalar
// transform alike; bad arguments are refused and positions that only an
// unsound map gives are skipped.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

#include "format/geometry.h"
#include "format/scan_tables.h"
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

// Sets the coefficient at scan position `scan` of a block of `mode` in the
// block's column order (columns[8h + v] = C[v][h]).
void setScanCoefficient(ColumnBlock& block, int32_t mode, int32_t scan, int32_t value) {
    const uint8_t* positions = mode == 0 ? kScanPosition88 : kScanPosition248;
    for (int32_t raster = 0; raster < 64; ++raster) {
        if (positions[raster] == scan) {
            block.columns[8 * (raster % 8) + raster / 8] = value;
        }
    }
}

// Luma blocks carry a DC alone (marked so, as the decoder marks them), the
// chroma blocks a DC and the first harmonic, which go through the transform.
void fillSegment(ColumnBlock* segment) {
    for (int m = 0; m < 5; ++m) {
        for (int b = 0; b < 6; ++b) {
            ColumnBlock& block = segment[6 * m + b];
            block = ColumnBlock{};
            if (b < 4) {
                block.columns[0] = 2 * lumaValue(m, b);  // the DC gives half its value
                block.dcOnly = 1;
            } else {
                block.columns[0] = 2 * chromaOffset(m, b);
                setScanCoefficient(block, 0, 1, 100);
            }
        }
    }
    ColumnBlock& fields = segment[1];
    fields = ColumnBlock{};
    fields.dctMode = 1;
    setScanCoefficient(fields, 1, 1, 100);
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

void PrintTo(const SegmentCase& c, std::ostream* os) {
    *os << c.name;
}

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
    ColumnBlock segment[30];
    fillSegment(segment);
    const std::vector<int32_t> positions = mapValues(c.places);
    const ExpectedPlanes e = expectedPlanes(c.places, c.is625, 30);
    for (const VectorLevel level : {VectorLevel::Avx2, VectorLevel::Scalar}) {
        SCOPED_TRACE(level == VectorLevel::Scalar ? "scalar transform" : "vector transform");
        Planes planes;
        EXPECT_EQ(placeSegment(positions.data(), planes.set, 6,
                               c.is625 ? writeBlock625 : writeBlock525, segment, level),
                  StatusOk);
        EXPECT_EQ(snapshot(planes.set.luma), e.luma);
        EXPECT_EQ(snapshot(planes.set.cr), e.cr);
        EXPECT_EQ(snapshot(planes.set.cb), e.cb);
    }
}

INSTANTIATE_TEST_SUITE_P(Placement, Segment, testing::ValuesIn(kSegmentCases),
                         [](const auto& info) { return info.param.name; });

TEST(PlaceSegment, RefusesBadArgumentsAndWritesNothing) {
    ColumnBlock segment[30];
    fillSegment(segment);
    const std::vector<int32_t> positions(30, 0);
    ColumnBlock badMode[30];
    fillSegment(badMode);
    badMode[0].dctMode = 2;
    struct Case {
        const char* name;
        const int32_t* positions;
        int32_t blocks;
        BlockWriter writer;
        const ColumnBlock* segment;
    };
    const Case cases[] = {
        {"no positions", nullptr, 6, writeBlock525, segment},
        {"7 blocks", positions.data(), 7, writeBlock525, segment},
        {"3 blocks", positions.data(), 3, writeBlock525, segment},
        {"no writer", positions.data(), 6, nullptr, segment},
        {"no blocks", positions.data(), 6, writeBlock525, nullptr},
        {"a DCT mode of 2", positions.data(), 6, writeBlock625, badMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Planes planes;
        EXPECT_EQ(placeSegment(c.positions, planes.set, c.blocks, c.writer, c.segment),
                  StatusInvalid);
        for (const RowPlane* plane : {planes.set.luma, planes.set.cb, planes.set.cr}) {
            EXPECT_EQ(snapshot(plane), Bytes(kTotal, 0));
        }
    }
}

// Positions that only an unsound map gives: every block is skipped, the
// segment goes on to its end, and nothing is written anywhere.
TEST(PlaceSegment, SkipsBlocksThatAnUnsoundMapPutsOutsideThePlanes) {
    const int32_t bad[] = {-1, INT32_MIN, kTotal, INT32_MAX, offset(570, 0), offset(0, 730)};
    std::vector<int32_t> values;
    for (int i = 0; i < 30; ++i) {
        values.push_back(bad[i % 6]);
    }
    for (BlockWriter writer : {writeBlock525, writeBlock625}) {
        ColumnBlock segment[30];
        fillSegment(segment);
        Planes planes;
        EXPECT_EQ(placeSegment(values.data(), planes.set, 6, writer, segment), StatusOk);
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
