// Frames of damaged raw streams put together block by block: bytes
// overwritten, cut, dropped or inserted lose only the blocks they touch, and
// every frame after them is found whole; what is and is not DV by content.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "format/containers.h"
#include "input/raw_stream.h"
#include "support/test_support.h"
#include "tool/tool_support.h"

namespace zeb {
namespace {

using test::Bytes;
using test::fixturePath;
using test::randomBytes;
using test::readBytes;

// Every frame the assembler gives, read in chunks of `chunk` bytes (0: as
// much as it asks for).
std::vector<AssembledFrame> assemble(const Bytes& stream, size_t chunk = 0) {
    StreamRead whole = memoryStreamRead(stream.data(), stream.size());
    StreamRead read = whole;
    if (chunk > 0) {
        read = [whole, chunk](uint8_t* into, size_t wanted) {
            return whole(into, std::min(wanted, chunk));
        };
    }
    RawFrameAssembler assembler(read);
    std::vector<AssembledFrame> frames;
    AssembledFrame frame;
    while (assembler.next(&frame)) {
        frames.push_back(frame);
    }
    EXPECT_EQ(assembler.status(), StatusOk);
    EXPECT_EQ(assembler.bytesRead(), static_cast<int64_t>(stream.size()));
    return frames;
}

size_t frameBytesOf(const Bytes& stream) {
    return (stream[3] & 0x80) != 0 ? kRawFrameBytes625 : kRawFrameBytes525;
}

Bytes frameOf(const Bytes& stream, size_t index) {
    const size_t size = frameBytesOf(stream);
    return Bytes(stream.begin() + static_cast<ptrdiff_t>(index * size),
                 stream.begin() + static_cast<ptrdiff_t>((index + 1) * size));
}

struct BlockCount {
    int32_t missing = 0;  // all zeros
    int32_t foreign = 0;  // neither the original's block nor zeros
};

// Compares `assembled` with `original` block by block.
BlockCount compareBlocks(const Bytes& assembled, const Bytes& original) {
    EXPECT_EQ(assembled.size(), original.size());
    BlockCount count;
    for (size_t at = 0; at + 80 <= assembled.size() && at + 80 <= original.size(); at += 80) {
        const bool same = std::equal(assembled.begin() + static_cast<ptrdiff_t>(at),
                                     assembled.begin() + static_cast<ptrdiff_t>(at + 80),
                                     original.begin() + static_cast<ptrdiff_t>(at));
        const bool zeros = std::all_of(assembled.begin() + static_cast<ptrdiff_t>(at),
                                       assembled.begin() + static_cast<ptrdiff_t>(at + 80),
                                       [](uint8_t b) { return b == 0; });
        count.missing += !same && zeros ? 1 : 0;
        count.foreign += !same && !zeros ? 1 : 0;
    }
    return count;
}

class WholeStreams : public ::testing::TestWithParam<const char*> {};

TEST_P(WholeStreams, GiveEveryFrameWholeAtItsOffset) {
    const Bytes stream = readBytes(fixturePath(GetParam()));
    const size_t size = frameBytesOf(stream);
    ASSERT_EQ(stream.size() % size, 0u);
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{4099}}) {
        SCOPED_TRACE(chunk);
        const std::vector<AssembledFrame> frames = assemble(stream, chunk);
        ASSERT_EQ(frames.size(), stream.size() / size);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].condition, RawFrameCondition::Complete) << frames[i].reason;
            EXPECT_EQ(frames[i].offset, static_cast<int64_t>(i * size));
            EXPECT_EQ(frames[i].bytes, static_cast<int64_t>(size));
            EXPECT_EQ(frames[i].system, size == kRawFrameBytes625 ? kSystem625 : kSystem525);
            EXPECT_EQ(frames[i].blocksLost, 0);
            EXPECT_TRUE(frames[i].headerFound);
            EXPECT_TRUE(frames[i].data == frameOf(stream, i)) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RawFrameAssembler, WholeStreams,
                         ::testing::Values("dv525.dv", "dv625.dv", "moving525.dv", "pan625.dv",
                                           "packs525.dv", "packs625.dv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// A fault made in pan625.dv (8 frames of 144000 bytes) or moving525.dv.
struct Fault {
    const char* name;
    const char* fixture;
    Bytes (*make)(const Bytes& stream);
    std::vector<size_t> damaged;  // the frames that lose blocks
    int32_t minimumLost;          // at least this many blocks of each of them
    bool skipsBytes;              // bytes that are no block are passed over
};

void PrintTo(const Fault& c, std::ostream* os) {
    *os << c.name;
}

Bytes overwriteInsideFrame(const Bytes& stream) {
    return test::overwritten(stream, 3 * kRawFrameBytes625 + 50000, 40000, 1);
}

Bytes cutFrameShort(const Bytes& stream) {
    // Frame 3 keeps five of its twelve sequences.
    return test::frameCut(stream, 3, kRawFrameBytes625, 5);
}

Bytes dropInTheMiddle(const Bytes& stream) {
    return test::dropped(stream, 3 * kRawFrameBytes625 + 70000, 5000);
}

Bytes dropAcrossAFrameStart(const Bytes& stream) {
    return test::dropped(stream, 4 * kRawFrameBytes625 - 2003, 5000);
}

// Garbage between two blocks of frame 2 and between frames 5 and 6 (the
// later one inserted first, so that the offset of the other stays as it is),
// or splitting a block of frame 2.
Bytes insertGarbageAt(const Bytes& stream, size_t inFrame2) {
    return test::inserted(test::inserted(stream, 6 * kRawFrameBytes625, 777, 3),
                          2 * kRawFrameBytes625 + inFrame2, 3333, 2);
}

Bytes insertGarbage(const Bytes& stream) {
    return insertGarbageAt(stream, 4320);
}

Bytes insertGarbageInsideABlock(const Bytes& stream) {
    return insertGarbageAt(stream, 4321);
}

Bytes zerosOverAHeaderBlock(const Bytes& stream) {
    Bytes damaged = stream;
    std::fill(damaged.begin() + 5 * kRawFrameBytes625, damaged.begin() + 5 * kRawFrameBytes625 + 80,
              0xFF);
    return damaged;
}

Bytes garbledTail(const Bytes& stream) {
    // The last 30 blocks of frame 1 of moving525 garbled.
    return test::overwritten(stream, 2 * kRawFrameBytes525 - 2400, 2400, 4);
}

class DamagedStreams : public ::testing::TestWithParam<Fault> {};

TEST_P(DamagedStreams, LoseOnlyTheBlocksTheFaultTouches) {
    const Fault& c = GetParam();
    const Bytes original = readBytes(fixturePath(c.fixture));
    const size_t count = original.size() / frameBytesOf(original);
    const std::vector<AssembledFrame> frames = assemble(c.make(original));
    ASSERT_EQ(frames.size(), count);
    int64_t skipped = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const AssembledFrame& frame = frames[i];
        skipped += frame.bytesSkipped + frame.bytesSkippedBefore;
        const bool damaged = std::find(c.damaged.begin(), c.damaged.end(), i) != c.damaged.end();
        EXPECT_EQ(frame.system, original.size() % kRawFrameBytes625 == 0 ? kSystem625 : kSystem525);
        if (!damaged) {
            EXPECT_EQ(frame.condition, RawFrameCondition::Complete) << frame.reason;
            EXPECT_TRUE(frame.data == frameOf(original, i));
            continue;
        }
        EXPECT_EQ(frame.condition, RawFrameCondition::Damaged);
        EXPECT_GE(frame.blocksLost, c.minimumLost);
        // A cut that leaves a block's ID whole leaves the rest of the block
        // another's: one such block at most, where the bytes went missing.
        const BlockCount blocks = compareBlocks(frame.data, frameOf(original, i));
        EXPECT_EQ(blocks.missing, frame.blocksLost);
        EXPECT_LE(blocks.foreign, 1);
        EXPECT_LE(frame.videoBlocksLost, frame.blocksLost);
        EXPECT_NE(frame.reason.find(std::to_string(frame.blocksLost) + " of "), std::string::npos)
            << frame.reason;
    }
    EXPECT_EQ(skipped > 0, c.skipsBytes);
}

INSTANTIATE_TEST_SUITE_P(
    RawFrameAssembler, DamagedStreams,
    ::testing::Values(
        // 500 blocks garbled in place: random IDs now and then name a place,
        // so a few of them may be taken, never more than the block it names.
        Fault{"OverwrittenInsideAFrame", "pan625.dv", overwriteInsideFrame, {3}, 400, true},
        Fault{"FrameCutShort", "pan625.dv", cutFrameShort, {3}, 7 * 150, false},
        Fault{"BytesDroppedInTheMiddle", "pan625.dv", dropInTheMiddle, {3}, 62, true},
        Fault{
            "BytesDroppedAcrossAFrameStart", "pan625.dv", dropAcrossAFrameStart, {3, 4}, 25, true},
        Fault{"GarbageInserted", "pan625.dv", insertGarbage, {}, 0, true},
        Fault{"GarbageInsertedInsideABlock", "pan625.dv", insertGarbageInsideABlock, {2}, 1, true},
        Fault{"HeaderBlockLost", "pan625.dv", zerosOverAHeaderBlock, {5}, 1, true},
        Fault{"GarbledEndOfAFrame", "moving525.dv", garbledTail, {1}, 25, true}),
    [](const ::testing::TestParamInfo<Fault>& info) { return info.param.name; });

TEST(RawFrameAssembler, AStreamEndingInsideAFrameGivesItShort) {
    const Bytes stream = readBytes(fixturePath("moving525.dv"));
    const Bytes cut(stream.begin(), stream.begin() + 2 * kRawFrameBytes525 + 700);
    const std::vector<AssembledFrame> frames = assemble(cut);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].condition, RawFrameCondition::Short);
    EXPECT_EQ(frames[2].offset, 2 * kRawFrameBytes525);
    EXPECT_EQ(frames[2].bytes, 700);
    EXPECT_EQ(frames[2].blocksLost, 1500 - 8);
    EXPECT_EQ(frames[2].reason, "the stream ends after 700 of the frame's 120000 bytes");
    const BlockCount blocks = compareBlocks(frames[2].data, frameOf(stream, 2));
    EXPECT_EQ(blocks.missing, 1500 - 8);
    EXPECT_EQ(blocks.foreign, 0);
}

TEST(RawFrameAssembler, BlocksOfSequencesA525LineFrameHasNotAreOutsideIt) {
    // The DSF bit of every header block of frame 0 of a 625-line stream cleared.
    Bytes stream = readBytes(fixturePath("dv625.dv"));
    for (int q = 0; q < 12; ++q) {
        stream[static_cast<size_t>(q) * kRawSequenceBytes + 3] &= 0x7F;
    }
    const std::vector<AssembledFrame> frames = assemble(stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].system, kSystem525);
    EXPECT_EQ(frames[0].condition, RawFrameCondition::Damaged);
    EXPECT_EQ(frames[0].blocksOutside, 300);
    EXPECT_EQ(frames[0].data.size(), static_cast<size_t>(kRawFrameBytes525));
}

TEST(RawFrameAssembler, AFrameWorthOfBytesWithoutABlockEndsTheFrame) {
    // Sequence 0 of a frame, bytes that are no block, then sequence 1 of
    // the same frame: it joins the frame unless a frame's worth of bytes
    // and more lie between them. Read whole and in small reads.
    const Bytes stream = readBytes(fixturePath("pan625.dv"));
    const auto sequence = [&](size_t q) {
        return Bytes(stream.begin() + static_cast<ptrdiff_t>(q * kRawSequenceBytes),
                     stream.begin() + static_cast<ptrdiff_t>((q + 1) * kRawSequenceBytes));
    };
    for (const size_t gap : {size_t{kRawFrameBytes625} - 1, size_t{kRawFrameBytes625},
                             size_t{kRawFrameBytes625} + 1, size_t{kRawFrameBytes625} + 2}) {
        Bytes damaged = sequence(0);
        damaged.insert(damaged.end(), gap, 0xFF);
        const Bytes second = sequence(1);
        damaged.insert(damaged.end(), second.begin(), second.end());
        for (const size_t chunk : {size_t{0}, size_t{61}}) {
            SCOPED_TRACE(testing::Message() << gap << " bytes between, reads of " << chunk);
            const std::vector<AssembledFrame> frames = assemble(damaged, chunk);
            const bool apart = gap > size_t{kRawFrameBytes625};
            ASSERT_EQ(frames.size(), apart ? 2u : 1u);
            EXPECT_EQ(frames[0].blocksLost, apart ? 1650 : 1500);
            EXPECT_EQ(frames[0].bytes,
                      apart ? kRawSequenceBytes : static_cast<int64_t>(damaged.size()));
            if (apart) {
                EXPECT_EQ(frames[1].offset, static_cast<int64_t>(kRawSequenceBytes + gap));
                EXPECT_FALSE(frames[1].headerFound);
            }
        }
    }
}

TEST(RawFrameAssembler, NothingThatIsNoDvGivesNoFrame) {
    for (const Bytes& bytes : {Bytes(1 << 20, 0), randomBytes(300000, 5), Bytes(100000, 0xFF)}) {
        RawFrameAssembler assembler(memoryStreamRead(bytes.data(), bytes.size()));
        AssembledFrame frame;
        EXPECT_FALSE(assembler.next(&frame));
        EXPECT_EQ(assembler.bytesSkippedAtEnd(), static_cast<int64_t>(bytes.size()));
    }
}

TEST(RawFrameAssembler, AFailedReadEndsTheStreamWithItsReason) {
    const Bytes stream = readBytes(fixturePath("moving525.dv"));
    size_t given = 0;
    RawFrameAssembler assembler([&](uint8_t* into, size_t wanted) -> int64_t {
        if (given >= 150000) {
            errno = EIO;
            return -1;
        }
        const size_t count = std::min(wanted, size_t{50000});
        std::copy(stream.begin() + static_cast<ptrdiff_t>(given),
                  stream.begin() + static_cast<ptrdiff_t>(given + count), into);
        given += count;
        return static_cast<int64_t>(count);
    });
    AssembledFrame frame;
    ASSERT_TRUE(assembler.next(&frame));
    EXPECT_EQ(frame.condition, RawFrameCondition::Complete);
    ASSERT_TRUE(assembler.next(&frame));
    EXPECT_NE(frame.condition, RawFrameCondition::Complete);
    EXPECT_FALSE(assembler.next(&frame));
    EXPECT_EQ(assembler.status(), StatusShortRead);
    EXPECT_EQ(assembler.readError(), EIO);
}

TEST(RawFrameAssembler, PlacesOfIds) {
    struct Case {
        uint8_t id[3];
        bool valid;
        DifPlace place;
    };
    const Case cases[] = {
        {{0x1F, 0x07, 0x00}, true, {0, 0}},    // header of sequence 0
        {{0x1F, 0xB7, 0x00}, true, {11, 0}},   // header of sequence 11
        {{0x3F, 0x07, 0x01}, true, {0, 2}},    // second subcode block
        {{0x3F, 0x07, 0x02}, false, {}},       // no third subcode block
        {{0x5F, 0x27, 0x02}, true, {2, 5}},    // third VAUX block
        {{0x7F, 0x07, 0x08}, true, {0, 134}},  // ninth audio block
        {{0x7F, 0x07, 0x09}, false, {}},       // no tenth
        {{0x9F, 0x07, 0x00}, true, {0, 7}},    // first video block
        {{0x9F, 0x97, 0x86}, true, {9, 149}},  // video block 134, the last place
        {{0x9F, 0x07, 0x87}, false, {}},       // no video block 135
        {{0xBF, 0x07, 0x00}, false, {}},       // section type 5
        {{0x1F, 0xC7, 0x00}, false, {}},       // sequence 12
    };
    for (const Case& c : cases) {
        uint8_t block[80] = {};
        std::copy(c.id, c.id + 3, block);
        DifPlace place;
        SCOPED_TRACE(testing::Message()
                     << int{c.id[0]} << " " << int{c.id[1]} << " " << int{c.id[2]});
        EXPECT_EQ(difPlaceOf(block, &place), c.valid);
        if (c.valid) {
            EXPECT_EQ(place, c.place);
        }
    }
    // Every ID against the sections' block counts the format layer gives
    // (the look-up table's twin), with the ID bits that name nothing set
    // and clear.
    for (int32_t section = 0; section < 8; ++section) {
        for (int32_t sequence = 0; sequence < 16; ++sequence) {
            for (int32_t number = 0; number < 256; ++number) {
                for (const uint8_t spare : {uint8_t{0x00}, uint8_t{0x1F}}) {
                    uint8_t block[80] = {};
                    block[0] = static_cast<uint8_t>(section << 5 | spare);
                    block[1] = static_cast<uint8_t>(sequence << 4 | (spare & 0x0F));
                    block[2] = static_cast<uint8_t>(number);
                    const int32_t index =
                        section == SectionHeader ? 0 : difPlaceOfBlock(section, number);
                    DifPlace place;
                    const bool valid = sequence < kMaxSequences && index >= 0;
                    ASSERT_EQ(difPlaceOf(block, &place), valid)
                        << section << " " << sequence << " " << number;
                    if (valid) {
                        ASSERT_EQ(place, (DifPlace{sequence, index}));
                    }
                }
            }
        }
    }
    EXPECT_TRUE(difPlaceFollows({3, 149}, {4, 0}));
    EXPECT_TRUE(difPlaceFollows({9, 149}, {0, 0}));
    EXPECT_FALSE(difPlaceFollows({3, 148}, {4, 0}));
    EXPECT_FALSE(difPlaceFollows({3, 10}, {3, 12}));
}

// --- recognition by content ---------------------------------------------------

Bytes withDsf(Bytes stream, bool set) {
    for (size_t at = 0; at < stream.size(); at += kRawSequenceBytes) {
        stream[at + 3] = set ? stream[at + 3] | 0x80 : stream[at + 3] & 0x7F;
    }
    return stream;
}

TEST(LooksLikeRawDv, SaysYesToDvStreamsOnly) {
    const Bytes pan = readBytes(fixturePath("pan625.dv"));
    const Bytes moving = readBytes(fixturePath("moving525.dv"));
    Bytes late = randomBytes(500000, 6);
    late.insert(late.end(), pan.begin(), pan.end());
    struct Case {
        const char* name;
        Bytes head;
        bool dv;
    };
    const std::vector<Case> cases = {
        {"pan625", pan, true},
        {"moving525", moving, true},
        {"one sequence", Bytes(moving.begin(), moving.begin() + kRawSequenceBytes), true},
        {"a frame after half a megabyte of noise", late, true},
        {"zeros", Bytes(1 << 20, 0), false},
        {"noise", randomBytes(1 << 20, 7), false},
        {"text", Bytes(200000, 'x'), false},
        {"less than a sequence", Bytes(moving.begin(), moving.begin() + 11999), false},
        {"H.264 in MP4", readBytes(fixturePath("nondv_h264.mp4")), false},
        {"525 lines with the DSF bit of 625", withDsf(moving, true), false},
        {"625 lines with the DSF bit of 525", withDsf(pan, false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looksLikeRawDv(c.head.data(), c.head.size()), c.dv);
    }
    // A frame start at every byte of a word, after bytes of which each has
    // one of its two ID fields of a frame start but not both; with the rest
    // of a stream after it and with its first sequence alone.
    const uint8_t nearMisses[] = {0x1F, 0x17, 0x3F, 0x07, 0x00, 0x10, 0x9F, 0x0F};
    for (size_t skip = 0; skip < 17; ++skip) {
        SCOPED_TRACE(testing::Message() << skip << " bytes before the frame");
        Bytes head;
        for (size_t k = 0; k < skip; ++k) {
            head.push_back(nearMisses[k % sizeof nearMisses]);
        }
        Bytes stream = head;
        stream.insert(stream.end(), pan.begin(), pan.begin() + 2 * kRawFrameBytes625);
        DvSystem found = 0;
        EXPECT_TRUE(looksLikeRawDv(stream.data(), stream.size(), &found));
        EXPECT_EQ(found, kSystem625);
        head.insert(head.end(), moving.begin(), moving.begin() + kRawSequenceBytes);
        EXPECT_TRUE(looksLikeRawDv(head.data(), head.size()));
        head.pop_back();
        EXPECT_FALSE(looksLikeRawDv(head.data(), head.size()));
    }
    // Only the first megabyte is looked at.
    Bytes beyond(kRawDvHeadBytes, 0);
    beyond.insert(beyond.end(), pan.begin(), pan.end());
    EXPECT_FALSE(looksLikeRawDv(beyond.data(), beyond.size()));
    EXPECT_FALSE(looksLikeRawDv(nullptr, 100));
    DvSystem system = 0;
    ASSERT_TRUE(looksLikeRawDv(late.data(), late.size(), &system));
    EXPECT_EQ(system, kSystem625);
    ASSERT_TRUE(looksLikeRawDv(moving.data(), moving.size(), &system));
    EXPECT_EQ(system, kSystem525);
}

}  // namespace
}  // namespace zeb
