// The fixed places of the DIF blocks of a sequence, which the frame check,
// the pack reader and the stream reader all go by.
#include "format/dif_layout.h"

#include <gtest/gtest.h>

namespace zeb {
namespace {

TEST(DifLayout, EveryPlaceHoldsTheBlockThatNamesIt) {
    int32_t counts[5] = {};
    for (int32_t index = 0; index < kDifBlocksPerSequence; ++index) {
        SCOPED_TRACE(index);
        const DifBlockKind kind = difBlockAt(index);
        ASSERT_LE(kind.section, SectionVideo);
        // Blocks of a section are numbered in the order of their places.
        EXPECT_EQ(kind.number, counts[kind.section]++);
        EXPECT_EQ(difPlaceOfBlock(kind.section, kind.number), index);
    }
    EXPECT_EQ(counts[SectionHeader], 1);
    EXPECT_EQ(counts[SectionSubcode], 2);
    EXPECT_EQ(counts[SectionVaux], 3);
    EXPECT_EQ(counts[SectionAudio], 9);
    EXPECT_EQ(counts[SectionVideo], kMacroblocksPerSequence);
}

TEST(DifLayout, PlacesOfBlocks) {
    struct Case {
        int32_t section;
        int32_t number;
        int32_t place;  // -1: no such block
    };
    const Case cases[] = {
        {SectionHeader, 0, 0},    {SectionHeader, 1, -1},
        {SectionSubcode, 1, 2},   {SectionSubcode, 2, -1},
        {SectionVaux, 0, 3},      {SectionVaux, 3, -1},
        {SectionAudio, 0, 6},     {SectionAudio, 8, 134},
        {SectionAudio, 9, -1},    {SectionVideo, 0, 7},
        {SectionVideo, 14, 21},   {SectionVideo, 15, 23},
        {SectionVideo, 134, 149}, {SectionVideo, 135, -1},
        {SectionVideo, -1, -1},   {5, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(difPlaceOfBlock(c.section, c.number), c.place) << c.section << " " << c.number;
    }
    const uint8_t id[3] = {0x9F, 0x57, 0x0F};  // video block 15 of sequence 5
    EXPECT_TRUE(difIdNames(id, {SectionVideo, 15}, 5));
    EXPECT_FALSE(difIdNames(id, {SectionVideo, 15}, 4));
    EXPECT_FALSE(difIdNames(id, {SectionVideo, 14}, 5));
    EXPECT_FALSE(difIdNames(id, {SectionAudio, 15}, 5));
}

}  // namespace
}  // namespace zeb
