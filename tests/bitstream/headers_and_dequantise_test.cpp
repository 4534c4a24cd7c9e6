// Macroblock and block headers of a segment, and the rescaling of the AC
// coefficients by quantisation step and class.

#include <gtest/gtest.h>

#include "bitstream/block_headers.h"
#include "bitstream/dequantise.h"
#include "reference/staged_bitstream.h"
#include "segment_builder.h"

namespace zeb {
namespace {

using test::SegmentBuilder;
using test::SegmentRecords;

struct HeaderCase {
    uint16_t unit;
    int dc;
    int mode;
    int classNo;
};

// Each block of macroblock 2 gets its own header unit, so a block area at the
// wrong offset reads another block's header.
TEST(BlockHeaders, ReadDcModeAndClassFromEachBlocksArea) {
    const HeaderCase cases[6] = {
        {0x8006, -256, 0, 0},  // minimum DC, then the end of block
        {0x7FFF, 255, 1, 3},   //
        {0x0000, 0, 0, 0},     //
        {0xFF90, -1, 0, 1},    //
        {0x0160, 2, 1, 2},     //
        {0x80EF, -255, 1, 2},  //
    };
    SegmentBuilder segment;
    for (int b = 0; b < 6; ++b) {
        segment.setFirstUnit(2, b, cases[b].unit);
    }
    segment.difBlock(2)[3] = 0xF7;  // STA 0xF, QNO 7
    segment.difBlock(4)[3] = 0x0C;
    SegmentRecords records;
    records.setUp(segment);

    const int areaBytes[6] = {4, 18, 32, 46, 60, 70};
    for (int b = 0; b < 6; ++b) {
        SCOPED_TRACE(b);
        const BlockBitState& state = records.state(2, b);
        EXPECT_EQ(state.area, segment.difBlock(2) + areaBytes[b]);
        EXPECT_EQ(state.areaWords, b < 4 ? 7 : 5);
        EXPECT_EQ(state.bitPos, 12);  // the AC code starts after the 12 header bits
        EXPECT_EQ(state.hasBits, 1);
        EXPECT_EQ(state.unfinished, 1);
        EXPECT_EQ(state.pairCount, 0);
        EXPECT_EQ(state.partialCount, 0);
        const CoefficientBlock& block = records.coefficients[2].blocks[b];
        EXPECT_EQ(block.coef[0], cases[b].dc);
        EXPECT_EQ(block.dctMode, cases[b].mode);
        EXPECT_EQ(block.classNo, cases[b].classNo);
    }
    EXPECT_EQ(records.coefficients[2].qno, 7);
    EXPECT_EQ(records.coefficients[4].qno, 12);
    EXPECT_EQ(records.coefficients[0].qno, 0);
}

struct StepCase {
    int qno;
    int classNo;
    int index;
    int value;
    int expected;  // after dequantisation and class weighting
};

TEST(Dequantise, ScalesEachAreaByItsStepAndClassThreeTwice) {
    const StepCase cases[] = {
        // QNO 15 in class 0: 15 + 6 is capped at row 15, where every shift is 0.
        {15, 0, 1, 7, 7},
        {15, 0, 63, -7, -7},
        // QNO 9 in class 0 and QNO 12 in class 1 already reach row 15.
        {9, 0, 43, 5, 5},
        {12, 1, 43, 5, 5},
        // QNO 0 in class 2: steps 8, 8, 16, 16.
        {0, 2, 1, 1, 8},
        {0, 2, 20, 1, 8},
        {0, 2, 21, 1, 16},
        {0, 2, 63, -1, -16},
        // QNO 0 in class 3: row 1, steps 8, 8, 16, 16, then doubled.
        {0, 3, 5, 1, 16},
        {0, 3, 6, 1, 16},
        {0, 3, 42, 1, 32},
        {0, 3, 43, -255, -8160},
        // Row 4, area 1: shift 2.
        {4, 2, 6, -3, -12},
        // Area boundaries where the shifts differ: row 2 is 2, 3, 3, 4 and
        // row 4 is 2, 2, 3, 3.
        {2, 2, 5, 1, 4},
        {2, 2, 6, 1, 8},
        {2, 2, 42, 1, 8},
        {2, 2, 43, 1, 16},
        {4, 2, 20, 1, 4},
        {4, 2, 21, 1, 8},
        // Class 1 adds 3 to the QNO: row 9 is 1, 1, 2, 2.
        {6, 1, 30, 3, 12},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "qno " << c.qno << " class " << c.classNo << " index " << c.index);
        MacroblockCoefficients segment[5] = {};
        segment[3].qno = c.qno;
        CoefficientBlock& block = segment[3].blocks[4];
        block.classNo = c.classNo;
        block.coef[0] = -256;
        block.coef[c.index] = c.value;
        dequantiseSegment(6, segment);
        applyClassWeights(6, segment);
        EXPECT_EQ(block.coef[c.index], c.expected);
        EXPECT_EQ(block.coef[0], -256);  // the DC coefficient passes unchanged
        for (int i = 1; i < 64; ++i) {
            if (i != c.index) {
                ASSERT_EQ(block.coef[i], 0) << i;
            }
        }
    }
}

TEST(Dequantise, BlockMayWriteToASeparateOutput) {
    int32_t input[64];
    int32_t output[64];
    for (int i = 0; i < 64; ++i) {
        input[i] = i % 2 == 0 ? i : -i;
    }
    dequantiseBlock(0, 2, input, output);
    EXPECT_EQ(output[0], 0);
    EXPECT_EQ(output[5], -5 * 8);
    EXPECT_EQ(output[21], -21 * 16);
    EXPECT_EQ(output[62], 62 * 16);
    EXPECT_EQ(input[5], -5);  // the input is left alone
}

}  // namespace
}  // namespace zeb
