// The one meaning of a damaged DIF block, and how a frame's damaged blocks
// are told apart: a clogged head's repeating pattern, a drop-out's stretch.
#include "format/dif_damage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/frame_check.h"
#include "support/deck_damage.h"
#include "support/test_support.h"

namespace zeb {
namespace {

TEST(BlockState, EveryStaValueHasOneClass) {
    // Indexed by the STA value: 0 is fine, 2 and 10 were taken from the previous frame, 4 and 12
    // from the next, 15 was not concealed, and the other values fall into one common class.
    const BlockState want[16] = {
        BlockState::Fine,           BlockState::ConcealedOther, BlockState::FromPrevious,
        BlockState::ConcealedOther, BlockState::FromNext,       BlockState::ConcealedOther,
        BlockState::ConcealedOther, BlockState::ConcealedOther, BlockState::ConcealedOther,
        BlockState::ConcealedOther, BlockState::FromPrevious,   BlockState::ConcealedOther,
        BlockState::FromNext,       BlockState::ConcealedOther, BlockState::ConcealedOther,
        BlockState::Unconcealed};
    for (uint32_t sta = 0; sta < 16; ++sta) {
        EXPECT_EQ(blockStateOfSta(sta), want[sta]) << "STA " << sta;
    }
    // A block is in its place only when its ID names that place.
    uint8_t block[80] = {0x90, 0x30, 17, 0xA5};  // video, sequence 3, block 17, STA 0xA
    EXPECT_EQ(videoBlockState(block, 3, 17), BlockState::FromPrevious);
    // A wrong block or sequence number outweighs the STA: the same bytes that were FromPrevious in
    // their own place are Lost in any other.
    EXPECT_EQ(videoBlockState(block, 3, 18), BlockState::Lost);
    EXPECT_EQ(videoBlockState(block, 2, 17), BlockState::Lost);
    EXPECT_EQ(videoBlockState(nullptr, 3, 17), BlockState::Lost);
    // STA is the upper half of byte 3, so 0x05 means STA 0; the 5 in the lower half must not make
    // the block look damaged.
    block[3] = 0x05;
    EXPECT_EQ(videoBlockState(block, 3, 17), BlockState::Fine);
}

// The damage grid of a frame of `sequences`: one byte per video block.
std::vector<uint8_t> grid(int32_t sequences, bool (*damaged)(int32_t q, int32_t v)) {
    // 135 video blocks per sequence, stored one sequence after another, so block v of sequence q
    // is at q * 135 + v.
    std::vector<uint8_t> out(static_cast<size_t>(sequences) * 135);
    for (int32_t q = 0; q < sequences; ++q) {
        for (int32_t v = 0; v < 135; ++v) {
            out[q * 135 + v] = damaged(q, v) ? 1 : 0;
        }
    }
    return out;
}

TEST(DamagePattern, TellsAClogFromADropOut) {
    struct Case {
        const char* name;
        int32_t sequences;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing.
        bool (*damaged)(int32_t q, int32_t v);
        DamagePattern want;
    };
    // A clog shows as damage bound to one parity or as a rhythm repeated in every sequence, a
    // drop-out as one unbroken run. The stretch from 600 to 899 starts at block 60 of sequence 4
    // and ends at block 89 of sequence 6, so it touches both parities without being a clog. Two
    // separate places fit neither picture and count as scattered.
    const Case cases[] = {
        {"nothing", 12, [](int32_t, int32_t) { return false; }, DamagePattern::None},
        {"everything", 10, [](int32_t, int32_t) { return true; }, DamagePattern::WholeFrame},
        {"odd sequences whole", 12, [](int32_t q, int32_t) { return q % 2 == 1; },
         DamagePattern::HeadClogOneParity},
        {"even sequences, some blocks", 10,
         [](int32_t q, int32_t v) { return q % 2 == 0 && v % 4 != 1; },
         DamagePattern::HeadClogOneParity},
        {"three of five everywhere", 12,
         [](int32_t, int32_t v) { return v % 5 == 0 || v % 5 == 2 || v % 5 == 3; },
         DamagePattern::HeadClogSamePositions},
        {"one rhythm for each parity", 12, [](int32_t q, int32_t v) { return (v + q % 2) % 5 < 3; },
         DamagePattern::HeadClogSamePositions},
        // A few blocks of the clogged head read after all.
        {"a clog with gaps", 12,
         [](int32_t q, int32_t v) { return q % 2 == 1 && !(q == 3 && v < 10); },
         DamagePattern::HeadClogOneParity},
        {"a stretch", 12,
         [](int32_t q, int32_t v) { return q * 135 + v >= 600 && q * 135 + v < 900; },
         DamagePattern::DropOut},
        // Three whole sequences are one parity's minority: a drop-out.
        {"three sequences", 12, [](int32_t q, int32_t) { return q >= 4 && q < 7; },
         DamagePattern::DropOut},
        {"one block", 12, [](int32_t q, int32_t v) { return q == 5 && v == 77; },
         DamagePattern::DropOut},
        {"two places", 12,
         [](int32_t q, int32_t v) { return (q == 1 && v == 3) || (q == 9 && v == 100); },
         DamagePattern::Scattered},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> g = grid(c.sequences, c.damaged);
        EXPECT_EQ(classifyDamage(g.data(), c.sequences), c.want) << c.name;
    }
}

// A frame damaged as a deck does is counted by STA class and parity.
TEST(FrameCheck, CountsDeckDamageByClassAndParity) {
    const test::Bytes stream = test::readBytes(test::fixturePath("noisy625.dv"));
    // Two whole 625-line frames are needed: 12 sequences x 150 blocks x 80 bytes = 144000 bytes
    // each.
    ASSERT_GE(stream.size(), 2u * 144000);
    const test::Bytes f0(stream.begin(), stream.begin() + 144000);
    const test::Bytes f1(stream.begin() + 144000, stream.begin() + 288000);
    struct Case {
        test::DeckDamage damage;
        DamagePattern pattern;
        int32_t previous, unconcealed, even, odd;
    };
    // The parity counts must add up to the class counts. Three blocks of every five make 81 of a
    // sequence's 135, hence 12 * 81 in all and 6 * 81 per parity. For the stretch, 300 concealed
    // and 20 unconcealed blocks equal 185 in even sequences plus 135 in odd ones.
    const Case cases[] = {
        {test::DeckDamage::OddSequences, DamagePattern::HeadClogOneParity, 6 * 90, 0, 0, 6 * 90},
        {test::DeckDamage::SamePositions, DamagePattern::HeadClogSamePositions, 12 * 81, 0, 6 * 81,
         6 * 81},
        {test::DeckDamage::Stretch, DamagePattern::DropOut, 300, 20, 105 + 80, 135},
    };
    for (const Case& c : cases) {
        // The second frame is the one damaged; the first is passed along as the frame before it.
        const test::Bytes damaged = test::damageAsDeck(f1, f0, c.damage);
        auto damage = std::make_unique<FrameDamage>();
        checkRawFrame(damaged.data(), damaged.size(), 12, damage.get());
        SCOPED_TRACE(damagePatternName(c.pattern));
        EXPECT_EQ(damage->pattern, c.pattern);
        // The damaged blocks keep valid IDs and show their state only in STA, so none of them may
        // be counted as lost.
        EXPECT_EQ(damage->blocksLost, 0);
        EXPECT_EQ(damage->staCounts[static_cast<int>(BlockState::FromPrevious)], c.previous);
        EXPECT_EQ(damage->staCounts[static_cast<int>(BlockState::Unconcealed)], c.unconcealed);
        EXPECT_EQ(damage->errorBlocks, c.previous + c.unconcealed);
        EXPECT_EQ(damage->damagedEven, c.even);
        EXPECT_EQ(damage->damagedOdd, c.odd);
        EXPECT_TRUE(damage->damaged());
    }
    auto clean = std::make_unique<FrameDamage>();
    // The same frame undamaged must give no finding, which shows that the counts above come from
    // the added damage and not from the fixture.
    checkRawFrame(f1.data(), f1.size(), 12, clean.get());
    EXPECT_FALSE(clean->damaged());
    EXPECT_EQ(clean->pattern, DamagePattern::None);
    // Cut short after 8 sequences: the blocks of the other 4 are lost.
    checkRawFrame(f1.data(), 8 * 12000, 12, clean.get());
    // Sequences 8 to 11 are absent, so 4 * 135 = 540 video blocks are lost. The total of 4 * 149
    // is one block per sequence less than the 150 that a sequence has room for.
    EXPECT_EQ(clean->videoBlocksLost, 4 * 135);
    EXPECT_EQ(clean->blocksLost, 4 * 149);
    // The absent sequences form one run to the end of the frame and cover both parities equally,
    // so this is a drop-out and not a clog.
    EXPECT_EQ(clean->pattern, DamagePattern::DropOut);
}

}  // namespace
}  // namespace zeb
