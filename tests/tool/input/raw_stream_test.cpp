// Raw DV streams: frame boundaries, short and damaged frames, wrapping one
// frame into a DvfFile, and what a frame's VAUX and video blocks say.
#include "input/raw_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/containers.h"
#include "format/dv_packs.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;
using test::fixturePath;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// The frames of a stream at fixed places: each classified where the one
// before it ends, as containers' packets are.
std::vector<RawFrame> scanBytes(const Bytes& stream) {
    std::vector<RawFrame> frames;
    // The step is taken inside the loop, because the length of a frame is known only once it is
    // classified: a cut frame moves the scan on by less than a full frame.
    for (size_t at = 0; at < stream.size();) {
        RawFrame frame;
        // classifyRawFrame is handed a pointer to the frame's own start, so the place in the
        // stream has to be filled in here.
        frame.offset = static_cast<int64_t>(at);
        classifyRawFrame(stream.data() + at, stream.size() - at, &frame);
        EXPECT_GT(frame.bytes, 0);
        // A length of zero would leave `at` where it is and the loop would never end. The
        // expectation above records the failure, and the break lets the test finish.
        if (frame.bytes <= 0) {
            break;
        }
        at += static_cast<size_t>(frame.bytes);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The range is not checked: `from + count` must not exceed the size of `bytes`, or the iterators
// run past its end.
Bytes slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<ptrdiff_t>(from),
                 bytes.begin() + static_cast<ptrdiff_t>(from + count));
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// Byte offset of block `block` of DIF sequence `sequence` in a raw frame.
size_t rawBlock(int sequence, int block) {
    // A raw sequence is 150 blocks of 80 bytes, so `block` runs from 0 to 149. Block 7 of sequence
    // 3, for example, lies at 3 * 12000 + 7 * 80 = 36560. Adding 1, 2 or 3 to the result reaches
    // the later bytes of the block's head.
    return static_cast<size_t>(sequence) * kRawSequenceBytes + static_cast<size_t>(block) * 80;
}

// `frames` is the number of whole frames the fixture must hold, `system` the line system each of
// them must be recognised as.
struct StreamCase {
    const char* file;
    size_t frames;
    DvSystem system;
};

// GoogleTest finds this by its name and argument types and uses it in failure messages; without it
// a parameter would be printed as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.file;
}

class FixtureStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FixtureStreams, ListsEveryFrameAtItsOffset) {
    const StreamCase& c = GetParam();
    const std::vector<RawFrame> frames = scanBytes(readBytes(fixturePath(c.file)));
    ASSERT_EQ(frames.size(), c.frames);
    const int64_t frameBytes = rawFrameBytes(c.system);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // Frames of an undamaged stream lie back to back: those of moving525.dv start at 0,
        // 120000, 240000 and 360000.
        EXPECT_EQ(frames[i].offset, static_cast<int64_t>(i) * frameBytes);
        EXPECT_EQ(frames[i].bytes, frameBytes);
        EXPECT_EQ(frames[i].system, c.system);
        EXPECT_EQ(frames[i].condition, RawFrameCondition::Complete) << frames[i].reason;
        EXPECT_EQ(frames[i].reason, "");
    }
}

INSTANTIATE_TEST_SUITE_P(RawStream, FixtureStreams,
                         ::testing::Values(StreamCase{"dv525.dv", 1, kSystem525},
                                           StreamCase{"dv625.dv", 1, kSystem625},
                                           StreamCase{"moving525.dv", 4, kSystem525}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in a test
                             // name, so the name is cut at the dot: "dv525.dv" becomes "dv525".
                             const std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

TEST(RawStream, TruncatedLastFrameIsReportedShort) {
    const Bytes stream = readBytes(fixturePath("moving525.dv"));
    struct Case {
        size_t keep;  // bytes of the second frame left in the stream
        const char* reason;
    };
    // The last case keeps less than one 80-byte block, so not even the header block is whole, and
    // the reason is worded differently from that of the longer remains.
    for (const Case& c :
         {Case{5000, "the stream ends after 5000 of the frame's 120000 bytes"},
          Case{119999, "the stream ends after 119999 of the frame's 120000 bytes"},
          Case{40, "the stream ends after 40 bytes, inside the frame's first DIF block"}}) {
        SCOPED_TRACE(c.keep);
        // Frame 0 stays whole and only the `keep` bytes of frame 1 follow it: with 40 kept, 120040
        // bytes in all, the second frame starts at 120000.
        const std::vector<RawFrame> frames =
            scanBytes(slice(stream, 0, kRawFrameBytes525 + c.keep));
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].condition, RawFrameCondition::Complete);
        EXPECT_EQ(frames[1].condition, RawFrameCondition::Short);
        EXPECT_EQ(frames[1].offset, kRawFrameBytes525);
        EXPECT_EQ(frames[1].bytes, static_cast<int64_t>(c.keep));
        EXPECT_EQ(frames[1].reason, c.reason);
    }
}

// A fault written into frame 1 of the four-frame stream.
struct DamageCase {
    const char* name;
    size_t at;      // offset inside frame 1
    uint8_t value;  // written there
    const char* reason;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case changes a single byte, so the expected reason can come from that fault alone.
class DamagedFrames : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFrames, AreReportedWithoutLosingTheFramesAfterThem) {
    const DamageCase& c = GetParam();
    Bytes stream = readBytes(fixturePath("moving525.dv"));
    // `at` counts from the start of frame 1, hence the length of frame 0 is added.
    stream[kRawFrameBytes525 + c.at] = c.value;
    const std::vector<RawFrame> frames = scanBytes(stream);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].condition, RawFrameCondition::Damaged);
    EXPECT_EQ(frames[1].reason, c.reason);
    // The damaged frame still has to span its full 120000 bytes; a shorter length would make the
    // scan start frame 2 at the wrong place.
    EXPECT_EQ(frames[1].bytes, kRawFrameBytes525);
    for (size_t i : {0u, 2u, 3u}) {
        EXPECT_EQ(frames[i].condition, RawFrameCondition::Complete) << i;
        EXPECT_EQ(frames[i].offset, static_cast<int64_t>(i) * kRawFrameBytes525) << i;
    }
}

// The first byte of a block carries the section type in its top three bits: 0x9F >> 5 is 4
// (video), 0x7F gives 3 (audio), 0x3F gives 1 (subcode). The high nibble of the second byte is the
// sequence number, so 0x57 names sequence 5. The third byte is the block number, 0x80 being 128.
// In the fourth byte of a header block the top bit tells the line systems apart, and 0xBF sets it
// in a 525-line stream.
INSTANTIATE_TEST_SUITE_P(
    RawStream, DamagedFrames,
    ::testing::Values(
        // Section type 4 (video) where the frame's header block belongs.
        DamageCase{"NoHeaderBlock", rawBlock(0, 0), 0x9F,
                   "no DIF header block at the start of the frame"},
        DamageCase{"VideoBlockIsAudio", rawBlock(3, 7), 0x7F,
                   "DIF sequence 3, block 7: audio block where a video block belongs"},
        DamageCase{"VauxBlockIsSubcode", rawBlock(0, 4), 0x3F,
                   "DIF sequence 0, block 4: subcode block where a VAUX block belongs"},
        DamageCase{"HeaderNumberedWrong", rawBlock(2, 0) + 1, 0x57,
                   "DIF sequence 2 has a header block numbered 5"},
        DamageCase{"LineSystemChanges", rawBlock(4, 0) + 3, 0xBF,
                   "DIF sequence 4 names another line system"},
        DamageCase{"HeaderBlockNumberNotZero", rawBlock(3, 0) + 2, 0x80,
                   "DIF sequence 3 has a header block of block number 128"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST(RawStream, FrameCutShortEndsWhereTheNextFrameStarts) {
    const Bytes stream = readBytes(fixturePath("moving525.dv"));
    // Five sequences of frame 0, then the whole of frame 1.
    const Bytes joined = concat(slice(stream, 0, 5 * kRawSequenceBytes),
                                slice(stream, kRawFrameBytes525, kRawFrameBytes525));
    const std::vector<RawFrame> frames = scanBytes(joined);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].condition, RawFrameCondition::Damaged);
    // The length stops at the 60000 bytes that are there, not at the nominal 120000, which would
    // swallow half of the intact frame behind them.
    EXPECT_EQ(frames[0].bytes, 5 * kRawSequenceBytes);
    EXPECT_EQ(frames[0].reason,
              "the frame is cut short: a new frame starts after 5 of 10 DIF sequences");
    EXPECT_EQ(frames[1].condition, RawFrameCondition::Complete);
    EXPECT_EQ(frames[1].offset, 5 * kRawSequenceBytes);
}

TEST(RawStream, GarbageBeforeTheFirstFrameIsSkippedInBlockSteps) {
    const Bytes stream = readBytes(fixturePath("dv625.dv"));
    // 160 bytes are exactly two blocks, so a search in steps of 80 lands on the header block of
    // the real frame.
    const Bytes joined = concat(Bytes(160, 0xFF), stream);
    const std::vector<RawFrame> frames = scanBytes(joined);
    // The garbage is listed as a damaged frame of its own, so the offsets and lengths together
    // still account for every byte of the stream.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].condition, RawFrameCondition::Damaged);
    EXPECT_EQ(frames[0].bytes, 160);
    EXPECT_EQ(frames[1].condition, RawFrameCondition::Complete);
    EXPECT_EQ(frames[1].system, kSystem625);
    EXPECT_EQ(frames[1].offset, 160);
}

class WrapFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(WrapFixtures, EqualsTheCommittedDvfFile) {
    const std::string name = GetParam();
    const Bytes raw = readBytes(fixturePath(name + ".dv"));
    Bytes dvf;
    ASSERT_EQ(wrapFrame(raw.data(), raw.size(), &dvf), StatusOk);
    // The whole file is compared, so any change to the header or the block layout that wrapFrame
    // writes fails here.
    EXPECT_EQ(dvf, readBytes(fixturePath(name + ".dvf")));
}

INSTANTIATE_TEST_SUITE_P(RawStream, WrapFixtures, ::testing::Values("dv525", "dv625"));

TEST(RawStream, WrapRefusesShortAndDamagedFramesAndIgnoresWhatFollows) {
    const Bytes stream = readBytes(fixturePath("moving525.dv"));
    Bytes dvf;
    // One byte less than a frame is enough to be refused, and the output must then still be empty.
    EXPECT_EQ(wrapFrame(stream.data(), kRawFrameBytes525 - 1, &dvf), StatusShortRead);
    EXPECT_TRUE(dvf.empty());
    Bytes damaged = slice(stream, 0, kRawFrameBytes525);
    // Block 20 lies among the video blocks, and 0x1F gives it section type 0. The length is right,
    // so the refusal is StatusInvalid and not StatusShortRead.
    damaged[rawBlock(6, 20)] = 0x1F;  // a header block inside a sequence
    EXPECT_EQ(wrapFrame(damaged.data(), damaged.size(), &dvf), StatusInvalid);

    // The whole stream wraps as its first frame.
    ASSERT_EQ(wrapFrame(stream.data(), stream.size(), &dvf), StatusOk);
    // The first frame is wrapped once more from a buffer that ends with it; equal results show
    // that the bytes behind the frame had no influence.
    Bytes first;
    const Bytes frame0 = slice(stream, 0, kRawFrameBytes525);
    ASSERT_EQ(wrapFrame(frame0.data(), frame0.size(), &first), StatusOk);
    EXPECT_EQ(dvf, first);
}

TEST(DvFrameInfo, AspectAndSourceControlPackOfTheFixtures) {
    struct Case {
        const char* file;
        DvSystem system;
        AspectFlag aspect;
        int32_t videoBlocks;
    };
    // Each sequence has 135 video blocks, which makes 10 * 135 = 1350 for 525 lines and 12 * 135 =
    // 1620 for 625. The files with a "w" differ from their partners in the expected aspect flag
    // only.
    for (const Case& c :
         {Case{"dv525.dvf", kSystem525, 0, 1350}, Case{"dv525w.dvf", kSystem525, 1, 1350},
          Case{"dv625.dvf", kSystem625, 0, 1620}, Case{"dv625w.dvf", kSystem625, 1, 1620}}) {
        SCOPED_TRACE(c.file);
        const Bytes dvf = readBytes(fixturePath(c.file));
        DvFrameInfo info;
        ASSERT_EQ(inspectDvfFrame(dvf.data(), dvf.size(), &info), StatusOk);
        EXPECT_EQ(info.system, c.system);
        EXPECT_TRUE(info.sourceControlFound);
        EXPECT_EQ(info.aspect, c.aspect);
        EXPECT_EQ(info.videoBlocks, c.videoBlocks);
        EXPECT_EQ(info.errorBlocks, 0);
    }
}

TEST(DvFrameInfo, CountsVideoBlocksWithNonZeroStaOnly) {
    Bytes dvf = readBytes(fixturePath("dv625.dvf"));
    // Block indexes in a DvfFile are one lower than in a raw sequence: the first video block is 6
    // here but 7 for rawBlock. After it, groups of 15 video blocks alternate with single audio
    // blocks, hence the steps of 16; the last video block is 6 + 16 * 8 + 14 = 148.
    auto block = [](int sequence, int index) {
        return kHeaderBytes + static_cast<size_t>(sequence) * kSequenceBytes +
               static_cast<size_t>(index) * 80;
    };
    dvf[block(0, 6) + 3] |= 0x10;                 // first video block of the frame
    dvf[block(11, 6 + 16 * 8 + 14) + 3] |= 0xF0;  // last video block of the frame
    // STA is the high nibble of the byte after the three ID bytes. Any value but zero counts, so
    // different ones are set in the three blocks.
    dvf[block(5, 6 + 16 * 3 + 7) + 3] |= 0x70;
    dvf[block(5, 6 + 16 * 3 + 8) + 3] |= 0x0F;  // low nibble: not STA
    dvf[block(2, 5 + 16 * 4) + 3] |= 0xF0;      // an audio block
    DvFrameInfo info;
    ASSERT_EQ(inspectDvfFrame(dvf.data(), dvf.size(), &info), StatusOk);
    // Five blocks were changed, but the low nibble and the audio block must not count. Blocks with
    // an error remain part of the video block total below.
    EXPECT_EQ(info.errorBlocks, 3);
    EXPECT_EQ(info.videoBlocks, 1620);
}

TEST(DvFrameInfo, MissingPackAndShortFiles) {
    Bytes dvf = readBytes(fixturePath("dv625w.dvf"));
    // Turn every 0x61 pack of sequence 0's VAUX blocks into a no-info pack.
    for (int block = 2; block <= 4; ++block) {
        for (int pack = 0; pack < 15; ++pack) {
            // A VAUX block holds 15 packs of 5 bytes behind its 3 ID bytes, and the first byte of
            // a pack names its type. The reference lets the pack be renamed in place.
            uint8_t& header = dvf[kHeaderBytes + block * 80 + 3 + 5 * pack];
            if (header == kSourceControlPack) {
                header = 0xFF;
            }
        }
    }
    DvFrameInfo info;
    ASSERT_EQ(inspectDvfFrame(dvf.data(), dvf.size(), &info), StatusOk);
    // A missing pack is no error: the call succeeds, and the aspect reads 0 although this is the
    // wide fixture, which gives 1 when intact.
    EXPECT_FALSE(info.sourceControlFound);
    EXPECT_EQ(info.aspect, 0);

    // A 625-line still cut after three sequences: looked at as far as it
    // goes; the converter would refuse it, so no aspect is read.
    const Bytes wide = readBytes(fixturePath("dv625w.dvf"));
    const size_t three = kHeaderBytes + 3 * kSequenceBytes;
    // The extra 100 bytes begin a fourth sequence without completing it, and it must not be
    // counted: three sequences and 405 video blocks remain.
    ASSERT_EQ(inspectDvfFrame(wide.data(), three + 100, &info), StatusOk);
    EXPECT_EQ(info.sequences, 3);
    EXPECT_EQ(info.videoBlocks, 3 * 135);
    EXPECT_TRUE(info.sourceControlFound);
    EXPECT_EQ(info.aspect, 0);

    // One whole sequence after the header is the least that can be inspected; a single byte less
    // is a short read.
    EXPECT_EQ(inspectDvfFrame(wide.data(), kHeaderBytes + kSequenceBytes - 1, &info),
              StatusShortRead);
    EXPECT_EQ(inspectDvfFrame(wide.data(), 31, &info), StatusShortRead);
    Bytes unknown = wide;
    // The length is kept, so only the altered first byte of the file can cause the refusal, and it
    // is reported as invalid content instead of a short read.
    unknown[0] = 'X';
    EXPECT_EQ(inspectDvfFrame(unknown.data(), unknown.size(), &info), StatusInvalid);
}

}  // namespace
}  // namespace zeb
