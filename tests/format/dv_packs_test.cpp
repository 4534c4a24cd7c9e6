// The subcode and VAUX packs of DV frames: timecode, recording date and
// time, source and source-control packs read from frames that ffmpeg's DV
// muxer wrote with a known timecode and creation time, from the same frames
// as DvfFiles and cut short, and from hand-made packs; their text forms,
// parsing, and timecode frame counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "format/containers.h"
#include "format/dv_packs.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;

// Any system other than kSystem625, even 0, gets the 525-line size, so callers must pass one of
// the two real systems.
size_t frameBytesOf(DvSystem system) {
    return system == kSystem625 ? kRawFrameBytes625 : kRawFrameBytes525;
}

// Each sequence carries 2 subcode and 3 VAUX blocks, so the tests derive their expected block
// counts from this: 24 and 36 for 625 lines, 20 and 30 for 525.
int32_t sequencesOf(DvSystem system) {
    return system == kSystem625 ? 12 : 10;
}

std::string timecodeText(const Timecode& tc) {
    // The buffer has exactly the size the formatter asks for. A refused value comes back as "?",
    // which no expected text in the tables equals, so a formatting failure shows as a mismatch.
    // The array is copied into the returned string before it goes out of scope.
    char text[kTimecodeTextBytes];
    return formatTimecode(tc, text, sizeof text) != 0 ? text : "?";
}

// Works as timecodeText does, for dates. The time zone byte has no place in this text, so tests
// that care about it compare the RecordingDate itself.
std::string dateText(const RecordingDate& date) {
    char text[kDateTextBytes];
    return formatDate(date, text, sizeof text) != 0 ? text : "?";
}

// The frame number of a RecordingTime is not part of this text; outcomeOf appends it for the packs
// that carry one.
std::string timeText(const RecordingTime& time) {
    char text[kTimeTextBytes];
    return formatTime(time, text, sizeof text) != 0 ? text : "?";
}

// The DvfFile of one raw frame, through the frame store: its header, then
// every sequence without its header block.
Bytes dvfOfRaw(const Bytes& raw) {
    // The heap must outlive the store, which is given back to it before the function returns the
    // copied bytes.
    Heap heap;
    FrameStore* store = allocFrameStore(heap, nullptr);
    // A gtest ASSERT needs a function that returns void, so the checks in this helper are EXPECTs
    // and a failure is reported without leaving the function.
    EXPECT_NE(store, nullptr);
    int32_t total = 0;
    EXPECT_EQ(fillFrameStoreFromRaw(raw.data(), raw.size(), store, &total), StatusOk);
    Bytes dvf(store->header, store->header + kHeaderBytes);
    // The total is the size of the finished DvfFile, header included, so what remains after the
    // header divided by the sequence size is the number of sequences: 12 or 10. The store keeps
    // the sequences at separate addresses, which is why they are appended one by one.
    for (int32_t q = 0; q < (total - kHeaderBytes) / kSequenceBytes; ++q) {
        dvf.insert(dvf.end(), store->sequences[q], store->sequences[q] + kSequenceBytes);
    }
    freeFrameStore(heap, store);
    return dvf;
}

// ---------------------------------------------------------------------------
// Frames written by ffmpeg's DV muxer (tests/data/make_pack_fixtures.sh)

struct MuxedCase {
    // Also the suffix of the generated test name, so it has to be unique within the table and made
    // of letters, digits or underscores.
    const char* name;
    // A fixture of exactly three consecutive raw frames; the test stops if the size is anything
    // else.
    const char* file;
    DvSystem system;
    Timecode first;  // what ffmpeg was told for frame 0
    // The same timecode as text; its last separator is a semicolon when the drop-frame flag is set
    // and a colon otherwise.
    const char* firstText;
    // Date and time are expected to be the same in each of the three frames; the timecode is what
    // moves on.
    RecordingDate date;
    RecordingTime time;
    // 0 stands for 4:3 and 1 for 16:9, as the source-control cases further down show.
    AspectFlag aspect;
};

// gtest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of a dump of the struct's bytes. It has to stay in the namespace of the type.
void PrintTo(const MuxedCase& c, std::ostream* os) {
    *os << c.name;
}

// The suite body is empty because each test reads its own fixture; the parameter carries the file
// and everything expected of it.
class MuxedFrames : public ::testing::TestWithParam<MuxedCase> {};

// Splits the stream into its frames and reads each through three routes: as raw bytes, as a
// DvfFile in memory and from a frame store. The raw reading is checked field by field against the
// table, and the other two are then compared with it as a whole.
TEST_P(MuxedFrames, ReadWhatFfmpegWasToldAndTimecodeCountsUp) {
    const MuxedCase& c = GetParam();
    const Bytes stream = test::readBytes(test::fixturePath(c.file));
    const size_t frameBytes = frameBytesOf(c.system);
    // Checked before any slicing, since the iterators below would run past the end of a shorter
    // file.
    ASSERT_EQ(stream.size(), 3 * frameBytes);
    int32_t firstCount = -1;
    for (size_t f = 0; f < 3; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // An exact copy of one frame, so that the reader is given neither the bytes nor the length
        // of its neighbours.
        const Bytes frame(stream.begin() + f * frameBytes, stream.begin() + (f + 1) * frameBytes);
        const FramePacks packs = readRawFramePacks(frame.data(), frame.size());
        EXPECT_EQ(packs.system, c.system);
        // Two subcode blocks and three VAUX blocks per sequence are expected to be recognised, so
        // one block with an unexpected ID would already fail here.
        EXPECT_EQ(packs.subcodeBlocks, 2 * sequencesOf(c.system));
        EXPECT_EQ(packs.vauxBlocks, 3 * sequencesOf(c.system));

        ASSERT_EQ(packs.timecode.state, PackState::Valid);
        // Without this check the next one would also pass for a frame with no timecode at all, as
        // 0 agreeing copies out of 0.
        EXPECT_GT(packs.timecode.copies, 0);
        EXPECT_EQ(packs.timecode.agreeing, packs.timecode.copies);
        // Returns -1 for a label that the system does not have, so the check for a count of at
        // least 0 also proves that the label exists.
        const int32_t count = timecodeToFrames(packs.timecode.value, c.system);
        ASSERT_GE(count, 0);
        if (f == 0) {
            EXPECT_EQ(packs.timecode.value, c.first);
            EXPECT_EQ(timecodeText(packs.timecode.value), c.firstText);
            firstCount = count;
        } else {
            // Compares counts and not labels, because drop-frame labels jump. For the 525-line
            // case the labels 00:00:59;28, 00:00:59;29 and 00:01:00;02 are frames 1798, 1799 and
            // 1800; for the 625-line case the counts are 93079, 93080 and 93081.
            EXPECT_EQ(count, firstCount + static_cast<int32_t>(f));
        }

        // The state is asserted before the value is looked at, since a value means something only
        // when the vote produced a Valid reading.
        ASSERT_EQ(packs.date.state, PackState::Valid);
        EXPECT_EQ(packs.date.value, c.date);
        EXPECT_EQ(packs.date.agreeing, packs.date.copies);
        ASSERT_EQ(packs.time.state, PackState::Valid);
        EXPECT_EQ(packs.time.value, c.time);
        EXPECT_EQ(packs.time.agreeing, packs.time.copies);

        ASSERT_EQ(packs.source.state, PackState::Valid);
        EXPECT_EQ(packs.source.value.system, c.system);
        EXPECT_EQ(packs.source.value.signalType, 0);
        ASSERT_EQ(packs.sourceControl.state, PackState::Valid);
        EXPECT_EQ(packs.sourceControl.value.aspect, c.aspect);

        // The same frame as a DvfFile, in memory and in a frame store.
        const Bytes dvf = dvfOfRaw(frame);
        // Whole FramePacks are compared, so the block counts, copy counts and states have to match
        // as well as the values. The DvfFile lacks the header block of each sequence, so its
        // system has to come from elsewhere than the DSF bit.
        EXPECT_EQ(readDvfFilePacks(dvf.data(), dvf.size()), packs);
        Heap heap;
        FrameStore* store = allocFrameStore(heap, nullptr);
        ASSERT_NE(store, nullptr);
        int32_t total = 0;
        // Here the store is filled from the DvfFile, while dvfOfRaw fills its own from the raw
        // frame; this covers the other way in.
        ASSERT_EQ(fillFrameStore(dvf.data(), dvf.size(), store, &total), StatusOk);
        EXPECT_EQ(readFrameStorePacks(*store), packs);
        freeFrameStore(heap, store);
    }
}

// The three frames carry three different timecodes. If the reader went on past the first frame,
// those copies would vote together and the counts would grow, so equality with the one-frame
// reading proves that it stops in time.
TEST_P(MuxedFrames, ReadOnlyTheFirstFrameOfAStream) {
    const MuxedCase& c = GetParam();
    const Bytes stream = test::readBytes(test::fixturePath(c.file));
    const FramePacks whole = readRawFramePacks(stream.data(), stream.size());
    const FramePacks first = readRawFramePacks(stream.data(), frameBytesOf(c.system));
    EXPECT_EQ(whole, first);
    EXPECT_EQ(whole.timecode.value, c.first);
}

// A 625-line frame whose header block of sequence 0 was lost: the zeros
// that stand there read as a 525-line header. Told the system (as the
// stream reader knows it from the other header blocks), the reader takes
// all twelve sequences and decodes as 625 lines, where bit 6 of the
// timecode's PC1 is no drop-frame flag.
TEST(RawFramePacks, AFrameOfAKnownSystemIsReadAsThatSystemWhateverItsFirstBlock) {
    // Turns on bit 6 of the first data byte in each timecode pack, then reads the frame intact,
    // with its first block zeroed, and with the system given. The bit makes the choice of system
    // visible in the decoded value.
    const Bytes stream = test::readBytes(test::fixturePath("packs625.dv"));
    Bytes frame(stream.begin(), stream.begin() + kRawFrameBytes625);
    for (size_t q = 0; q < 12; ++q) {
        // Blocks 1 and 2 of a sequence are the subcode blocks; block 0 is the header block.
        for (size_t b = 1; b <= 2; ++b) {
            for (size_t k = 0; k < 6; ++k) {
                // Steps over whole sequences and blocks, the 3 ID bytes of the block, then 8 bytes
                // per subcode slot, of which the first 3 are the slot's own ID. For q 0, b 1 and k
                // 0 that is byte 86, where the 5-byte pack starts.
                uint8_t* pack = &frame[q * kRawSequenceBytes + b * 80 + 3 + 8 * k + 3];
                // The first byte of a pack says what it holds, and 0x13 is the timecode. Other
                // packs in these slots must stay as they are, because the date is compared at the
                // end.
                if (pack[0] == 0x13) {
                    pack[1] |= 0x40;
                }
            }
        }
    }
    // Read before the damage, this is the reference: the header block still says 625 lines, so the
    // bit just set must not come out as a drop-frame flag.
    const FramePacks whole = readRawFramePacks(frame.data(), frame.size());
    ASSERT_EQ(whole.timecode.state, PackState::Valid);
    EXPECT_FALSE(whole.timecode.value.dropFrame);
    // A zeroed block still looks like a header block, since its section bits are 0, and its
    // cleared DSF bit means 525 lines.
    std::fill(frame.begin(), frame.begin() + 80, 0);
    const FramePacks guessed = readRawFramePacks(frame.data(), frame.size());
    EXPECT_EQ(guessed.system, kSystem525);
    // The label 01:02:03 frame 4 also exists in drop-frame counting, so the wrong guess yields a
    // plausible value and no Invalid state to warn of it.
    EXPECT_TRUE(guessed.timecode.value.dropFrame);
    const FramePacks told = readRawFramePacksAs(frame.data(), frame.size(), kSystem625);
    EXPECT_EQ(told.system, kSystem625);
    EXPECT_EQ(told.timecode.value, whole.timecode.value);
    // Equal copy counts show that all twelve sequences were read; stopping after ten would lose
    // the copies in the last two.
    EXPECT_EQ(told.timecode.copies, whole.timecode.copies);
    EXPECT_EQ(told.date, whole.date);
    // A system of 0 means unknown, and the reader then falls back on what the frame itself says,
    // wrong as that is here.
    EXPECT_EQ(readRawFramePacksAs(frame.data(), frame.size(), 0), guessed);
}

// A frame cut anywhere yields what its whole packs hold: no copy beyond the
// cut is read, and every reading still valid says what the whole frame says.
TEST_P(MuxedFrames, FrameCutShortGivesWhatIsThere) {
    // Reads growing prefixes of one frame and compares each with the full reading, then repeats
    // the cut on the DvfFile form so that both readers must stop at the same pack.
    const MuxedCase& c = GetParam();
    const Bytes stream = test::readBytes(test::fixturePath(c.file));
    const Bytes frame(stream.begin(), stream.begin() + frameBytesOf(c.system));
    const Bytes dvfWhole = dvfOfRaw(frame);
    const FramePacks full = readRawFramePacks(frame.data(), frame.size());
    // The first SSYB pack of sequence 0 ends at byte 80 + 3 + 3 + 5.
    const size_t firstPackEnd = 91;
    // The list must rise, because the copy count is checked against that of the previous cut. Cuts
    // 3 and 4 lie just before and just after the DSF byte at offset 3, 90 and 91 on either side of
    // the end of the first pack. Offset 333 into a sequence is 13 bytes into its second VAUX
    // block: the 3 ID bytes and exactly two packs.
    const std::vector<size_t> cuts = {0,
                                      3,
                                      4,
                                      firstPackEnd - 1,
                                      firstPackEnd,
                                      6 * 80 - 1,
                                      kRawSequenceBytes,
                                      kRawSequenceBytes + 91,
                                      5 * kRawSequenceBytes + 333,
                                      frame.size() - 1};
    // Below any possible count, so the first cut, which has 0 copies, passes the comparison.
    int32_t previousCopies = -1;
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // An exact-size copy, so that a sanitizer build sees any read past it.
        const Bytes raw(frame.begin(), frame.begin() + cut);
        const FramePacks packs = readRawFramePacks(raw.data(), raw.size());
        EXPECT_LE(packs.timecode.copies, full.timecode.copies);
        // More bytes may add copies but must not take any away.
        EXPECT_GE(packs.timecode.copies, previousCopies);
        previousCopies = packs.timecode.copies;
        // A cut leaves fewer copies to vote, so a reading may be Absent, but one that is Valid
        // must not differ from the full frame. The date and time below follow the same rule.
        if (packs.timecode.state == PackState::Valid) {
            EXPECT_EQ(packs.timecode.value, full.timecode.value);
        }
        if (packs.date.state == PackState::Valid) {
            EXPECT_EQ(packs.date.value, full.date.value);
        }
        if (packs.time.state == PackState::Valid) {
            EXPECT_EQ(packs.time.value, full.time.value);
        }
        // One byte short of a whole pack already counts as nothing; a partly present pack must not
        // be decoded.
        if (cut < firstPackEnd) {
            EXPECT_EQ(packs.timecode.state, PackState::Absent);
        }
        // With its last byte in place the first pack counts at once, and a single copy is enough
        // for a Valid reading.
        if (cut == firstPackEnd) {
            EXPECT_EQ(packs.timecode.copies, 1);
            EXPECT_EQ(packs.timecode.state, PackState::Valid);
        }

        // The DvfFile cut at the same place of the same sequence data.
        const size_t inSequence = cut % kRawSequenceBytes;
        // A cut at 91 becomes the file header plus 11 bytes. A cut 91 bytes into the second raw
        // sequence becomes the file header, one whole stored sequence and 11 bytes. A cut inside a
        // sequence's header block adds nothing, because the DvfFile has no bytes for it.
        const size_t dvfCut = kHeaderBytes + cut / kRawSequenceBytes * kSequenceBytes +
                              (inSequence > 80 ? inSequence - 80 : 0);
        const Bytes dvf(dvfWhole.begin(), dvfWhole.begin() + dvfCut);
        const FramePacks fromDvf = readDvfFilePacks(dvf.data(), dvf.size());
        // Copy counts are compared here and not whole readings: the DvfFile keeps its file header
        // at each cut, while the shortest raw cuts have lost the byte that tells the system.
        EXPECT_EQ(fromDvf.timecode.copies, packs.timecode.copies);
        EXPECT_EQ(fromDvf.date.copies, packs.date.copies);
    }
    // A null pointer must give an empty reading even when the length beside it is not 0.
    EXPECT_EQ(readRawFramePacks(nullptr, 100).timecode.state, PackState::Absent);
    EXPECT_EQ(readDvfFilePacks(nullptr, 100).timecode.state, PackState::Absent);
}

// The timecode lists hours, minutes, seconds, frames, drop-frame flag and colour-frame flag. The
// date ends with a time zone flag and the raw zone byte, 0xFF when no zone is recorded; the time
// ends with a frame flag and frame number. The 525-line stream starts at 00:00:59;28 so that its
// three frames cross into a minute where two labels are dropped.
INSTANTIATE_TEST_SUITE_P(FfmpegMuxer, MuxedFrames,
                         ::testing::Values(MuxedCase{"Pal",
                                                     "packs625.dv",
                                                     kSystem625,
                                                     {1, 2, 3, 4, false, false},
                                                     "01:02:03:04",
                                                     {2001, 7, 4, false, 0xFF},
                                                     {10, 20, 30, false, 0},
                                                     0},
                                           MuxedCase{"NtscDropFrameWide",
                                                     "packs525.dv",
                                                     kSystem525,
                                                     {0, 0, 59, 28, true, false},
                                                     "00:00:59;28",
                                                     {1999, 12, 31, false, 0xFF},
                                                     {23, 59, 58, false, 0},
                                                     1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The third frame of the drop-frame stream is the first of minute 1, whose
// labels ;00 and ;01 do not exist.
TEST(MuxedDropFrame, ThirdFrameSkipsTheDroppedLabels) {
    const Bytes stream = test::readBytes(test::fixturePath("packs525.dv"));
    ASSERT_EQ(stream.size(), 3u * kRawFrameBytes525);
    // Points straight at the third frame and gives the length of one frame, so nothing before or
    // after it is read. It is frame 1798 + 2 = 1800 from midnight, whose label is 00:01:00;02.
    const FramePacks third =
        readRawFramePacks(stream.data() + 2 * kRawFrameBytes525, kRawFrameBytes525);
    ASSERT_EQ(third.timecode.state, PackState::Valid);
    EXPECT_EQ(timecodeText(third.timecode.value), "00:01:00;02");
}

// The committed stills were wrapped from their raw frames; both paths read
// the same packs, and the 16:9 reading agrees with the container's test.
TEST(CommittedStills, DvfFileReadsAsItsRawFrame) {
    // Each name stands for a pair of fixtures, the raw frame and the DvfFile holding the same
    // picture.
    for (const char* name : {"dv625", "dv525"}) {
        SCOPED_TRACE(name);
        const Bytes raw = test::readBytes(test::fixturePath(std::string(name) + ".dv"));
        const Bytes dvf = test::readBytes(test::fixturePath(std::string(name) + ".dvf"));
        const FramePacks fromRaw = readRawFramePacks(raw.data(), raw.size());
        EXPECT_EQ(readDvfFilePacks(dvf.data(), dvf.size()), fromRaw);
        // Two empty readings would also be equal, so one pack is required to be there.
        EXPECT_EQ(fromRaw.source.state, PackState::Valid);
    }
    // Checks the aspect that the pack reader finds against the one parseDvfHeader reports, for a
    // normal and a wide still of each system.
    for (const char* name : {"dv625.dvf", "dv625w.dvf", "dv525.dvf", "dv525w.dvf"}) {
        SCOPED_TRACE(name);
        Bytes dvf = test::readBytes(test::fixturePath(name));
        const FramePacks packs = readDvfFilePacks(dvf.data(), dvf.size());
        Heap heap;
        FrameStore* store = allocFrameStore(heap, nullptr);
        ASSERT_NE(store, nullptr);
        // The total is optional; null is passed because the size is already known from the file.
        ASSERT_EQ(fillFrameStore(dvf.data(), dvf.size(), store, nullptr), StatusOk);
        // Neither starting value is a real answer, so the comparisons below fail if parseDvfHeader
        // leaves them unwritten.
        DvSystem system = 0;
        AspectFlag aspect = -1;
        ASSERT_EQ(parseDvfHeader(store->header, static_cast<int32_t>(dvf.size()), store, &system,
                                 &aspect),
                  StatusOk);
        ASSERT_EQ(packs.sourceControl.state, PackState::Valid);
        EXPECT_EQ(packs.sourceControl.value.aspect, aspect);
        EXPECT_EQ(packs.system, system);
        // The header as parseDvfHeader leaves it (fields reversed) names the
        // same system.
        EXPECT_EQ(readFrameStorePacks(*store), packs);
        freeFrameStore(heap, store);
    }
}

// ---------------------------------------------------------------------------
// Hand-made frames

// A raw frame of `system` with every block ID in place and every pack slot of
// its subcode and VAUX blocks "no information".
class SyntheticFrame {
  public:
    // The bytes start as zeros; the loop then gives each block its ID, fills the pack areas with
    // 0xFF and sets the DSF byte. The result reads as an intact frame with no packs, to which a
    // test adds packs or damage.
    explicit SyntheticFrame(DvSystem system) : bytes_(frameBytesOf(system), 0) {
        for (int32_t q = 0; q < sequencesOf(system); ++q) {
            uint8_t* sequence = bytes_.data() + static_cast<size_t>(q) * kRawSequenceBytes;
            for (int32_t b = 0; b < kDifBlocksPerSequence; ++b) {
                uint8_t* block = sequence + b * kDifBlockBytes;
                // Block 0 is the header, 1 and 2 are subcode, 3 to 5 are VAUX, and the rest are
                // labelled as video, which is enough for a frame whose packs alone are read.
                const int32_t section = b == 0 ? 0 : b < 3 ? 1 : b < 6 ? 2 : 4;
                // The section sits in the top three bits and the lower five are set, giving 0x1F
                // for the header, 0x3F for subcode, 0x5F for VAUX and 0x9F for video. The damage
                // tests write these same values into the wrong blocks.
                block[0] = static_cast<uint8_t>(section << 5 | 0x1F);
                // The sequence number is in the high four bits, so sequence 1 has 0x17 here.
                block[1] = static_cast<uint8_t>(q << 4 | 0x07);
                // Blocks are numbered within their section: blocks 1 and 2 become subcode 0 and 1,
                // and blocks 3 to 5 become VAUX 0 to 2. The other blocks get 0.
                block[2] = static_cast<uint8_t>(b == 0 ? 0 : b < 3 ? b - 1 : b < 6 ? b - 3 : 0);
                if (section == 1 || section == 2) {
                    // A pack whose header byte is 0xFF counts as no information, so this fill
                    // leaves the slots empty; zeros would look like packs of type 0. The 3 ID
                    // bytes are left alone.
                    std::memset(block + 3, 0xFF, kDifBlockBytes - 3);
                }
            }
            // The two values differ in bit 7 alone, and that bit selects 625 lines when set and
            // 525 when clear.
            sequence[3] = system == kSystem625 ? 0xBF : 0x3F;  // DSF
        }
    }

    // Writes `copies` copies of `pack` into the next free subcode slots.
    void addSubcode(const Bytes& pack, int32_t copies) {
        // A sequence has 12 subcode slots, 6 in each of its two blocks: slot 7 is block 2, place 1
        // of sequence 0, and slot 13 is block 1, place 1 of sequence 1. The counter runs on
        // between calls, so later packs follow earlier ones. A frame has room for 144 in 625 lines
        // or 120 in 525, and callers must stay within that, as nothing checks it.
        for (int32_t i = 0; i < copies; ++i, ++subcodeSlots_) {
            const int32_t q = subcodeSlots_ / 12;
            const int32_t b = 1 + subcodeSlots_ % 12 / 6;
            const int32_t k = subcodeSlots_ % 6;
            // Skips the block ID and then the 3 ID bytes of the slot itself. The pack must hold at
            // least 5 bytes.
            std::memcpy(at(q, b) + 3 + 8 * k + 3, pack.data(), 5);
        }
    }

    // Writes `copies` copies of `pack` into the next free VAUX slots.
    void addVaux(const Bytes& pack, int32_t copies) {
        // A sequence has 45 VAUX slots, 15 in each of three blocks, so slot 20 is block 4, place 5
        // of sequence 0. As with the subcode slots, the caller must not ask for more than the
        // frame holds.
        for (int32_t i = 0; i < copies; ++i, ++vauxSlots_) {
            const int32_t q = vauxSlots_ / 45;
            const int32_t b = 3 + vauxSlots_ % 45 / 15;
            const int32_t k = vauxSlots_ % 15;
            // VAUX packs follow one another with no ID of their own. Fifteen of them end at byte
            // 78 of the block, leaving the last two bytes unused.
            std::memcpy(at(q, b) + 3 + 5 * k, pack.data(), 5);
        }
    }

    // Gives the first byte of a block, its ID, for writing. Tests use it to damage IDs or the DSF
    // byte. The vector is not resized after construction, so the pointer stays good while the
    // frame exists.
    uint8_t* at(int32_t q, int32_t block) {
        return bytes_.data() + static_cast<size_t>(q) * kRawSequenceBytes + block * kDifBlockBytes;
    }

    FramePacks read() const { return readRawFramePacks(bytes_.data(), bytes_.size()); }
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
    // Subcode and VAUX slots are counted separately, so packs can be added to the two areas in any
    // order.
    int32_t subcodeSlots_ = 0;
    int32_t vauxSlots_ = 0;
};

// Selects which reading of FramePacks a table row is about. It also decides where the packs go:
// timecodes into subcode slots, the other kinds into VAUX slots.
enum class Kind { Timecode, Date, Time, Source, SourceControl, Camera, Lens, Shutter };

// A run of identical packs. Each pack is its header byte followed by the four data bytes PC1 to
// PC4.
struct Copies {
    Bytes pack;
    int32_t count;
};

struct PackCase {
    const char* name;
    DvSystem system;
    Kind kind;
    // Written in the order given, so a row can place a minority before and after the majority.
    std::vector<Copies> copies;
    PackState state;
    // Copies that decode to a possible value. Copies that do not are still counted as found but
    // have no vote.
    int32_t valid;
    // The size of the largest group of equal valid copies; in a tie it is the size of one of the
    // tied groups.
    int32_t agreeing;
    const char* text;  // the value as text when Valid
};

// A reading with its value turned into text, so that one test body can check readings of different
// types.
struct Outcome {
    PackState state;
    int32_t copies;
    int32_t valid;
    int32_t agreeing;
    std::string text;
};

template <class T, class Describe>
Outcome outcomeOf(const PackReading<T>& reading, Describe describe) {
    // The value is described just when it is Valid; in the other states the text is empty, and the
    // describing function is not called on a value nobody voted for.
    return {reading.state, reading.copies, reading.valid, reading.agreeing,
            reading.state == PackState::Valid ? describe(reading.value) : std::string()};
}

// Picks the reading for the kind and passes it to the template above with a function that turns
// every field the table checks into text.
Outcome outcomeOf(const FramePacks& packs, Kind kind) {
    switch (kind) {
        case Kind::Timecode:
            return outcomeOf(packs.timecode, timecodeText);
        case Kind::Date:
            return outcomeOf(packs.date, dateText);
        case Kind::Time:
            return outcomeOf(packs.time, [](const RecordingTime& t) {
                // The frame number follows a dot without padding and is left out when the pack has
                // none, so 10:20:30 and 10:20:30.12 tell the two cases apart.
                return timeText(t) + (t.hasFrames ? "." + std::to_string(t.frames) : "");
            });
        case Kind::Source:
            return outcomeOf(packs.source, [](const SourceInfo& s) {
                // Shows the system named by the pack, which may differ from the system of the
                // frame that carries it.
                return std::to_string(s.system) + "/" + std::to_string(s.signalType);
            });
        case Kind::SourceControl:
            return outcomeOf(packs.sourceControl,
                             [](const SourceControl& s) { return s.aspect != 0 ? "16:9" : "4:3"; });
        case Kind::Camera:
            // F-number, then iris, exposure mode, gain, white balance mode
            // and light, manual focus and focus distance.
            return outcomeOf(packs.camera, [](const CameraSettings& c) {
                // The iris code follows the F-number in the text because several codes share one:
                // both -1, not recorded, and 62, closed, give F0.0.
                char fNumber[16];
                std::snprintf(fNumber, sizeof fNumber, "F%.1f ", irisFNumber(c.iris));
                return fNumber + std::to_string(c.iris) + "/" + std::to_string(c.exposureMode) +
                       "/" + std::to_string(c.gain) + "/" + std::to_string(c.whiteBalanceMode) +
                       "/" + std::to_string(c.whiteBalance) + "/" + std::to_string(c.manualFocus) +
                       "/" + std::to_string(c.focusDistance);
            });
        case Kind::Lens:
            // Focal length, electronic zoom, stabiliser, then each panning
            // speed with its direction (+ with the scan, - against it).
            return outcomeOf(packs.lens, [](const CameraLens& l) {
                // A negative speed means that no panning was recorded and hides the direction.
                // Speed 0 is a recorded value and keeps its sign, so a camera that stands still
                // reads "+0" and not "none".
                const auto pan = [](int32_t speed, bool against) {
                    return speed < 0 ? std::string("none")
                                     : (against ? "-" : "+") + std::to_string(speed);
                };
                return std::to_string(l.focalLength) + "mm/" + std::to_string(l.electronicZoom) +
                       "/" + (l.stabiliser ? "IS" : "-") + "/" +
                       pan(l.horizontalPanning, l.panningLeft) + "/" +
                       pan(l.verticalPanning, l.panningUp) +
                       (lensRecordsAnything(l) ? "" : " nothing");
            });
        case Kind::Shutter:
            // A speed that was not recorded reads as -1. A stored speed of 0 is not a value and
            // makes the pack invalid.
            return outcomeOf(packs.shutter,
                             [](const ShutterSpeed& s) { return std::to_string(s.speed); });
    }
    // Each enumerator returns inside the switch, so this line just gives the function a result for
    // values outside the enum.
    return {};
}

void PrintTo(const PackCase& c, std::ostream* os) {
    *os << c.name;
}

class HandMadePacks : public ::testing::TestWithParam<PackCase> {};

// Builds a frame holding the packs of the row, reads it back once and checks the state, the three
// counts and the text. For a state other than Valid the expected text is empty whatever the row
// says.
TEST_P(HandMadePacks, StateCountsAndValue) {
    const PackCase& c = GetParam();
    SyntheticFrame frame(c.system);
    int32_t written = 0;
    for (const Copies& copies : c.copies) {
        if (c.kind == Kind::Timecode) {
            frame.addSubcode(copies.pack, copies.count);
        } else {
            frame.addVaux(copies.pack, copies.count);
        }
        // Packs with the header 0xFF are the same as empty slots, so they do not count as copies:
        // twelve of them leave the expected number at 0. A known header followed by all-ones data
        // does count, and then fails to decode.
        written += copies.pack[0] == 0xFF ? 0 : copies.count;
    }
    const FramePacks packs = frame.read();
    EXPECT_EQ(packs.system, c.system);
    const Outcome got = outcomeOf(packs, c.kind);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.copies, written);
    EXPECT_EQ(got.valid, c.valid);
    EXPECT_EQ(got.agreeing, c.agreeing);
    EXPECT_EQ(got.text, c.state == PackState::Valid ? c.text : "");
}

// Short names that keep the rows of the table readable.
constexpr PackState kAbsent = PackState::Absent;
constexpr PackState kInvalid = PackState::Invalid;
constexpr PackState kValid = PackState::Valid;
constexpr DvSystem k525 = kSystem525;
constexpr DvSystem k625 = kSystem625;

// The digits are binary-coded decimal, and the bytes run from frames through seconds and minutes
// to hours. 0x83 is second 03 with bit 7 set, 0x82 minute 02 with bit 7 set, and 0xC1 hour 01 with
// the top two bits set.
const Bytes kTc1 = {0x13, 0x04, 0x83, 0x82, 0xC1};  // 01:02:03:04, flag bits set
// The same time without the flag bits; it must vote together with kTc1.
const Bytes kTc1Bare = {0x13, 0x04, 0x03, 0x02, 0x01};
// One frame later than kTc1, so it is a valid copy that disagrees.
const Bytes kTc2 = {0x13, 0x05, 0x03, 0x02, 0x01};

// The numbers in each row are valid copies, then agreeing ones. Copies that cannot be decoded drop
// out first, then the largest group wins: four bad timecodes and one good one give 1 and 1. Runs
// of 1, 3 and 1 give 5 valid and 3 agreeing, whereas 2 against 2 gives 4 and 2 but no winner, so
// the state is Invalid. Two-digit years from 95 up belong to the 1900s and lower ones to the
// 2000s.
INSTANTIATE_TEST_SUITE_P(
    Table, HandMadePacks,
    ::testing::Values(
        PackCase{"TimecodeAllCopiesAgree",
                 k625,
                 Kind::Timecode,
                 {{kTc1, 5}},
                 kValid,
                 5,
                 5,
                 "01:02:03:04"},
        PackCase{"TimecodeFlagBitsLeftOutOfTheVote",
                 k625,
                 Kind::Timecode,
                 {{kTc1, 2}, {kTc1Bare, 2}},
                 kValid,
                 4,
                 4,
                 "01:02:03:04"},
        PackCase{"TimecodeNoCopies", k625, Kind::Timecode, {}, kAbsent, 0, 0, ""},
        PackCase{"TimecodeAllOnesPacksAreNoInformation",
                 k625,
                 Kind::Timecode,
                 {{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 12}},
                 kAbsent,
                 0,
                 0,
                 ""},
        PackCase{"TimecodeAllOnesData",
                 k625,
                 Kind::Timecode,
                 {{{0x13, 0xFF, 0xFF, 0xFF, 0xFF}, 3}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimecodeFrameDigitAbove9",
                 k625,
                 Kind::Timecode,
                 {{{0x13, 0x0A, 0x00, 0x00, 0x00}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimecodeSecondDigitAbove9",
                 k625,
                 Kind::Timecode,
                 {{{0x13, 0x00, 0x0B, 0x00, 0x00}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimecodeSecond60",
                 k625,
                 Kind::Timecode,
                 {{{0x13, 0x00, 0x60, 0x00, 0x00}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimecodeMinute60",
                 k625,
                 Kind::Timecode,
                 {{{0x13, 0x00, 0x00, 0x60, 0x00}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimecodeHour23",
                 k625,
                 Kind::Timecode,
                 {{{0x13, 0x24, 0x59, 0x59, 0x23}, 1}},
                 kValid,
                 1,
                 1,
                 "23:59:59:24"},
        PackCase{"TimecodeHour24",
                 k625,
                 Kind::Timecode,
                 {{{0x13, 0x00, 0x00, 0x00, 0x24}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimecodeFrame25In625",
                 k625,
                 Kind::Timecode,
                 {{{0x13, 0x25, 0x00, 0x00, 0x00}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimecodeFrame29In525",
                 k525,
                 Kind::Timecode,
                 {{{0x13, 0x29, 0x00, 0x00, 0x00}, 2}},
                 kValid,
                 2,
                 2,
                 "00:00:00:29"},
        PackCase{"TimecodeFrame30In525",
                 k525,
                 Kind::Timecode,
                 {{{0x13, 0x30, 0x00, 0x00, 0x00}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimecodeDropFrameIn525",
                 k525,
                 Kind::Timecode,
                 {{{0x13, 0x42, 0x00, 0x01, 0x00}, 3}},
                 kValid,
                 3,
                 3,
                 "00:01:00;02"},
        PackCase{"TimecodeDropFrameBitMeansNothingIn625",
                 k625,
                 Kind::Timecode,
                 {{{0x13, 0x42, 0x00, 0x01, 0x00}, 3}},
                 kValid,
                 3,
                 3,
                 "00:01:00:02"},
        PackCase{"TimecodeDroppedLabelIn525",
                 k525,
                 Kind::Timecode,
                 {{{0x13, 0x41, 0x00, 0x01, 0x00}, 3}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimecodeTenthMinuteKeepsLabel00",
                 k525,
                 Kind::Timecode,
                 {{{0x13, 0x40, 0x00, 0x10, 0x00}, 3}},
                 kValid,
                 3,
                 3,
                 "00:10:00;00"},
        PackCase{"TimecodeDropAndNonDropCopiesDisagree",
                 k525,
                 Kind::Timecode,
                 {{{0x13, 0x42, 0x00, 0x01, 0x00}, 2}, {{0x13, 0x02, 0x00, 0x01, 0x00}, 1}},
                 kValid,
                 3,
                 2,
                 "00:01:00;02"},
        PackCase{"TimecodeMajorityWins",
                 k625,
                 Kind::Timecode,
                 {{kTc2, 1}, {kTc1, 3}, {kTc2, 1}},
                 kValid,
                 5,
                 3,
                 "01:02:03:04"},
        PackCase{"TimecodeConflictingCopiesTie",
                 k625,
                 Kind::Timecode,
                 {{kTc1, 2}, {kTc2, 2}},
                 kInvalid,
                 4,
                 2,
                 ""},
        PackCase{"TimecodeInvalidCopiesDoNotVote",
                 k625,
                 Kind::Timecode,
                 {{{0x13, 0x0A, 0x00, 0x00, 0x00}, 4}, {kTc2, 1}},
                 kValid,
                 1,
                 1,
                 "01:02:03:05"},
        PackCase{"TimecodeEveryCopyOfTheFrame",
                 k625,
                 Kind::Timecode,
                 {{kTc1, 144}},
                 kValid,
                 144,
                 144,
                 "01:02:03:04"},
        PackCase{"DateYearBelow95Is20xx",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0xC4, 0x07, 0x94}, 2}},
                 kValid,
                 2,
                 2,
                 "2094-07-04"},
        PackCase{"DateYear75Is2075",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x04, 0x07, 0x75}, 2}},
                 kValid,
                 2,
                 2,
                 "2075-07-04"},
        PackCase{"DateYear95Is19xx",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x04, 0x07, 0x95}, 2}},
                 kValid,
                 2,
                 2,
                 "1995-07-04"},
        PackCase{"DateDayOfWeekLeftOut",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x04, 0xE7, 0x01}, 1}, {{0x62, 0xFF, 0x04, 0x27, 0x01}, 1}},
                 kValid,
                 2,
                 2,
                 "2001-07-04"},
        PackCase{"DateAllOnesData",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0xFF, 0xFF, 0xFF}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"DateMonth13",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x01, 0x13, 0x01}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"DateMonth0",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x01, 0x00, 0x01}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"DateDay0",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x00, 0x01, 0x01}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"DateDay32",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x32, 0x01, 0x01}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"DateDay31OfApril",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x31, 0x04, 0x01}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"DateFebruary29Of2000",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x29, 0x02, 0x00}, 2}},
                 kValid,
                 2,
                 2,
                 "2000-02-29"},
        PackCase{"DateFebruary29Of2001",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x29, 0x02, 0x01}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"DateYearDigitAbove9",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x01, 0x01, 0xA1}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"DateOtherTimeZoneDisagrees",
                 k625,
                 Kind::Date,
                 {{{0x62, 0xFF, 0x04, 0x07, 0x01}, 1}, {{0x62, 0x09, 0x04, 0x07, 0x01}, 1}},
                 kInvalid,
                 2,
                 1,
                 ""},
        PackCase{"TimeWithoutFrames",
                 k625,
                 Kind::Time,
                 {{{0x63, 0xFF, 0xB0, 0xA0, 0xD0}, 3}},
                 kValid,
                 3,
                 3,
                 "10:20:30"},
        PackCase{"TimeWithFrames",
                 k625,
                 Kind::Time,
                 {{{0x63, 0xD2, 0xB0, 0xA0, 0xD0}, 3}},
                 kValid,
                 3,
                 3,
                 "10:20:30.12"},
        PackCase{"TimeFrame25In625",
                 k625,
                 Kind::Time,
                 {{{0x63, 0x25, 0x00, 0x00, 0x00}, 1}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimeFrame25In525",
                 k525,
                 Kind::Time,
                 {{{0x63, 0x25, 0x00, 0x00, 0x00}, 1}},
                 kValid,
                 1,
                 1,
                 "00:00:00.25"},
        PackCase{"TimeHour24",
                 k625,
                 Kind::Time,
                 {{{0x63, 0xFF, 0x00, 0x00, 0x24}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimeMinuteDigitAbove9",
                 k625,
                 Kind::Time,
                 {{{0x63, 0xFF, 0x00, 0x0C, 0x00}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"TimeAllOnesData",
                 k625,
                 Kind::Time,
                 {{{0x63, 0xFF, 0xFF, 0xFF, 0xFF}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"Source625",
                 k625,
                 Kind::Source,
                 {{{0x60, 0xFF, 0xFF, 0xE0, 0xFF}, 4}},
                 kValid,
                 4,
                 4,
                 "625/0"},
        PackCase{"Source525In625Frame",
                 k625,
                 Kind::Source,
                 {{{0x60, 0xFF, 0xFF, 0xC0, 0xFF}, 4}},
                 kValid,
                 4,
                 4,
                 "525/0"},
        PackCase{"SourceNoCopies", k525, Kind::Source, {}, kAbsent, 0, 0, ""},
        PackCase{"SourceControlWide",
                 k525,
                 Kind::SourceControl,
                 {{{0x61, 0x3F, 0xCA, 0xFC, 0xFF}, 3}},
                 kValid,
                 3,
                 3,
                 "16:9"},
        PackCase{"SourceControlNarrow",
                 k525,
                 Kind::SourceControl,
                 {{{0x61, 0x3F, 0xC8, 0xFC, 0xFF}, 3}},
                 kValid,
                 3,
                 3,
                 "4:3"},
        PackCase{"SourceControlConflictTie",
                 k625,
                 Kind::SourceControl,
                 {{{0x61, 0x3F, 0xC8, 0xFC, 0xFF}, 1}, {{0x61, 0x3F, 0xCA, 0xFC, 0xFF}, 1}},
                 kInvalid,
                 2,
                 1,
                 ""},
        // Iris 16 (the reserved bits above it set), full automatic exposure
        // with AGC step 3, automatic white balance for sunlight, focused by
        // hand at 7 x 10^2 cm.
        PackCase{"CameraAllRecorded",
                 k625,
                 Kind::Camera,
                 {{{0x70, 0xD0, 0x03, 0x04, 0x9E}, 4}},
                 kValid,
                 4,
                 4,
                 "F4.0 16/0/3/0/4/1/700"},
        PackCase{"CameraIrisPriorityIndoors",
                 k525,
                 Kind::Camera,
                 {{{0x70, 0xC8, 0x3F, 0x61, 0x0D}, 2}},
                 kValid,
                 2,
                 2,
                 "F2.0 8/3/-1/3/1/0/30"},
        PackCase{"CameraNothingRecorded",
                 k625,
                 Kind::Camera,
                 {{{0x70, 0xFF, 0xFF, 0xFF, 0x7F}, 2}},
                 kValid,
                 2,
                 2,
                 "F0.0 -1/-1/-1/-1/-1/0/-1"},
        PackCase{"CameraIrisClosed",
                 k625,
                 Kind::Camera,
                 {{{0x70, 0xFE, 0xFF, 0xFF, 0x7F}, 1}},
                 kValid,
                 1,
                 1,
                 "F0.0 62/-1/-1/-1/-1/0/-1"},
        PackCase{"CameraReservedCodesRefused",
                 k625,
                 Kind::Camera,
                 {{{0x70, 0xD0, 0x53, 0x04, 0x9E}, 1},
                  {{0x70, 0xD0, 0x03, 0x84, 0x9E}, 1},
                  {{0x70, 0xD0, 0x03, 0x07, 0x9E}, 1}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"CameraCopiesVote",
                 k625,
                 Kind::Camera,
                 {{{0x70, 0xD0, 0x03, 0x04, 0x9E}, 3}, {{0x70, 0xD1, 0x03, 0x04, 0x9E}, 1}},
                 kValid,
                 4,
                 3,
                 "F4.0 16/0/3/0/4/1/700"},
        // Focal length 0x5B: 45 x 10^1 mm; electronic zoom 2.5 times (the
        // enable bit above it set), the stabiliser on, panning left at step
        // 12 and not tilting (speed 0 downwards; the reserved bits of PC1
        // set).
        PackCase{"LensAllRecorded",
                 k625,
                 Kind::Lens,
                 {{{0x71, 0xC0, 0x4C, 0x5B, 0xA5}, 3}},
                 kValid,
                 3,
                 3,
                 "450mm/25/IS/-12/+0"},
        // 0x46: 35 x 10^0 mm; no zoom recorded; stabiliser off; tilting up
        // at step 3, no horizontal panning recorded.
        PackCase{"LensFocalLengthAndTilt",
                 k525,
                 Kind::Lens,
                 {{{0x71, 0xE3, 0xFF, 0x46, 0xFF}, 2}},
                 kValid,
                 2,
                 2,
                 "35mm/-1/-/none/-3"},
        PackCase{"LensNothingRecorded",
                 k625,
                 Kind::Lens,
                 {{{0x71, 0xFF, 0xFF, 0xFF, 0xFF}, 2}},
                 kValid,
                 2,
                 2,
                 "-1mm/-1/-/none/none nothing"},
        // Tenths of the zoom above 9 are no value.
        PackCase{"LensZoomTenthsRefused",
                 k625,
                 Kind::Lens,
                 {{{0x71, 0xC0, 0x4C, 0x5B, 0x1A}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""},
        PackCase{"LensCopiesVote",
                 k625,
                 Kind::Lens,
                 {{{0x71, 0xC0, 0x4C, 0x5B, 0xA5}, 1}, {{0x71, 0xC0, 0x4C, 0x5A, 0xA5}, 2}},
                 kValid,
                 3,
                 2,
                 "45mm/25/IS/-12/+0"},
        // The speed's low byte in PC3, its high 7 bits in PC4 (bit 7 is no
        // part of it).
        PackCase{"ShutterOneIn250",
                 k625,
                 Kind::Shutter,
                 {{{0x7F, 0xFF, 0xFF, 0xFA, 0x80}, 2}},
                 kValid,
                 2,
                 2,
                 "250"},
        PackCase{"ShutterOneIn10000",
                 k525,
                 Kind::Shutter,
                 {{{0x7F, 0xFF, 0xFF, 0x10, 0x27}, 2}},
                 kValid,
                 2,
                 2,
                 "10000"},
        PackCase{"ShutterNotRecorded",
                 k625,
                 Kind::Shutter,
                 {{{0x7F, 0xFF, 0xFF, 0xFF, 0xFF}, 1}},
                 kValid,
                 1,
                 1,
                 "-1"},
        PackCase{"ShutterZeroRefused",
                 k625,
                 Kind::Shutter,
                 {{{0x7F, 0xFF, 0xFF, 0x00, 0x80}, 2}},
                 kInvalid,
                 0,
                 0,
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Dates and times are carried by both VAUX and subcode; all copies vote.
TEST(HandMadeFrame, DateAndTimeCopiesOfSubcodeAndVauxVoteTogether) {
    // The subcode has 3 copies of the 1999 date and VAUX has 2, against 4 VAUX copies of
    // 2000-01-01. VAUX alone would choose the other date; counted together, the 1999 date wins by
    // 5 to 4 out of 9.
    SyntheticFrame frame(kSystem525);
    frame.addSubcode({0x62, 0x81, 0x31, 0x12, 0x99}, 3);
    frame.addVaux({0x62, 0x81, 0x31, 0x12, 0x99}, 2);
    frame.addVaux({0x62, 0xFF, 0x01, 0x01, 0x00}, 4);
    frame.addSubcode({0x63, 0xFF, 0x58, 0x59, 0x23}, 1);
    const FramePacks packs = frame.read();
    ASSERT_EQ(packs.date.state, PackState::Valid);
    EXPECT_EQ(packs.date.copies, 9);
    EXPECT_EQ(packs.date.agreeing, 5);
    // The zone byte 0x81 is not 0xFF, so the flag is set and the byte is kept as recorded.
    EXPECT_EQ(packs.date.value, (RecordingDate{1999, 12, 31, true, 0x81}));
    // The single time copy stands in the subcode, which shows that times are not looked for in
    // VAUX alone.
    ASSERT_EQ(packs.time.state, PackState::Valid);
    EXPECT_EQ(packs.time.value, (RecordingTime{23, 59, 58, false, 0}));
}

TEST(HandMadeFrame, ColourFrameFlag) {
    SyntheticFrame frame(kSystem625);
    // 0x84 is frame 04 with bit 7 set, and in this byte that bit is the colour-frame flag. Bit 6
    // is clear.
    frame.addSubcode({0x13, 0x84, 0x03, 0x02, 0x01}, 2);
    const FramePacks packs = frame.read();
    ASSERT_EQ(packs.timecode.state, PackState::Valid);
    EXPECT_TRUE(packs.timecode.value.colourFrame);
    EXPECT_EQ(packs.timecode.value, (Timecode{1, 2, 3, 4, false, true}));
}

// Packs count only in blocks whose IDs name the section, the sequence and
// the block number that their place in the frame says.
TEST(HandMadeFrame, PacksOnlyFromBlocksWhoseIdsSayWhereTheyAre) {
    const Bytes tc = {0x13, 0x04, 0x03, 0x02, 0x01};
    const Bytes date = {0x62, 0xFF, 0x04, 0x07, 0x01};
    struct Damage {
        const char* name;
        // Index into the 3 ID bytes of the block: 0 is the section, 1 the sequence and 2 the block
        // number.
        int32_t byte;
        uint8_t value;
    };
    // Each round spoils one ID byte in one subcode block and one VAUX block, leaving the packs
    // themselves untouched.
    for (const Damage& damage :
         {Damage{"section type VAUX", 0, 0x5F}, Damage{"section type video", 0, 0x9F},
          Damage{"other sequence number", 1, 0x17}, Damage{"other block number", 2, 0x02}}) {
        SCOPED_TRACE(damage.name);
        SyntheticFrame frame(kSystem625);
        // Six copies fill the block completely and fifteen fill the VAUX block, so with these two
        // blocks refused no copy is left elsewhere in the frame.
        frame.addSubcode(tc, 6);  // sequence 0, subcode block 1
        frame.addVaux(date, 15);  // sequence 0, VAUX block 3
        frame.at(0, 1)[damage.byte] = damage.value;
        // 0x5F is the correct first byte of a VAUX block and would do no damage here, so this
        // block is given the subcode section instead. The values for the other two bytes are wrong
        // for both blocks, since each is number 0 of its section in sequence 0.
        frame.at(0, 3)[damage.byte] = damage.byte == 0 ? 0x3F : damage.value;
        const FramePacks packs = frame.read();
        EXPECT_EQ(packs.timecode.state, PackState::Absent);
        EXPECT_EQ(packs.date.state, PackState::Absent);
        // One block of each kind is refused: 24 - 1 = 23 and 36 - 1 = 35. The other blocks are
        // still counted although their slots are empty.
        EXPECT_EQ(packs.subcodeBlocks, 23);
        EXPECT_EQ(packs.vauxBlocks, 35);
    }
}

// Without a header block at the start the frame's 12 possible sequences are
// read, and the source pack gives the system.
TEST(HandMadeFrame, WithoutHeaderBlockSystemComesFromSourcePack) {
    SyntheticFrame frame(kSystem625);
    frame.addVaux({0x60, 0xFF, 0xFF, 0xE0, 0xFF}, 3);
    frame.addSubcode({0x13, 0x25, 0x00, 0x00, 0x00}, 2);  // frame 25: only in 525 lines
    // Relabels the first block as video. Its DSF byte still says 625 lines, but it no longer
    // counts as a header block, so that byte is not used.
    frame.at(0, 0)[0] = 0x9F;
    FramePacks packs = frame.read();
    EXPECT_EQ(packs.system, kSystem625);
    EXPECT_EQ(packs.subcodeBlocks, 24);
    // Frame 25 is refused because the source pack says 625 lines, where frames end at 24. This
    // works only if the system is settled before the timecodes are decoded.
    EXPECT_EQ(packs.timecode.state, PackState::Invalid);

    SyntheticFrame plain(kSystem625);
    plain.addSubcode({0x13, 0x25, 0x00, 0x00, 0x00}, 2);
    plain.at(0, 0)[0] = 0x9F;
    packs = plain.read();
    // With neither a header block nor a source pack the system stays 0, unknown, and the timecode
    // is still read.
    EXPECT_EQ(packs.system, 0);
    EXPECT_EQ(packs.source.state, PackState::Absent);
    EXPECT_EQ(packs.timecode.state, PackState::Valid);  // the looser limit of 29
}

// The header block's DSF bit sets how many sequences belong to the frame:
// a 525-line frame's bytes followed by more are read for 10 sequences.
TEST(HandMadeFrame, DsfBitLimitsTheSequencesRead) {
    SyntheticFrame frame(kSystem625);
    // Fills all 12 slots of all 12 sequences, so the number of copies tells directly how many
    // sequences were read.
    frame.addSubcode({0x13, 0x04, 0x03, 0x02, 0x01}, 12 * 12);
    EXPECT_EQ(frame.read().timecode.copies, 144);
    for (int32_t q = 0; q < 12; ++q) {
        // Clears the DSF bit in each header block, so that the frame says 525 lines throughout
        // while its buffer still holds 12 sequences.
        frame.at(q, 0)[3] = 0x3F;
    }
    const FramePacks packs = frame.read();
    EXPECT_EQ(packs.system, kSystem525);
    // 10 sequences of 12 slots give 120 copies, and 10 times 2 blocks give 20; the last two
    // sequences are left out although their bytes are there.
    EXPECT_EQ(packs.timecode.copies, 120);
    EXPECT_EQ(packs.subcodeBlocks, 20);
}

TEST(HandMadeFrame, FrameStoreSkipsMissingSequences) {
    SyntheticFrame frame(kSystem625);
    frame.addSubcode({0x13, 0x04, 0x03, 0x02, 0x01}, 12 * 12);
    Heap heap;
    FrameStore* store = allocFrameStore(heap, nullptr);
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(fillFrameStoreFromRaw(frame.bytes().data(), frame.bytes().size(), store, nullptr),
              StatusOk);
    // The pointer is kept and put back right after the reading, so that freeFrameStore gets the
    // store as it was filled.
    uint8_t* kept = store->sequences[4];
    // A null entry stands for a sequence that is missing. The reader has to step over it and go on
    // with those after it.
    store->sequences[4] = nullptr;
    const FramePacks packs = readFrameStorePacks(*store);
    store->sequences[4] = kept;
    // One sequence less takes away 12 copies and 2 subcode blocks: 144 - 12 = 132 and 24 - 2 = 22.
    EXPECT_EQ(packs.timecode.copies, 132);
    EXPECT_EQ(packs.subcodeBlocks, 22);
    freeFrameStore(heap, store);
}

// ---------------------------------------------------------------------------
// Text forms and parsing

struct TimecodeText {
    const char* text;
    // The colour-frame flag is false in each row, since the text has no place for it and parsing
    // could not bring it back.
    Timecode timecode;
};

void PrintTo(const TimecodeText& c, std::ostream* os) {
    *os << c.text;
}

class TimecodeTexts : public ::testing::TestWithParam<TimecodeText> {};

TEST_P(TimecodeTexts, FormatAndParseAreInverse) {
    const TimecodeText& c = GetParam();
    EXPECT_EQ(timecodeText(c.timecode), c.text);
    // Starts with impossible numbers and both flags set, so a field that parsing forgets to write,
    // the colour-frame flag included, shows in the comparison.
    Timecode parsed{99, 99, 99, 99, true, true};
    ASSERT_TRUE(parseTimecode(c.text, std::strlen(c.text), &parsed));
    EXPECT_EQ(parsed, c.timecode);
}

// Parsing is not told the system, so frame 29 is accepted here even though a 625-line frame count
// would refuse it.
INSTANTIATE_TEST_SUITE_P(
    Valid, TimecodeTexts,
    ::testing::Values(TimecodeText{"00:00:00:00", {0, 0, 0, 0, false, false}},
                      TimecodeText{"01:02:03:04", {1, 2, 3, 4, false, false}},
                      TimecodeText{"23:59:59:29", {23, 59, 59, 29, false, false}},
                      TimecodeText{"00:01:00;02", {0, 1, 0, 2, true, false}},
                      TimecodeText{"00:10:00;00", {0, 10, 0, 0, true, false}},
                      TimecodeText{"12:34:56;07", {12, 34, 56, 7, true, false}}));

// Covers wrong lengths, separators and characters, then fields beyond their limits. Frame 30 is
// too high for either system, ;00 and ;01 do not exist in minute 1, and a semicolon is accepted as
// the last separator but not as the first.
TEST(TimecodeParsing, RefusesMalformedAndOutOfRange) {
    for (const char* text :
         {"", "0:00:00:00", "00:00:00:000", "00:00:00", "00-00-00-00", "00:00:00.00", "0a:00:00:00",
          "00:00:00:+1", " 00:00:00:00", "24:00:00:00", "00:60:00:00", "00:00:60:00", "00:00:00:30",
          "00:01:00;00", "00:01:00;01", "00;00:00:00"}) {
        SCOPED_TRACE(text);
        // A valid value that none of the texts spells, used to check that a refused text leaves
        // the output untouched.
        Timecode out{7, 7, 7, 7, false, false};
        EXPECT_FALSE(parseTimecode(text, std::strlen(text), &out));
        EXPECT_EQ(out, (Timecode{7, 7, 7, 7, false, false}));
    }
    EXPECT_FALSE(parseTimecode(nullptr, 11, nullptr));
    // The length given counts, not a NUL.
    EXPECT_FALSE(parseTimecode("01:02:03:04", 10, nullptr));
    EXPECT_TRUE(parseTimecode("01:02:03:04x", 11, nullptr));
}

// A pack stores two year digits, so the dates it can carry run from 1995 to 2094. The cases sit on
// both ends of that range and one day outside each.
TEST(DateTimeParsing, AcceptsCalendarDatesAPackCanCarry) {
    struct Case {
        const char* text;
        bool ok;
        RecordingDate date;
        RecordingTime time;
    };
    // A space or a T may separate date and time. Refused rows leave date and time empty, as they
    // are not looked at when ok is false.
    const std::vector<Case> cases = {
        {"2001-07-04 10:20:30", true, {2001, 7, 4, false, 0xFF}, {10, 20, 30, false, 0}},
        {"2001-07-04T10:20:30", true, {2001, 7, 4, false, 0xFF}, {10, 20, 30, false, 0}},
        {"1995-01-01 00:00:00", true, {1995, 1, 1, false, 0xFF}, {0, 0, 0, false, 0}},
        {"2094-12-31 23:59:59", true, {2094, 12, 31, false, 0xFF}, {23, 59, 59, false, 0}},
        {"2000-02-29 12:00:00", true, {2000, 2, 29, false, 0xFF}, {12, 0, 0, false, 0}},
        {"1994-12-31 23:59:59", false, {}, {}},
        {"2095-01-01 00:00:00", false, {}, {}},
        {"2001-02-29 12:00:00", false, {}, {}},
        {"2001-04-31 12:00:00", false, {}, {}},
        {"2001-13-01 12:00:00", false, {}, {}},
        {"2001-00-10 12:00:00", false, {}, {}},
        {"2001-07-00 12:00:00", false, {}, {}},
        {"2001-07-04 24:00:00", false, {}, {}},
        {"2001-07-04 10:60:00", false, {}, {}},
        {"2001-07-04 10:20:60", false, {}, {}},
        {"2001-07-04_10:20:30", false, {}, {}},
        {"2001/07/04 10:20:30", false, {}, {}},
        {"2001-07-04 10:20:3", false, {}, {}},
        {"2001-07-04 10:20:300", false, {}, {}},
        {"2001-7-04 10:20:30", false, {}, {}},
        {"2001-07-04", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The zone and frame fields start set, so an accepted text must actively reset them to
        // "not recorded"; a refused one must leave both outputs exactly like this.
        RecordingDate date{1, 1, 1, true, 5};
        RecordingTime time{1, 1, 1, true, 1};
        EXPECT_EQ(parseDateTime(c.text, std::strlen(c.text), &date, &time), c.ok);
        if (c.ok) {
            EXPECT_EQ(date, c.date);
            EXPECT_EQ(time, c.time);
            char text[kDateTimeTextBytes];
            // The returned length leaves out the terminating NUL: 10 characters of date, 1
            // separator and 8 of time.
            ASSERT_EQ(formatDateTime(date, time, text, sizeof text), 19u);
            // Compared in two parts around index 10, because the formatter writes a space where
            // the input may have had a T.
            EXPECT_EQ(std::string(text, 10), std::string(c.text, 10));
            EXPECT_EQ(std::string(text + 11), std::string(c.text + 11));
        } else {
            EXPECT_EQ(date, (RecordingDate{1, 1, 1, true, 5}));
            EXPECT_EQ(time, (RecordingTime{1, 1, 1, true, 1}));
        }
    }
}

TEST(Formatting, RefusesSmallBuffersAndFieldsWiderThanTheirDigits) {
    const Timecode tc{1, 2, 3, 4, false, false};
    const RecordingDate date{2001, 7, 4, false, 0xFF};
    const RecordingTime time{10, 20, 30, false, 0};
    char text[32];
    // Fills the buffer so that the NUL checked below can only come from the formatter.
    std::memset(text, 'x', sizeof text);
    // Each size constant includes the NUL, so one byte less has to be refused; a refusal returns 0
    // and leaves an empty string, not a shortened one.
    EXPECT_EQ(formatTimecode(tc, text, kTimecodeTextBytes - 1), 0u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(formatDate(date, text, kDateTextBytes - 1), 0u);
    EXPECT_EQ(formatTime(time, text, kTimeTextBytes - 1), 0u);
    EXPECT_EQ(formatDateTime(date, time, text, kDateTimeTextBytes - 1), 0u);
    // A null buffer and a size of 0 are refused as well; in both cases there is no room even for
    // the NUL.
    EXPECT_EQ(formatTimecode(tc, nullptr, 32), 0u);
    EXPECT_EQ(formatTimecode(tc, text, 0), 0u);

    // 100 hours need three digits where the form has two, and a minus sign has no place either.
    // The formatters must refuse such fields and not widen the text.
    EXPECT_EQ(formatTimecode({100, 0, 0, 0, false, false}, text, sizeof text), 0u);
    EXPECT_EQ(formatTimecode({0, 0, 0, -1, false, false}, text, sizeof text), 0u);
    EXPECT_EQ(formatDate({10000, 1, 1, false, 0xFF}, text, sizeof text), 0u);
    EXPECT_EQ(formatTime({0, 100, 0, false, 0}, text, sizeof text), 0u);
    // The date is good and the time is not. The text must end up empty, with no date left standing
    // alone.
    EXPECT_EQ(formatDateTime(date, {-1, 0, 0, false, 0}, text, sizeof text), 0u);
    EXPECT_EQ(text[0], '\0');

    // Formatting checks that a field fits its digits, not that a pack could carry it: the year 987
    // is accepted and padded to four digits.
    EXPECT_EQ(formatDate({987, 1, 2, false, 0xFF}, text, sizeof text), 10u);
    EXPECT_STREQ(text, "0987-01-02");
    // Exactly the stated size is enough, the counterpart of the refusal one byte below it.
    EXPECT_EQ(formatDateTime(date, time, text, kDateTimeTextBytes), 19u);
    EXPECT_STREQ(text, "2001-07-04 10:20:30");
}

// ---------------------------------------------------------------------------
// Frame counts

struct CountCase {
    const char* name;
    const char* text;
    // 0 stands for an unknown system, for which no count exists.
    DvSystem system;
    int32_t frames;  // -1: not a frame of the system
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.text << " in " << c.system;
}

class TimecodeCounts : public ::testing::TestWithParam<CountCase> {};

// Parsing does not know the system, so a text such as 00:00:00:25 parses first and is then refused
// by the count for 625 lines.
TEST_P(TimecodeCounts, FramesFromMidnight) {
    const CountCase& c = GetParam();
    Timecode tc;
    ASSERT_TRUE(parseTimecode(c.text, std::strlen(c.text), &tc));
    EXPECT_EQ(timecodeToFrames(tc, c.system), c.frames);
}

// Drop-frame counting leaves out two labels in each minute except every tenth. Ten minutes are
// therefore 18000 - 18 = 17982 frames, an hour is 6 times that, 107892, and a day 24 times that,
// 2589408, whose last frame is 2589407. The tenth minute keeps its 1800 labels, so 00:11:00;02 is
// 17982 + 1800. A drop-frame label has no count in 625 lines.
INSTANTIATE_TEST_SUITE_P(
    Table, TimecodeCounts,
    ::testing::Values(CountCase{"PalOneSecond", "00:00:01:00", k625, 25},
                      CountCase{"PalLastOfDay", "23:59:59:24", k625, 2159999},
                      CountCase{"PalFrame25", "00:00:00:25", k625, -1},
                      CountCase{"PalDropFrame", "00:10:00;00", k625, -1},
                      CountCase{"NtscOneMinute", "00:01:00:00", k525, 1800},
                      CountCase{"NtscLastOfDay", "23:59:59:29", k525, 2591999},
                      CountCase{"DropMinuteOne", "00:01:00;02", k525, 1800},
                      CountCase{"DropBeforeMinuteOne", "00:00:59;29", k525, 1799},
                      CountCase{"DropTenMinutes", "00:10:00;00", k525, 17982},
                      CountCase{"DropElevenMinutes", "00:11:00;02", k525, 17982 + 1800},
                      CountCase{"DropOneHour", "01:00:00;00", k525, 107892},
                      CountCase{"DropLastOfDay", "23:59:59;29", k525, 2589407},
                      CountCase{"UnknownSystem", "00:00:01:00", 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// These values are built directly because parseTimecode would refuse them before the count is
// reached. The last one is a dropped label, frame 1 of minute 2.
TEST(TimecodeCountsOutOfRange, FieldsBeyondTheirLimitsAreNoFrame) {
    EXPECT_EQ(timecodeToFrames({24, 0, 0, 0, false, false}, kSystem625), -1);
    EXPECT_EQ(timecodeToFrames({0, 60, 0, 0, false, false}, kSystem525), -1);
    EXPECT_EQ(timecodeToFrames({0, 0, -1, 0, false, false}, kSystem525), -1);
    EXPECT_EQ(timecodeToFrames({0, 0, 0, 30, false, false}, kSystem525), -1);
    EXPECT_EQ(timecodeToFrames({0, 2, 0, 1, true, false}, kSystem525), -1);
}

// Every frame of a day in each counting maps to a label and back, and the
// labels rise with the frames, so no label is given twice.
TEST(TimecodeCountsWholeDay, LabelsAndCountsAreInverse) {
    struct Mode {
        DvSystem system;
        bool drop;
        int32_t perDay;
    };
    // A day has 86400 seconds: 2160000 frames at 25 per second and 2592000 at 30. Drop-frame
    // counting skips 2 labels in 1440 - 144 = 1296 minutes, which takes 2592 from the latter and
    // leaves 2589408.
    for (const Mode& mode : {Mode{kSystem625, false, 2160000}, Mode{kSystem525, false, 2592000},
                             Mode{kSystem525, true, 2589408}}) {
        SCOPED_TRACE(std::to_string(mode.system) + (mode.drop ? " drop" : ""));
        ASSERT_EQ(framesPerDay(mode.system, mode.drop), mode.perDay);
        Timecode previous;
        int32_t failures = 0;
        // Stops after a handful of failures, as a broken conversion could otherwise report
        // millions of them.
        for (int32_t n = 0; n < mode.perDay && failures < 5; ++n) {
            Timecode tc;
            // The order matters: the label is converted back only after framesToTimecode has
            // succeeded and filled it in.
            if (!framesToTimecode(n, mode.system, mode.drop, &tc) ||
                timecodeToFrames(tc, mode.system) != n || tc.dropFrame != mode.drop) {
                ADD_FAILURE() << "frame " << n << " -> " << timecodeText(tc);
                ++failures;
            }
            const auto key = [](const Timecode& t) {
                // Turns a label into one number that rises with the time. The factor 100 is above
                // any frame number, so frames cannot carry into the seconds.
                return ((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 + t.frames;
            };
            // Frame 0 has no predecessor. From then on an equal key would be a repeated label and
            // a smaller one a step backwards.
            if (n > 0 && key(tc) <= key(previous)) {
                ADD_FAILURE() << "frame " << n << " label " << timecodeText(tc) << " after "
                              << timecodeText(previous);
                ++failures;
            }
            previous = tc;
        }
        Timecode untouched{5, 5, 5, 5, false, false};
        // The count of a whole day is the first number past the last frame, so it is refused and
        // does not wrap to midnight.
        EXPECT_FALSE(framesToTimecode(mode.perDay, mode.system, mode.drop, &untouched));
        EXPECT_FALSE(framesToTimecode(-1, mode.system, mode.drop, &untouched));
        EXPECT_EQ(untouched, (Timecode{5, 5, 5, 5, false, false}));
    }
    // Drop-frame counting does not exist in 625 lines, and an unknown system has no day length;
    // both give 0.
    EXPECT_EQ(framesPerDay(kSystem625, true), 0);
    EXPECT_EQ(framesPerDay(0, false), 0);
}

// Places one pack in the last slot of a block and looks it up by its header byte, with and without
// an output buffer.
TEST(FindVauxPack, CopiesTheLastPackOfAnExactBlock) {
    // A block of exactly 80 bytes on the heap, so a read past its end shows
    // under the address sanitizer.
    std::vector<uint8_t> block(kDifBlockBytes, 0xFF);
    const uint8_t wanted[5] = {0x61, 0x11, 0x22, 0x33, 0x44};
    // Slot 14 is the last of the 15 and takes up bytes 73 to 77.
    std::memcpy(block.data() + 3 + 5 * 14, wanted, 5);
    uint8_t pack[5] = {};
    EXPECT_TRUE(findVauxPack(block.data(), 0x61, pack));
    EXPECT_EQ(Bytes(pack, pack + 5), Bytes(wanted, wanted + 5));
    // With a null output the function just tells whether the pack is there.
    EXPECT_TRUE(findVauxPack(block.data(), 0x61, nullptr));
    EXPECT_FALSE(findVauxPack(block.data(), 0x60, pack));
    // Bytes 0..2 (the block ID) and 78..79 are not pack headers.
    std::vector<uint8_t> outside(kDifBlockBytes, 0xFF);
    // The wanted header byte stands at three places where no pack starts, so a search that began
    // too early or ran too far would find it.
    outside[0] = outside[78] = outside[79] = 0x61;
    EXPECT_FALSE(findVauxPack(outside.data(), 0x61, nullptr));
}

}  // namespace
}  // namespace zeb
