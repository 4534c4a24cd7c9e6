// The three passes of AC decoding on hand-built segments: codewords at the
// end of a block's area, spilled codewords completed from one or more
// donors, the order in which passes 2 and 3 hand out spare bits, the
// macroblocks shut out of pass 3, and the limits of a block's pair list.
//
// Unless a test says otherwise every block is "full": its codewords fill its
// area exactly and end with an end of block, so it neither gives nor takes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/pair_list.h"
#include "bitstream/vlc.h"
#include "reference/ac_passes.h"
#include "reference/staged_bitstream.h"
#include "segment_builder.h"

namespace zeb {
namespace {

using test::amp16;
using test::eob;
using test::one;
using test::Region;
using test::repeat;
using test::SegmentBuilder;
using test::SegmentRecords;
using test::two;
using Pairs = std::vector<std::pair<int, int>>;

Pairs ampPairs(int amp, int count) {
    return Pairs(static_cast<size_t>(count), {0, amp});
}

Pairs operator+(Pairs a, const Pairs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Luminance own area: six (0, 9) pairs and the first 4 bits of `spilled`,
// which is cut at bit 111. Returns the 12 bits that must follow elsewhere.
std::string cutLuminance(SegmentBuilder& segment, int k, int b, const std::string& spilled) {
    segment.writeBlock(k, b, repeat(amp16(9), 6) + spilled.substr(0, 4));
    return spilled.substr(4);
}

// A block whose own code ends with an end of block at `spareFrom`, so only
// the bits from there to the end of its area are spare.
void blockWithSpareTail(SegmentBuilder& segment, int k, int b) {
    // Luminance: 12 + 80 + 12 + 4 = 108; colour difference: 12 + 48 + 12 + 4 = 76.
    segment.writeBlock(k, b, repeat(amp16(5), b < 4 ? 5 : 3) + repeat(one(), 4) + eob());
}

struct OwnAreaCase {
    const char* name;
    int block;
    std::string code;
    int pairs;
    bool unfinished;
    int bitPos;
    int hasBits;
    int partialCount;
    uint16_t partialBits;
};

TEST(OwnArea, CodewordsAtTheEndOfTheArea) {
    const OwnAreaCase cases[] = {
        {"luminance end of block on bit 111", 0, repeat(amp16(9), 6) + eob(), 6, false, 112, 0, 0,
         0},
        {"colour pair ending on bit 79", 4, repeat(amp16(9), 4) + two(), 5, true, 80, 0, 0, 0},
        {"luminance cut 4 bits into a codeword", 1, repeat(amp16(9), 6) + "1111", 6, true, 112, 0,
         4, 0b1111},
        {"colour cut 1 bit into a codeword", 5, repeat(amp16(9), 4) + one() + "1", 5, true, 80, 0,
         1, 0b1},
        {"end of block at once: 64 spare bits", 4, eob(), 0, false, 16, 1, 0, 0},
        {"end of block at once: 96 spare bits", 2, eob(), 0, false, 16, 1, 0, 0},
    };
    for (const OwnAreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentBuilder segment;
        segment.fullSegment();
        segment.writeBlock(0, c.block, c.code);
        SegmentRecords records;
        records.setUp(segment);
        uint8_t pass3Allowed[5] = {1, 1, 1, 1, 1};
        decodeOwnArea(records.states, 0, c.block, test::kAreaWords[c.block], pass3Allowed);
        const BlockBitState& state = records.state(0, c.block);
        EXPECT_EQ(state.pairCount, c.pairs);
        EXPECT_EQ(state.unfinished != 0, c.unfinished);
        EXPECT_EQ(state.bitPos, c.bitPos);
        EXPECT_EQ(state.hasBits, c.hasBits);
        EXPECT_EQ(state.partialCount, c.partialCount);
        EXPECT_EQ(state.partialBits, c.partialBits);
    }
}

struct DonorState {
    int k;
    int b;
    int bitPos;
    int hasBits;
};

struct SpillCase {
    const char* name;
    // Places the receiver's remaining bits in the donors' spare bits.
    std::function<void(SegmentBuilder&, const std::string&)> donors;
    std::vector<DonorState> after;
};

TEST(SpilledCodeword, IsCompletedFromOneDonorOrSeveralInTurn) {
    const SpillCase cases[] = {
        {"one donor",
         [](SegmentBuilder& segment, const std::string& rest) {
             segment.emptyBlock(0, 1);
             segment.writeChain({{0, 1, 16, 112}}, rest);
         },
         {{0, 1, 16 + 12 + 3 + 4, 1}}},
        {"4 bits from one donor, the rest from the next",
         [](SegmentBuilder& segment, const std::string& rest) {
             blockWithSpareTail(segment, 0, 1);
             segment.emptyBlock(0, 2);
             segment.writeChain({{0, 1, 108, 112}, {0, 2, 16, 112}}, rest);
         },
         {{0, 1, 112, 0}, {0, 2, 16 + 8 + 3 + 4, 1}}},
    };
    for (const SpillCase& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentBuilder segment;
        segment.fullSegment();
        const std::string rest = cutLuminance(segment, 0, 0, amp16(77, true));
        c.donors(segment, rest + one(true) + eob());
        SegmentRecords records;
        records.decode(segment);
        EXPECT_EQ(records.pairs(0, 0), (ampPairs(9, 6) + Pairs{{0, -77}, {0, -1}}));
        EXPECT_EQ(records.state(0, 0).unfinished, 0);
        for (const DonorState& d : c.after) {
            EXPECT_EQ(records.state(d.k, d.b).bitPos, d.bitPos) << "donor " << d.k << d.b;
            EXPECT_EQ(records.state(d.k, d.b).hasBits, d.hasBits) << "donor " << d.k << d.b;
        }
        EXPECT_EQ(records.coefficients[0].blocks[0].coef[7], -77);
        EXPECT_EQ(records.coefficients[0].blocks[0].coef[8], -1);
    }
}

// Macroblock 0 has two unfinished blocks and only 4 spare bits: block 0
// takes them and is still unfinished, so block 1 waits for pass 3, where
// both are served from macroblock 1 in block order.
TEST(PassTwo, StopsAtTheFirstReceiverTheMacroblockCannotFinish) {
    SegmentBuilder segment;
    segment.fullSegment();
    const std::string rest = cutLuminance(segment, 0, 0, amp16(40));
    segment.writeBlock(0, 1, repeat(amp16(8), 6) + two());  // unfinished, no partial bits
    blockWithSpareTail(segment, 0, 2);
    segment.writeChain({{0, 2, 108, 112}}, rest.substr(0, 4));
    segment.emptyBlock(1, 0);
    segment.writeChain({{1, 0, 16, 112}}, rest.substr(4) + eob() + one(true) + eob());

    SegmentRecords records;
    records.setUp(segment);
    uint8_t pass3Allowed[5] = {1, 1, 1, 1, 1};
    for (int k = 0; k < 5; ++k) {
        for (int b = 0; b < 6; ++b) {
            decodeOwnArea(records.states, k, b, test::kAreaWords[b], pass3Allowed);
        }
    }
    spillWithinMacroblock(records.states, pass3Allowed);
    EXPECT_EQ(records.state(0, 0).unfinished, 1);
    EXPECT_EQ(records.state(0, 0).partialCount, 8);
    EXPECT_EQ(records.state(0, 2).hasBits, 0);
    EXPECT_EQ(records.state(0, 1).unfinished, 1);
    EXPECT_EQ(records.state(1, 0).bitPos, 16);  // macroblock 1 gave nothing yet

    spillWithinSegment(records.states, pass3Allowed);
    EXPECT_EQ(records.pairs(0, 0), (ampPairs(9, 6) + Pairs{{0, 40}}));
    EXPECT_EQ(records.state(0, 0).unfinished, 0);
    EXPECT_EQ(records.pairs(0, 1), (ampPairs(8, 6) + Pairs{{0, 2}, {0, -1}}));
    EXPECT_EQ(records.state(0, 1).unfinished, 0);
    EXPECT_EQ(records.state(1, 0).bitPos, 16 + 8 + 4 + 3 + 4);
}

// The segment's spare bits form one stream in macroblock order: a receiver
// of macroblock 3 reads macroblock 0's last 4 spare bits before macroblock 4's.
TEST(PassThree, TakesMacroblockZerosSpareBitsBeforeMacroblockFours) {
    SegmentBuilder segment;
    segment.fullSegment();
    const std::string rest = cutLuminance(segment, 3, 0, amp16(99));
    blockWithSpareTail(segment, 0, 5);
    segment.emptyBlock(4, 0);
    segment.writeChain({{0, 5, 76, 80}, {4, 0, 16, 112}}, rest + eob());

    SegmentRecords records;
    records.decode(segment);
    EXPECT_EQ(records.pairs(3, 0), (ampPairs(9, 6) + Pairs{{0, 99}}));
    EXPECT_EQ(records.state(3, 0).unfinished, 0);
    EXPECT_EQ(records.state(0, 5).hasBits, 0);
    EXPECT_EQ(records.state(4, 0).bitPos, 16 + 8 + 4);
}

// Macroblock 1's block 0 uses up its macroblock's spare bits in pass 2 and is
// still unfinished; macroblock 0 has spare bits left for pass 3. A block
// header 0x8006 in macroblock 1 keeps it from them; 0x0006 (DC 0) does not.
TEST(PassThree, SkipsAMacroblockHoldingAMinimumDcEndOfBlockHeader) {
    struct Case {
        uint16_t header;
        bool served;
    };
    for (const Case c : {Case{0x8006, false}, Case{0x0006, true}}) {
        SCOPED_TRACE(c.header);
        SegmentBuilder segment;
        segment.fullSegment();
        segment.writeBlock(1, 0, repeat(amp16(9), 6) + two());
        segment.setFirstUnit(1, 5, c.header);
        segment.writeChain({{1, 5, 16, 80}}, repeat(amp16(4), 4));
        segment.emptyBlock(0, 0);
        segment.writeChain({{0, 0, 16, 112}}, one() + eob());

        SegmentRecords records;
        records.decode(segment);
        const Pairs own = ampPairs(9, 6) + Pairs{{0, 2}} + ampPairs(4, 4);
        if (c.served) {
            EXPECT_EQ(records.pairs(1, 0), (own + Pairs{{0, 1}}));
            EXPECT_EQ(records.state(1, 0).unfinished, 0);
            EXPECT_EQ(records.state(0, 0).bitPos, 16 + 3 + 4);
        } else {
            EXPECT_EQ(records.pairs(1, 0), own);
            EXPECT_EQ(records.state(1, 0).unfinished, 1);
            EXPECT_EQ(records.state(0, 0).bitPos, 16);
            EXPECT_EQ(records.state(0, 0).hasBits, 1);
        }
        EXPECT_EQ(records.coefficients[1].blocks[5].coef[0], c.served ? 0 : -256);
    }
}

TEST(PassThree, AMacroblockShutOutStillGivesItsSpareBits) {
    SegmentBuilder segment;
    segment.fullSegment();
    const std::string rest = cutLuminance(segment, 2, 0, amp16(31, true));
    segment.setFirstUnit(0, 5, 0x8006);
    segment.writeChain({{0, 5, 16, 80}}, rest + eob());

    SegmentRecords records;
    records.decode(segment);
    EXPECT_EQ(records.pairs(2, 0), (ampPairs(9, 6) + Pairs{{0, -31}}));
    EXPECT_EQ(records.state(2, 0).unfinished, 0);
    EXPECT_EQ(records.state(0, 5).bitPos, 16 + 12 + 4);
}

// Macroblock 0's block 0 codes `pairs` (0, +-1) pairs across its own area and
// the spare bits of its macroblock's five other blocks, with an end of block
// after 63. A 64th pair ends the block and shuts macroblocks 0..4 out of
// pass 3, so macroblock 2's cut block 0 gets nothing.
TEST(PairList, HoldsSixtyThreePairsAndEndsAtASixtyFourth) {
    for (const int pairs : {63, 64}) {
        SCOPED_TRACE(pairs);
        SegmentBuilder segment;
        segment.fullSegment();
        for (int b = 1; b < 6; ++b) {
            segment.emptyBlock(0, b);
        }
        const std::string rest = cutLuminance(segment, 2, 0, amp16(50));
        std::string stream;
        for (int i = 0; i < pairs; ++i) {
            stream += one(i % 2 == 1);
        }
        if (pairs == 63) {
            stream += eob();
        }
        segment.writeChain({{0, 0, 12, 112},
                            {0, 1, 16, 112},
                            {0, 2, 16, 112},
                            {0, 3, 16, 112},
                            {0, 4, 16, 80},
                            {0, 5, 16, 80}},
                           stream + rest + eob());

        SegmentRecords records;
        records.decode(segment);
        const BlockBitState& full = records.state(0, 0);
        EXPECT_EQ(full.unfinished, 0);
        EXPECT_EQ(full.pairCount, pairs);
        if (pairs == 64) {
            EXPECT_EQ(full.runs[63], 0);
            EXPECT_EQ(full.amps[63], 0);
        }
        const int32_t* coef = records.coefficients[0].blocks[0].coef;
        for (int i = 1; i < 64; ++i) {
            ASSERT_EQ(coef[i], i % 2 == 1 ? 1 : -1) << "coefficient " << i;
        }
        const BlockBitState& cut = records.state(2, 0);
        EXPECT_EQ(cut.unfinished, pairs == 63 ? 0 : 1);
        EXPECT_EQ(records.pairs(2, 0), (ampPairs(9, 6) + (pairs == 63 ? Pairs{{0, 50}} : Pairs{})));
    }
}

// storeSymbol at the ends of the pair list, on one record: what the block
// keeps, whether it ends, and which macroblocks lose pass 3.
TEST(PairList, StoresAtItsLimitsByOneRule) {
    struct Case {
        const char* name;
        int count;
        bool eob;
        int macroblock;
        int countAfter;
        bool unfinished;
        int storedAt;  // the pair's place in the list, or -1
        std::vector<int> pass3After;
    };
    const Case cases[] = {
        {"a 63rd pair", 62, false, 2, 63, true, 62, {1, 1, 1, 1, 1}},
        {"end of block after 62 pairs", 62, true, 2, 62, false, -1, {1, 1, 1, 1, 1}},
        {"end of block after 63 pairs", 63, true, 2, 63, false, -1, {1, 1, 1, 1, 1}},
        {"a 64th pair is dropped", 63, false, 2, 64, false, -1, {1, 1, 0, 0, 0}},
        {"a full list ends even at an end of block", 64, true, 3, 64, false, -1, {1, 1, 1, 0, 0}},
        {"a count past the list", 70, false, 0, 70, false, -1, {0, 0, 0, 0, 0}},
        {"a macroblock below 0 shuts out all", 63, false, -4, 64, false, -1, {0, 0, 0, 0, 0}},
        {"a count below 0 is an empty list", -3, false, 1, 1, true, 0, {1, 1, 1, 1, 1}},
    };
    const VlcSymbol pair{5, -7, 8, 0};
    const VlcSymbol endOfBlock{0, 0, 4, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockBitState block{};
        for (int i = 0; i < kMaxPairs; ++i) {
            block.runs[i] = 99;
            block.amps[i] = 99;
        }
        block.pairCount = static_cast<int8_t>(c.count);
        block.unfinished = 1;
        block.partialBits = 0x1234;
        block.partialCount = 0x5678;
        uint8_t pass3Allowed[5] = {1, 1, 1, 1, 1};
        storeSymbol(c.eob ? endOfBlock : pair, c.macroblock, block, pass3Allowed);
        EXPECT_EQ(block.pairCount, c.countAfter);
        EXPECT_EQ(block.unfinished != 0, c.unfinished);
        EXPECT_EQ(std::vector<int>(pass3Allowed, pass3Allowed + 5), c.pass3After);
        // A list that ends full has (0, 0) for its last pair.
        const bool full = c.countAfter >= kMaxPairs;
        for (int i = 0; i < kMaxPairs; ++i) {
            const bool stored = i == c.storedAt;
            const bool cleared = full && i == kMaxPairs - 1;
            EXPECT_EQ(block.runs[i], stored ? 5 : cleared ? 0 : 99) << "pair " << i;
            EXPECT_EQ(block.amps[i], stored ? -7 : cleared ? 0 : 99) << "pair " << i;
        }
        // Nothing is written outside the list.
        EXPECT_EQ(block.partialBits, 0x1234);
        EXPECT_EQ(block.partialCount, 0x5678);
    }
}

struct ExpandCase {
    const char* name;
    Pairs pairs;
    // Expected non-zero AC coefficients (index, value); all others are 0.
    std::vector<std::pair<int, int>> nonZero;
};

TEST(ExpandPairs, WritesEveryAcCoefficient) {
    Pairs ones;
    std::vector<std::pair<int, int>> onesAt;
    for (int i = 0; i < 63; ++i) {
        ones.push_back({0, i + 1});
        onesAt.push_back({i + 1, i + 1});
    }
    const ExpandCase cases[] = {
        {"no pairs", {}, {}},
        {"runs of zeros before each value", {{2, -3}, {0, 7}, {4, 1}}, {{3, -3}, {4, 7}, {9, 1}}},
        {"a run-only pair is r + 1 zeros", {{0, 0}, {5, 0}, {0, 4}}, {{8, 4}}},
        {"a pair past coefficient 63 and all after it are dropped",
         {{0, 5}, {62, 0}, {0, 9}},
         {{1, 5}}},
        {"a run ending exactly on coefficient 63", {{61, 0}, {0, -2}}, {{63, -2}}},
        {"a value on coefficient 63, then one more", {{62, 4}, {0, 9}}, {{63, 4}}},
        {"63 values", ones, onesAt},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockBitState states[30] = {};
        MacroblockCoefficients segment[5];
        for (MacroblockCoefficients& m : segment) {
            for (CoefficientBlock& block : m.blocks) {
                block.classNo = 77;
                block.dctMode = 77;
                for (int32_t& v : block.coef) {
                    v = 99;  // stale values from an earlier segment
                }
            }
        }
        BlockBitState& state = states[6 * 2 + 3];
        for (const auto& [run, amp] : c.pairs) {
            state.runs[state.pairCount] = static_cast<int16_t>(run);
            state.amps[state.pairCount] = static_cast<int16_t>(amp);
            ++state.pairCount;
        }
        expandPairs(states, 6, segment);
        std::vector<int> expected(64, 0);
        for (const auto& [index, value] : c.nonZero) {
            expected[index] = value;
        }
        const int32_t* coef = segment[2].blocks[3].coef;
        EXPECT_EQ(coef[0], 99);  // the DC coefficient is the header's
        for (int i = 1; i < 64; ++i) {
            EXPECT_EQ(coef[i], expected[i]) << "coefficient " << i;
        }
        // Nothing is written past coefficient 63, into the next block.
        EXPECT_EQ(segment[2].blocks[4].classNo, 77);
        EXPECT_EQ(segment[2].blocks[4].dctMode, 77);
        EXPECT_EQ(segment[0].blocks[0].coef[63], 0);  // a block without pairs
    }
}

}  // namespace
}  // namespace zeb
