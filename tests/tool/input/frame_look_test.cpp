// The quick look at raw frames: DCs against the DcFile maker's, lost blocks
// against the frame check's, 2-4-8 blocks, aspect and packs, and the
// picture change between frames.
#include "input/frame_look.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "format/containers.h"
#include "format/frame_check.h"
#include "input/raw_stream.h"
#include "picture/dc_file_maker.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;
using test::fixturePath;
using test::readBytes;

size_t frameBytesOf(const Bytes& stream) {
    return (stream[3] & 0x80) != 0 ? kRawFrameBytes625 : kRawFrameBytes525;
}

Bytes frameOf(const Bytes& stream, size_t index) {
    const size_t bytes = frameBytesOf(stream);
    return Bytes(stream.begin() + static_cast<ptrdiff_t>(index * bytes),
                 stream.begin() + static_cast<ptrdiff_t>((index + 1) * bytes));
}

std::unique_ptr<FrameLook> look(const Bytes& frame, size_t size = 0) {
    auto result = std::make_unique<FrameLook>();
    lookAtRawFrame(frame.data(), size != 0 ? size : frame.size(), result.get());
    return result;
}

// Byte offset of block `block` of DIF sequence `sequence` in a raw frame.
size_t rawBlock(int sequence, int block) {
    return static_cast<size_t>(sequence) * kRawSequenceBytes + static_cast<size_t>(block) * 80;
}

// The raw DIF block of video block v (0..134) of a sequence.
int videoBlock(int v) {
    return 7 + v + v / 15;
}

struct StreamCase {
    const char* file;
    size_t frames;
    DvSystem system;
    AspectFlag aspect;
    bool interlacedCoding;  // encoded with 2-4-8 blocks where the fields differ
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.file;
}

class LookAtFixtures : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LookAtFixtures, ReadsTheDcFileMakersDcsAndThePacks) {
    const StreamCase& c = GetParam();
    const Bytes stream = readBytes(fixturePath(c.file));
    ASSERT_EQ(stream.size(), c.frames * frameBytesOf(stream));
    for (size_t f = 0; f < c.frames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Bytes frame = frameOf(stream, f);
        const auto seen = look(frame);
        EXPECT_EQ(seen->system, c.system);
        EXPECT_EQ(seen->aspect, c.aspect);
        EXPECT_EQ(seen->macroblocks, c.system == kSystem625 ? 1620 : 1350);
        EXPECT_EQ(seen->lostMacroblocks, 0);
        EXPECT_EQ(seen->errorBlocks, 0);
        EXPECT_FALSE(seen->damaged());
        EXPECT_EQ(seen->packs, readRawFramePacks(frame.data(), frame.size()));
        if (c.interlacedCoding) {
            EXPECT_GT(seen->blocks248, 1000);
        } else {
            EXPECT_EQ(seen->blocks248, 0);
        }

        Bytes dvf;
        Bytes dcFile;
        ASSERT_EQ(wrapFrame(frame.data(), frame.size(), &dvf), StatusOk);
        ASSERT_EQ(makeDcFile(dvf.data(), dvf.size(), &dcFile), StatusOk);
        const size_t values = static_cast<size_t>(seen->macroblocks) * kBlocksPerMacroblock;
        ASSERT_EQ(dcFile.size(), kHeaderBytes + values);
        EXPECT_EQ(std::memcmp(seen->dc, dcFile.data() + kHeaderBytes, values), 0);
        EXPECT_EQ(seen->histogram.macroblocks, seen->macroblocks);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, LookAtFixtures,
                         ::testing::Values(StreamCase{"pan625.dv", 8, kSystem625, 0, true},
                                           StreamCase{"moving525.dv", 4, kSystem525, 0, false},
                                           StreamCase{"packs625.dv", 3, kSystem625, 0, false},
                                           StreamCase{"packs525.dv", 3, kSystem525, 1, false}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// The frame check's view of the same bytes: each sequence without its
// header block, as a DvfFile holds it.
FrameDamage checkedDamage(Bytes& frame) {
    FrameStore store{};
    const int sequences = frameBytesOf(frame) == kRawFrameBytes625 ? 12 : 10;
    for (int q = 0; q < sequences; ++q) {
        store.sequences[q] = frame.data() + rawBlock(q, 1);
    }
    FrameDamage damage;
    checkFrameStore(store, sequences, &damage);
    return damage;
}

TEST(LookAtDamage, LosesTheMacroblocksTheFrameCheckLoses) {
    const Bytes stream = readBytes(fixturePath("pan625.dv"));
    Bytes frame = frameOf(stream, 2);
    // A drop-out garbles whole blocks; a slipped byte shifts an ID; a block
    // may carry another sequence's number.
    std::memset(&frame[rawBlock(3, videoBlock(20))], 0xFF, 160);  // video blocks 20 and 21
    frame[rawBlock(7, videoBlock(0)) + 2] = 9;                    // numbered as block 9
    frame[rawBlock(11, videoBlock(134)) + 1] = 0x50;              // sequence 5's number
    frame[rawBlock(0, 6)] = 0xFF;                    // an audio block: no macroblock goes with it
    frame[rawBlock(5, videoBlock(40)) + 3] |= 0x70;  // STA: an error in a block in place

    const auto seen = look(frame);
    const FrameDamage damage = checkedDamage(frame);
    EXPECT_EQ(seen->lostMacroblocks, 4);
    EXPECT_EQ(seen->lostMacroblocks, damage.videoBlocksLost);
    EXPECT_EQ(seen->errorBlocks, 1);
    EXPECT_EQ(seen->errorBlocks, damage.errorBlocks);
    EXPECT_TRUE(seen->damaged());
    for (int32_t m = 0; m < seen->macroblocks; ++m) {
        ASSERT_EQ(seen->lost[m], damage.macroblockLost[m]) << "macroblock " << m;
        if (seen->lost[m] != 0) {
            for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
                EXPECT_EQ(seen->dc[m * kBlocksPerMacroblock + b], 0) << "macroblock " << m;
            }
        }
    }
    EXPECT_EQ(seen->histogram.macroblocks, seen->macroblocks - 4);
}

TEST(LookAtDamage, AFrameCutShortLosesWhatIsMissing) {
    const Bytes stream = readBytes(fixturePath("pan625.dv"));
    const Bytes frame = frameOf(stream, 0);
    // Five whole sequences and the blocks of the sixth up to its video block 30.
    const size_t size = rawBlock(5, videoBlock(30)) + 79;
    const auto seen = look(frame, size);
    EXPECT_EQ(seen->system, kSystem625);
    EXPECT_EQ(seen->lostMacroblocks, 1620 - 5 * 135 - 30);
    EXPECT_EQ(seen->lost[5 * 135 + 29], 0);
    EXPECT_EQ(seen->lost[5 * 135 + 30], 1);
}

TEST(LookAtDamage, AFrameWithoutAHeaderBlockIsNotRead) {
    const Bytes stream = readBytes(fixturePath("pan625.dv"));
    Bytes frame = frameOf(stream, 0);
    frame[0] = 0x9F;  // a video block's section type where the header belongs
    const auto seen = look(frame);
    EXPECT_EQ(seen->system, 0);
    EXPECT_EQ(seen->macroblocks, 0);
    EXPECT_EQ(seen->histogram.macroblocks, 0);
    EXPECT_EQ(look(frame, 40)->system, 0);  // not even one whole block
}

TEST(PictureChange, SmallAlongAPanLargeAcrossScenes) {
    const Bytes pan = readBytes(fixturePath("pan625.dv"));
    const Bytes chart = readBytes(fixturePath("packs625.dv"));
    const auto first = look(frameOf(pan, 0));
    const auto next = look(frameOf(pan, 1));
    const auto last = look(frameOf(pan, 7));
    const auto other = look(frameOf(chart, 0));

    EXPECT_EQ(pictureChange(*first, *first), 0);
    for (size_t f = 1; f < 8; ++f) {
        const auto a = look(frameOf(pan, f - 1));
        const auto b = look(frameOf(pan, f));
        EXPECT_GT(pictureChange(*a, *b), 0) << "frame " << f;
        EXPECT_LT(pictureChange(*a, *b), kCutThreshold) << "frame " << f;
    }
    EXPECT_GT(pictureChange(*last, *other), kCutThreshold);
    // Block by block the pan moves the picture by levels.
    EXPECT_EQ(dcMotion(*first, *first), 0);
    EXPECT_GT(dcMotion(*first, *next), 1);
    EXPECT_DOUBLE_EQ(dcMotion(*first, *next), dcMotion(*next, *first));
    EXPECT_DOUBLE_EQ(pictureChange(*first, *next), pictureChange(*next, *first));
}

TEST(PictureChange, LostMacroblocksAreNoChange) {
    const Bytes pan = readBytes(fixturePath("pan625.dv"));
    Bytes damaged = frameOf(pan, 4);
    for (int q = 0; q < 12; q += 2) {  // half the picture lost
        std::memset(&damaged[rawBlock(q, 6)], 0xFF, 144 * 80);
    }
    const auto whole = look(frameOf(pan, 4));
    const auto half = look(damaged);
    ASSERT_EQ(half->lostMacroblocks, 6 * 135);
    EXPECT_LT(pictureChange(*whole, *half), kCutThreshold / 2);
}

TEST(PictureChange, NoComparisonAcrossSystemsOrWithoutMacroblocks) {
    const auto frame625 = look(frameOf(readBytes(fixturePath("pan625.dv")), 0));
    const auto frame525 = look(frameOf(readBytes(fixturePath("moving525.dv")), 0));
    Bytes empty = frameOf(readBytes(fixturePath("moving525.dv")), 1);
    for (int q = 0; q < 10; ++q) {
        std::memset(&empty[rawBlock(q, 6)], 0xFF, 144 * 80);
    }
    const auto nothing = look(empty);
    ASSERT_EQ(nothing->system, kSystem525);
    EXPECT_LT(pictureChange(*frame625, *frame525), 0);
    EXPECT_LT(pictureChange(*frame525, *nothing), 0);
    EXPECT_LT(pictureChange(*nothing, *nothing), 0);
    EXPECT_LT(dcMotion(*frame625, *frame525), 0);
    EXPECT_LT(dcMotion(*frame525, *nothing), 0);
}

}  // namespace
}  // namespace zeb
