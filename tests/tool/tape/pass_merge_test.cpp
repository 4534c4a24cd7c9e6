#include "tape/pass_merge.h"

#include <gtest/gtest.h>

#include <cstring>

#include "format/dif_layout.h"
#include "tool/tape_passes.h"
#include "tool/tool_support.h"

namespace zeb::test {
namespace {

using dvstill::FrameMatch;
using dvstill::MergedFrame;
using dvstill::PassMerger;
using dvstill::PassRead;
using dvstill::PassRole;

struct Merged {
    std::vector<MergedFrame> frames;
    dvstill::MergeTotals totals;
};

Merged mergeAll(const std::vector<Bytes>& streams, int32_t window = dvstill::kMergeWindow) {
    std::vector<PassRead> reads;
    for (const Bytes& stream : streams) {
        reads.push_back(dvstill::memoryPass(stream.data(), stream.size()));
    }
    PassMerger merger(std::move(reads), window);
    Merged merged;
    MergedFrame frame;
    while (merger.next(&frame)) {
        merged.frames.push_back(frame);
    }
    merged.totals = merger.totals();
    return merged;
}

Bytes joined(const std::vector<Bytes>& frames, size_t first, size_t end) {
    Bytes out;
    for (size_t f = first; f < end; ++f) {
        out.insert(out.end(), frames[f].begin(), frames[f].end());
    }
    return out;
}

const uint8_t* blockOf(const Bytes& frame, int32_t v) {
    const int32_t q = v / kMacroblocksPerSequence;
    const int32_t place = difVideoPlace(v % kMacroblocksPerSequence);
    return frame.data() + (static_cast<size_t>(q) * kDifBlocksPerSequence + place) * kDifBlockBytes;
}

class ThreePasses : public ::testing::TestWithParam<const char*> {};

// The passes of the plan give back the tape byte for byte wherever one of
// them holds a block as recorded; the report names exactly the blocks none
// holds, and those carry a deck's mark in the merged frame.
TEST_P(ThreePasses, GiveBackTheTapeAndNameWhatNoneHolds) {
    const std::vector<Bytes> tape = rawFrames(readBytes(fixturePath(GetParam())));
    ASSERT_EQ(tape.size(), 7u);
    const int32_t sequences = tape.front().size() == kRawFrameBytes625 ? 12 : 10;
    std::vector<MadePass> passes;
    std::vector<Bytes> streams;
    uint32_t seed = 5;
    for (const PassPlan& plan : threePassPlans(sequences)) {
        passes.push_back(makePass(tape, plan, seed++));
        streams.push_back(passes.back().stream);
    }
    const auto none = heldByNone(passes, 7);
    const Merged merged = mergeAll(streams);
    ASSERT_EQ(merged.frames.size(), tape.size());
    for (size_t f = 0; f < tape.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const MergedFrame& frame = merged.frames[f];
        const Bytes& original = tape[f];
        ASSERT_EQ(frame.data.size(), original.size());
        const std::set<int32_t>& lost = none.at(static_cast<int32_t>(f));
        EXPECT_EQ(std::set<int32_t>(frame.stillDamaged.begin(), frame.stillDamaged.end()), lost);
        if (lost.empty()) {
            EXPECT_TRUE(frame.data == original);
        }
        for (int32_t v = 0; v < sequences * kMacroblocksPerSequence; ++v) {
            const uint8_t* got = blockOf(frame.data, v);
            if (lost.count(v) == 0) {
                ASSERT_EQ(std::memcmp(got, blockOf(original, v), kDifBlockBytes), 0) << v;
            } else {
                EXPECT_EQ(got[3] >> 4, 0xA) << v;
            }
        }
    }
    // What the captures did.
    EXPECT_EQ(merged.frames[0].roles[1], PassRole::NotStarted);
    EXPECT_EQ(merged.frames[6].roles[0], PassRole::Ended);
    EXPECT_EQ(merged.frames[5].roles[1], PassRole::Missing);
    EXPECT_EQ(merged.frames[3].repeatsDropped[1], 1);
    EXPECT_EQ(merged.totals.repeats, (std::vector<int64_t>{0, 1, 0}));
    EXPECT_EQ(merged.totals.missing, (std::vector<int64_t>{0, 1, 0}));
    EXPECT_EQ(merged.totals.framesInOnePass, 0);
    EXPECT_EQ(merged.frames[1].stillDamaged.size(), 10u);
    // Frame 1: the odd sequences of A's clogged head came from C.
    EXPECT_EQ(merged.frames[1].repaired, sequences / 2 * kMacroblocksPerSequence - 10);
}

INSTANTIATE_TEST_SUITE_P(BothSystems, ThreePasses, ::testing::Values("merge625.dv", "merge525.dv"));

// Passes that share no frame, or lie further apart than the window: every
// frame is kept, in the order of the tape, each from the one pass holding it.
TEST(PassMerge, KeepsFramesOnlySomePassesHold) {
    const std::vector<Bytes> tape = rawFrames(readBytes(fixturePath("merge625.dv")));
    const Bytes early = joined(tape, 0, 3);
    const Bytes late = joined(tape, 2, 7);
    for (int32_t window : {2, dvstill::kMergeWindow}) {
        SCOPED_TRACE(window);
        const Merged merged = mergeAll({late, early}, window);
        ASSERT_EQ(merged.frames.size(), 7u);
        for (size_t f = 0; f < 7; ++f) {
            EXPECT_TRUE(merged.frames[f].data == tape[f]) << f;
        }
        EXPECT_EQ(merged.totals.framesInOnePass, 6);
    }
}

// The same recorded frame is one frame whatever its timecode reads; other
// frames of one still shot are not, however alike their timecodes; where too
// few blocks can be compared, the timecode decides, counted as the line
// system counts it.
TEST(PassMerge, MatchesFramesByContentThenTimecode) {
    const std::vector<Bytes> tape625 = rawFrames(readBytes(fixturePath("merge625.dv")));
    const std::vector<Bytes> tape525 = rawFrames(readBytes(fixturePath("merge525.dv")));
    auto described = [](const Bytes& frame, bool flagAll) {
        Bytes bytes = frame;
        if (flagAll) {
            const int32_t sequences = bytes.size() == kRawFrameBytes625 ? 12 : 10;
            for (int32_t v : sequencesOfParity(sequences, 0)) {
                bytes[static_cast<size_t>(blockOf(bytes, v) - bytes.data()) + 3] |= 0xF0;
            }
            for (int32_t v : sequencesOfParity(sequences, 1)) {
                bytes[static_cast<size_t>(blockOf(bytes, v) - bytes.data()) + 3] |= 0xF0;
            }
        }
        AssembledFrame assembled;
        RawFrameAssembler assembler(memoryStreamRead(bytes.data(), bytes.size()));
        EXPECT_TRUE(assembler.next(&assembled));
        dvstill::PassFrame out;
        dvstill::describePassFrame(std::move(assembled), 0, &out);
        return out;
    };
    const std::vector<Bytes> misread = [&] {
        PassPlan plan;
        plan.end = 7;
        plan.misreadTimecode = {2};
        return rawFrames(makePass(tape625, plan, 1).stream);
    }();
    struct Case {
        const char* what;
        const Bytes& a;
        bool flagA;
        const Bytes& b;
        bool flagB;
        FrameMatch expected;
    } cases[] = {
        {"same frame", tape625[1], false, tape625[1], false, FrameMatch::Same},
        {"timecode misread", tape625[2], false, misread[2], false, FrameMatch::Same},
        {"next frame", tape625[1], false, tape625[2], false, FrameMatch::Different},
        {"other recording", tape625[0], true, tape625[4], true, FrameMatch::Different},
        {"nothing comparable, same timecode", tape625[3], true, tape625[3], true, FrameMatch::Same},
        {"nothing comparable, next timecode", tape625[3], true, tape625[2], true,
         FrameMatch::Different},
        {"other line system", tape625[1], false, tape525[1], false, FrameMatch::Different},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dvstill::matchFrames(described(c.a, c.flagA), described(c.b, c.flagB)),
                  c.expected)
            << c.what;
    }
    // 00:00:59;29 and 00:01:00;02 (drop-frame) are frames next to each other.
    const dvstill::PassFrame a = described(tape525[1], false);
    const dvstill::PassFrame b = described(tape525[2], false);
    EXPECT_EQ(b.timecodeCount - a.timecodeCount, 1);
}

}  // namespace
}  // namespace zeb::test

namespace zeb::test {
namespace {

// Copies read as recorded that differ: the bits, then the majority, then a
// whole frame's copy, then the fit to the frames around decide.
TEST(PassMerge, ChoosesAmongDifferingCopies) {
    const std::vector<Bytes> tape = rawFrames(readBytes(fixturePath("merge625.dv")));
    const int32_t v = videoNumber(4, 70);
    // Another picture's block in the copy: its DC far from the shot's.
    auto farDc = [](uint8_t* block) {
        block[4] ^= 0x40;
        block[18] ^= 0x40;
        block[32] ^= 0x40;
        block[46] ^= 0x40;
    };
    // Bits that are no DV block: the data bytes garbled.
    auto garbled = [](uint8_t* block) {
        std::mt19937 random(3);
        for (int32_t k = 4; k < kDifBlockBytes; ++k) {
            block[k] = static_cast<uint8_t>(random());
        }
    };
    enum Copy { Original, FarDc, Garbled };
    struct Case {
        const char* what;
        std::vector<Copy> copies;
        std::vector<bool> whole;  // else another block of the pass's frame is flagged
        Copy expected;
        int32_t MergedFrame::*counter;
    } cases[] = {
        {"two of three alike",
         {FarDc, Original, Original},
         {false, false, false},
         Original,
         &MergedFrame::byMajority},
        {"two of three alike, and wrong",
         {FarDc, FarDc, Original},
         {false, false, true},
         FarDc,
         &MergedFrame::byMajority},
        {"one whole frame", {FarDc, Original}, {true, false}, FarDc, &MergedFrame::byWholeFrame},
        {"the other whole", {FarDc, Original}, {false, true}, Original, &MergedFrame::byWholeFrame},
        {"garbled bits, whole frame",
         {Garbled, Original},
         {true, false},
         Original,
         &MergedFrame::byBits},
        {"no majority, none whole",
         {FarDc, Original},
         {false, false},
         Original,
         &MergedFrame::byFit},
        {"no majority, none whole, first",
         {Original, FarDc},
         {false, false},
         Original,
         &MergedFrame::byFit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> streams;
        for (size_t p = 0; p < c.copies.size(); ++p) {
            std::vector<Bytes> frames(tape.begin(), tape.begin() + 3);
            uint8_t* block = const_cast<uint8_t*>(blockOf(frames[1], v));
            if (c.copies[p] == FarDc) {
                farDc(block);
            } else if (c.copies[p] == Garbled) {
                garbled(block);
            }
            if (!c.whole[p]) {
                uint8_t* other = const_cast<uint8_t*>(blockOf(frames[1], videoNumber(0, 3 + p)));
                other[3] = static_cast<uint8_t>(other[3] | 0xA0);
            }
            streams.push_back(joined(frames, 0, 3));
        }
        const Merged merged = mergeAll(streams);
        ASSERT_EQ(merged.frames.size(), 3u);
        const MergedFrame& frame = merged.frames[1];
        Bytes expected = tape[1];
        if (c.expected == FarDc) {
            farDc(const_cast<uint8_t*>(blockOf(expected, v)));
        }
        EXPECT_EQ(std::memcmp(blockOf(frame.data, v), blockOf(expected, v), kDifBlockBytes), 0);
        EXPECT_EQ(frame.*c.counter, 1);
        EXPECT_TRUE(frame.stillDamaged.empty());
    }
}

}  // namespace
}  // namespace zeb::test

namespace zeb::test {
namespace {

// A frame that every pass lost shows as a jump of the timecode within a
// recording, counted as the line system counts frames; the drop-frame
// labels skipped at a minute and the restart of the timecode at a new
// recording are no frames lost.
TEST(PassMerge, CountsFramesNoPassHoldsByTheTimecode) {
    for (const char* fixture : {"merge625.dv", "merge525.dv"}) {
        const std::vector<Bytes> tape = rawFrames(readBytes(fixturePath(fixture)));
        for (int32_t lost : {-1, 2, 5}) {
            SCOPED_TRACE(std::string(fixture) + " without frame " + std::to_string(lost));
            PassPlan early;
            early.end = 6;
            PassPlan late;
            late.first = 1;
            late.end = 7;
            if (lost >= 0) {
                early.dropped = {lost};
                late.dropped = {lost};
            }
            const Merged merged =
                mergeAll({makePass(tape, early, 1).stream, makePass(tape, late, 2).stream});
            ASSERT_EQ(merged.frames.size(), lost >= 0 ? 6u : 7u);
            for (size_t f = 0; f < merged.frames.size(); ++f) {
                const bool after = lost >= 0 && f == static_cast<size_t>(lost);
                EXPECT_EQ(merged.frames[f].framesMissingBefore, after ? 1 : 0) << f;
            }
            EXPECT_EQ(merged.totals.framesInNoPass, lost >= 0 ? 1 : 0);
        }
    }
}

}  // namespace
}  // namespace zeb::test

namespace zeb::test {
namespace {

// The header, subcode and VAUX blocks of a sequence that every pass lost
// come back from another sequence of the same frame (of its half, for the
// subcode, and first of its half or not, as it is), the frame's own packs,
// each ID naming its place.
TEST(PassMerge, RestoresBlocksNoPassHoldsFromTheFrame) {
    for (const char* fixture : {"merge625.dv", "merge525.dv"}) {
        SCOPED_TRACE(fixture);
        const std::vector<Bytes> tape = rawFrames(readBytes(fixturePath(fixture)));
        const int32_t sequences = tape.front().size() == kRawFrameBytes625 ? 12 : 10;
        std::vector<Bytes> streams;
        for (int32_t q : {3, sequences - 2}) {
            PassPlan plan;
            plan.end = 4;
            plan.dropOut[2] = {q * kDifBlocksPerSequence + 1, 5};
            plan.dropOut[0] = {(sequences - 2) * kDifBlocksPerSequence, 6};
            streams.push_back(makePass(tape, plan, static_cast<uint32_t>(q)).stream);
        }
        const Merged merged = mergeAll(streams);
        ASSERT_EQ(merged.frames.size(), 4u);
        EXPECT_EQ(merged.frames[0].otherBlocksLost, 6);
        EXPECT_EQ(merged.frames[2].otherBlocksLost, 0);
        for (size_t f = 0; f < 4; ++f) {
            EXPECT_TRUE(merged.frames[f].data == tape[f]) << f;
        }
    }
}

}  // namespace
}  // namespace zeb::test
