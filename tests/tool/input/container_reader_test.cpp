// DV out of containers: every kind gives its raw stream's frames byte for
// byte and in order, from a file as from memory; non-DV video is refused by
// its codec's name; packets that are not whole frames and cut files give the
// whole frames and say what is wrong with the rest.
#include "input/container_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "format/containers.h"
#include "support/avi_writer.h"
#include "support/test_support.h"
#include "tool/tool_support.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::append;
using test::AviType;
using test::buildAvi;
using test::Bytes;
using test::fixturePath;
using test::put16;
using test::put32;
using test::putFourcc;
using test::rawFrames;
using test::readBytes;
using test::riffChunk;
using test::riffList;
using test::TempDir;
using test::writeBytes;

// --- Reading ------------------------------------------------------------------

struct Collected {
    // Copies of the delivered frames, in delivery order; frames[i] and meta[i] describe the same
    // frame, since both are pushed in the same visit.
    std::vector<Bytes> frames;
    std::vector<ContainerFrame> meta;  // bytes not kept: valid during the visit only
    // What readFrames returned once the visits were over: its counts, status, refusals and
    // shortfall.
    ContainerReadResult result;
};

// Runs one reader to its end, or until stopAfter frames have arrived, and keeps what the visitor
// saw. A negative stopAfter sets no limit. The reader must be open and not read before, because
// readFrames works once per reader.
Collected collect(ContainerReader& reader, int64_t stopAfter = -1) {
    Collected got;
    got.result = reader.readFrames([&](const ContainerFrame& frame) {
        // The bytes are copied here because the frame's pointer holds good only during this visit.
        got.frames.emplace_back(frame.bytes, frame.bytes + frame.size);
        got.meta.push_back(frame);
        // The kept description would otherwise carry a pointer that outlives its data; size, index
        // and times stay usable.
        got.meta.back().bytes = nullptr;
        // The test comes after the frame is stored, so the frame that ends the reading is kept
        // too. With stopAfter 3, frames one and two give 1 < 3 and 2 < 3, and the third gives 3 <
        // 3, which is false and stops the reader.
        return stopAfter < 0 || static_cast<int64_t>(got.frames.size()) < stopAfter;
    });
    return got;
}

// Joins the error, the shortfall and the kept refusals into one text for failure messages.
// Refusals beyond the number the reader keeps are not listed here, only counted in the result.
std::string describeRefusals(const ContainerReadResult& result) {
    std::string text = result.error + " " + result.shortfall;
    for (const RefusedPacket& refusal : result.refusals) {
        text += "\n  packet " + std::to_string(refusal.index) + ": " + refusal.reason;
    }
    return text;
}

// --- Every kind of container against its raw stream ----------------------------

struct DvCase {
    // Becomes part of the test's name, so it has to be unique in its suite and made of letters and
    // digits.
    const char* name;
    const char* container;  // committed; nullptr: a type-1 AVI built from `raw`
    // The raw stream whose frames are the expected output, and also the source of the AVI when no
    // container is given.
    const char* raw;
    // The name expected in ContainerInfo::format. The value "dv" also marks the case as a raw
    // stream for the test of first bytes.
    const char* format;
    int64_t listed;  // frames the container lists; 0 for none
    DvSystem system;
    // Frames per second as a fraction: one frame lasts rateDenominator / rateNumerator seconds, so
    // 1001 / 30000 is about 0.0334 s and 1 / 25 is 0.04 s.
    int32_t rateNumerator;
    int32_t rateDenominator;
};

// GoogleTest finds this by the argument's type and prints the case's name in place of a dump of
// its bytes. It must stay in the namespace of the type to be found.
void PrintTo(const DvCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives a test the path of one case's container and the raw frames it must yield. SetUp runs anew
// before each test, so a type-1 AVI is built again for each one and the tests share no file.
class DvContainers : public ::testing::TestWithParam<DvCase> {
  protected:
    void SetUp() override {
        const DvCase& c = GetParam();
        // Split into frames first, because these are both the expected values and the input of
        // buildAvi below.
        raw_ = rawFrames(readBytes(fixturePath(c.raw)));
        if (c.container != nullptr) {
            path_ = fixturePath(c.container);
        } else {
            path_ = dir_.file("type1.avi");
            writeBytes(path_, buildAvi(AviType::Interleaved, raw_, c.system));
        }
    }

    // A member and not a local of SetUp, so that the folder object lives as long as the test body
    // that reads path_.
    TempDir dir_;
    std::string path_;
    std::vector<Bytes> raw_;
};

// Compares a whole read with the raw stream: first the counts, then bytes, index, system and size
// frame by frame.
TEST_P(DvContainers, GiveTheRawStreamsFramesInOrder) {
    ContainerReader reader;
    std::string error;
    ASSERT_EQ(reader.open(path_.c_str(), &error), StatusOk) << error;
    const Collected got = collect(reader);
    EXPECT_TRUE(got.result.complete()) << describeRefusals(got.result);
    // Packets are counted for the video alone: the cases with sound expect the same number as
    // there are frames, so audio packets must not raise it.
    EXPECT_EQ(got.result.packets, static_cast<int64_t>(raw_.size()));
    EXPECT_EQ(got.result.frames, static_cast<int64_t>(raw_.size()));
    // Fatal on purpose: the loop below indexes got.frames and got.meta by the raw stream's count.
    ASSERT_EQ(got.frames.size(), raw_.size());
    for (size_t i = 0; i < raw_.size(); ++i) {
        SCOPED_TRACE(i);
        // Compared with == inside EXPECT_TRUE, so a mismatch reports the frame's number and not
        // its contents.
        EXPECT_TRUE(got.frames[i] == raw_[i]) << "frame " << i << " differs from the raw stream's";
        EXPECT_EQ(got.meta[i].index, static_cast<int64_t>(i));
        EXPECT_EQ(got.meta[i].system, GetParam().system);
        EXPECT_EQ(got.meta[i].size, raw_[i].size());
    }
}

// Expects frame i at i times the frame duration, counted from zero at the first frame.
TEST_P(DvContainers, TimeEachFrameByTheFrameRate) {
    const DvCase& c = GetParam();
    ContainerReader reader;
    // The error text is optional: open is given no string here and must still succeed.
    ASSERT_EQ(reader.open(path_.c_str(), nullptr), StatusOk);
    const Collected got = collect(reader);
    ASSERT_EQ(got.meta.size(), raw_.size());
    // The tolerance covers a time rounded to whole milliseconds. Frame 3 at 30000/1001 is due at 3
    // * 1001 / 30000 = 0.1001 s, and a stored 0.100 s is 0.0001 s away, well within 0.001.
    for (size_t i = 0; i < got.meta.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got.meta[i].timed);
        // Matroska keeps milliseconds.
        EXPECT_NEAR(got.meta[i].seconds,
                    static_cast<double>(i) * c.rateDenominator / c.rateNumerator, 0.001);
    }
}

// Checks the description obtained through openContainer alone, without a reader and without
// visiting any frame.
TEST_P(DvContainers, DescribeFormatCodecRateAndSize) {
    const DvCase& c = GetParam();
    ContainerInfo info;
    std::string error;
    ASSERT_EQ(openContainer(path_.c_str(), &info, &error), StatusOk) << error;
    // Success has to leave the error text empty, so a caller may print it without looking at the
    // status.
    EXPECT_EQ(error, "");
    EXPECT_EQ(info.format, c.format);
    EXPECT_FALSE(info.formatLongName.empty());
    EXPECT_EQ(info.codec, "dvvideo");
    EXPECT_EQ(info.codecName, "DV");
    EXPECT_TRUE(info.holdsDv);
    EXPECT_GE(info.streamIndex, 0);
    // Zero is a real expectation here: a container that lists no count must report 0, even though
    // its frames can be read and counted.
    EXPECT_EQ(info.frameCount, c.listed);
    EXPECT_EQ(info.rateNumerator, c.rateNumerator);
    EXPECT_EQ(info.rateDenominator, c.rateDenominator);
    EXPECT_EQ(info.width, 720);
    EXPECT_EQ(info.height, c.system == kSystem625 ? 576 : 480);
    EXPECT_EQ(info.system, c.system);
}

// The file and memory routes are opened side by side on the same bytes and must agree on the
// description and on the frames.
TEST_P(DvContainers, GiveTheSameFromMemoryAsFromTheFile) {
    // Declared before the readers, so it is destroyed after them and the bytes given to openMemory
    // stay valid through both reads.
    const Bytes file = readBytes(path_);
    ContainerReader fromFile;
    ContainerReader fromMemory;
    ASSERT_EQ(fromFile.open(path_.c_str(), nullptr), StatusOk);
    std::string error;
    ASSERT_EQ(fromMemory.openMemory(file.data(), file.size(), &error), StatusOk) << error;
    EXPECT_EQ(fromMemory.info().format, fromFile.info().format);
    EXPECT_EQ(fromMemory.info().frameCount, fromFile.info().frameCount);
    // Compared exactly, without a tolerance: both durations come from the same bytes, so even a
    // rounding difference would mean the two routes work differently.
    EXPECT_EQ(fromMemory.info().durationSeconds, fromFile.info().durationSeconds);
    const Collected a = collect(fromFile);
    const Collected b = collect(fromMemory);
    // Only the memory read is checked for completeness here; the file read has that check in the
    // first test of this suite.
    EXPECT_TRUE(b.result.complete()) << describeRefusals(b.result);
    EXPECT_TRUE(a.frames == b.frames);
}

// Passes just the head of the file, as a caller would before choosing how to open it. The fixture
// must be at least kContainerHeadBytes long, since that length is passed without a check.
TEST_P(DvContainers, AreToldFromRawStreamsByTheirFirstBytes) {
    const Bytes file = readBytes(path_);
    const bool raw = std::string(GetParam().format) == "dv";
    EXPECT_EQ(looksLikeContainer(file.data(), kContainerHeadBytes), !raw);
}

// Runs the nine cases through the five tests above. In the RawDif cases the container and the raw
// stream are one file, so the reader has to hand back its input unchanged. The last argument turns
// each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    ContainerReader, DvContainers,
    ::testing::Values(
        DvCase{"Avi525", "moving525.avi", "moving525.dv", "avi", 4, kSystem525, 30000, 1001},
        DvCase{"QuickTime525", "moving525.mov", "moving525.dv", "mov", 4, kSystem525, 30000, 1001},
        DvCase{"Matroska525", "moving525.mkv", "moving525.dv", "matroska", 0, kSystem525, 30000,
               1001},
        DvCase{"Type1Avi525", nullptr, "moving525.dv", "avi", 0, kSystem525, 30000, 1001},
        DvCase{"RawDif525", "moving525.dv", "moving525.dv", "dv", 0, kSystem525, 30000, 1001},
        DvCase{"QuickTimeIndexFirst625", "pan625.mov", "pan625.dv", "mov", 8, kSystem625, 25, 1},
        DvCase{"AviWithAudioStream625", "tone625.avi", "tone625.dv", "avi", 2, kSystem625, 25, 1},
        DvCase{"Type1AviWithAudio625", nullptr, "tone625.dv", "avi", 0, kSystem625, 25, 1},
        DvCase{"RawDifWithAudio625", "tone625.dv", "tone625.dv", "dv", 0, kSystem625, 25, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Containers without DV ------------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* file;
    const char* format;
    // Empty when the container holds no video stream at all.
    const char* codec;
    // The complete text, compared for equality; a change of wording in the reader has to be made
    // here as well.
    const char* error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class NonDvContainers : public ::testing::TestWithParam<RefusalCase> {};

// A refusal must still describe what was found: the format and codec stay readable after open has
// failed, while reading frames fails without a visit. The same file then goes through
// openContainer, which has to give the same status, reason and codec.
TEST_P(NonDvContainers, AreRefusedByTheirVideosName) {
    const RefusalCase& c = GetParam();
    ContainerReader reader;
    std::string error;
    // StatusInvalid stands apart from StatusOpenFailed: the container was read and understood, but
    // its contents are not DV.
    EXPECT_EQ(reader.open(fixturePath(c.file).c_str(), &error), StatusInvalid);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(reader.info().format, c.format);
    EXPECT_EQ(reader.info().codec, c.codec);
    EXPECT_FALSE(reader.info().holdsDv);
    // Set by the visitor, so the test can tell a read that failed at once from one that failed
    // after handing out a frame.
    bool visited = false;
    const ContainerReadResult result = reader.readFrames([&](const ContainerFrame&) {
        visited = true;
        return true;
    });
    EXPECT_EQ(result.status, StatusFailed);
    EXPECT_FALSE(visited);

    // Fresh objects, so nothing left by the reader above can satisfy these checks.
    ContainerInfo info;
    std::string described;
    EXPECT_EQ(openContainer(fixturePath(c.file).c_str(), &info, &described), StatusInvalid);
    EXPECT_EQ(described, c.error);
    EXPECT_EQ(info.codec, c.codec);
}

INSTANTIATE_TEST_SUITE_P(
    ContainerReader, NonDvContainers,
    ::testing::Values(RefusalCase{"H264InMp4", "nondv_h264.mp4", "mov", "h264",
                                  "video is H.264, not DV"},
                      RefusalCase{"Mpeg4InMatroska", "nondv_mpeg4.mkv", "matroska", "mpeg4",
                                  "video is MPEG-4 part 2, not DV"},
                      RefusalCase{"AudioOnlyMatroska", "nondv_audio.mkv", "matroska", "",
                                  "the matroska file holds no video stream"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Files that do not open -------------------------------------------------------

Bytes waveFile() {
    // The format chunk of 16-bit mono sound at 8000 samples a second: 2 bytes a sample make the
    // 16000 bytes a second and the block size of 2 written below.
    Bytes fmt;
    put16(fmt, 1);  // PCM
    put16(fmt, 1);  // mono
    put32(fmt, 8000);
    put32(fmt, 16000);
    put16(fmt, 2);
    put16(fmt, 16);
    // The body of the RIFF chunk: the form name has to come first, then the format chunk, then the
    // sound data it describes.
    Bytes form;
    putFourcc(form, "WAVE");
    form = append(form, riffChunk("fmt ", fmt));
    // Silence of 1600 bytes, which is 800 samples or a tenth of a second, so the file is complete
    // and is refused for its kind and not for damage.
    form = append(form, riffChunk("data", Bytes(1600, 0)));
    return riffChunk("RIFF", form);
}

// The first `bytes` bytes of a fixture. The minimum keeps resize from lengthening a shorter file
// with zeros, which would test padding in place of a cut.
Bytes prefix(const std::string& fixture, size_t bytes) {
    Bytes file = readBytes(fixturePath(fixture));
    file.resize(std::min(bytes, file.size()));
    return file;
}

// One input that must not open. The place function makes the input inside the test's own folder,
// and the case then names the status and the reason to expect.
struct OpenFailureCase {
    const char* name;
    // Puts the file to open into the folder and gives its path.
    std::function<std::string(const TempDir&)> place;
    ConvStatus status;
    const char* error;  // the whole reason, or its start when it ends in "..."
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Writes the bytes under a fixed name without an extension, so the format has to be recognised
// from the contents. A second call in the same folder uses the same path.
std::string written(const TempDir& dir, const Bytes& bytes) {
    writeBytes(dir.file("input"), bytes);
    return dir.file("input");
}

class OpenFailures : public ::testing::TestWithParam<OpenFailureCase> {};

// Opens what the case placed and checks status and reason, then that the failed reader claims no
// DV and reads no frames.
TEST_P(OpenFailures, GiveTheReason) {
    const OpenFailureCase& c = GetParam();
    TempDir dir;
    const std::string path = c.place(dir);
    ContainerReader reader;
    std::string error;
    EXPECT_EQ(reader.open(path.c_str(), &error), c.status);
    std::string expected = c.error;
    // A reason ending in "..." is a prefix whose remainder is left open. The three dots are cut
    // off, so "headers: ..." becomes "headers: " with its space kept, and the actual error must
    // start with that and go on beyond it.
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
        expected.resize(expected.size() - 3);
        EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
        EXPECT_GT(error.size(), expected.size()) << "no reason after the prefix";
    } else {
        EXPECT_EQ(error, expected);
    }
    EXPECT_FALSE(reader.info().holdsDv);
    // An empty visitor is enough, because the call has to fail before there is a frame to hand
    // over.
    EXPECT_EQ(reader.readFrames({}).status, StatusFailed);
}

// The cases fail at successive stages: the missing file when it is opened; the folder, the empty
// file and the text when the format is probed; the WAVE file after it was recognised, hence
// StatusInvalid; and the two cut files while their headers are read.
INSTANTIATE_TEST_SUITE_P(
    ContainerReader, OpenFailures,
    ::testing::Values(
        OpenFailureCase{"Missing", [](const TempDir& d) { return d.file("absent.avi"); },
                        StatusOpenFailed, "cannot open the file: No such file or directory"},
        OpenFailureCase{"Folder", [](const TempDir& d) { return d.path().string(); },
                        StatusOpenFailed,
                        "libavformat recognises no container in the file: Is a directory"},
        OpenFailureCase{"Empty", [](const TempDir& d) { return written(d, {}); }, StatusOpenFailed,
                        "libavformat recognises no container in the file: ..."},
        OpenFailureCase{"Text",
                        [](const TempDir& d) {
                            // One repeated letter, long enough to give the probe something to look
                            // at but without the mark of any format.
                            const std::string text(4096, 'x');
                            return written(d, Bytes(text.begin(), text.end()));
                        },
                        StatusOpenFailed,
                        "libavformat recognises no container in the file: Invalid data found "
                        "when processing input"},
        OpenFailureCase{"WaveIsNoContainerForDv",
                        [](const TempDir& d) { return written(d, waveFile()); }, StatusInvalid,
                        "the file is WAV / WAVE (Waveform Audio) (wav), not AVI, QuickTime/MP4, "
                        "Matroska or raw DV"},
        OpenFailureCase{"AviCutInItsHeaders",
                        [](const TempDir& d) { return written(d, prefix("moving525.avi", 100)); },
                        StatusOpenFailed, "libavformat cannot read the avi headers: ..."},
        OpenFailureCase{
            "QuickTimeWithoutItsIndex",
            // moving525.mov keeps its index (moov) after the frames.
            [](const TempDir& d) { return written(d, prefix("moving525.mov", 300000)); },
            StatusOpenFailed,
            "libavformat cannot read the mov headers: Invalid data found when "
            "processing input"}),
    [](const auto& info) { return std::string(info.param.name); });

// Null with a length is a caller's mistake and gets its own status. Null with length 0 counts as
// an empty input and ends like the empty file above.
TEST(ContainerReader, OpensNoMemoryWithoutBytes) {
    ContainerReader reader;
    std::string error;
    EXPECT_EQ(reader.openMemory(nullptr, 10, &error), StatusNoBuffer);
    EXPECT_EQ(error, "no bytes");
    EXPECT_EQ(reader.openMemory(nullptr, 0, &error), StatusOpenFailed);
    // With a start position of 0, rfind can match only at the beginning, so this tests the prefix
    // and leaves the rest of the reason open.
    EXPECT_EQ(error.rfind("libavformat recognises no container in the file: ", 0), 0u) << error;
}

// --- Cut files ----------------------------------------------------------------------

struct CutCase {
    const char* name;
    const char* container;  // committed; nullptr: a type-1 AVI built from `raw`
    const char* raw;
    // Must be smaller than the uncut file; the test stops if it is not.
    size_t kept;            // bytes of the file kept
    // Also the index expected for the refused packet: packets count from 0, so after two whole
    // frames the cut one is packet 2.
    size_t whole;           // frames that are still whole
    const char* refusal;    // the reason given for the cut frame's packet; nullptr: none
    const char* shortfall;  // what the result says is missing
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class CutFiles : public ::testing::TestWithParam<CutCase> {};

// Cuts a file at a given byte and expects the whole frames untouched, at most one refusal for the
// cut packet, and the exact text about what is missing.
TEST_P(CutFiles, GiveTheWholeFramesAndSayWhatIsMissing) {
    const CutCase& c = GetParam();
    const std::vector<Bytes> raw = rawFrames(readBytes(fixturePath(c.raw)));
    // When the AVI is built here, the top bit of byte 3 of the first frame chooses the system: it
    // is set in the header of a 625-line frame and clear in a 525-line one.
    Bytes file = c.container != nullptr
                     ? readBytes(fixturePath(c.container))
                     : buildAvi(AviType::Interleaved, raw, raw[0][3] & 0x80 ? 625 : 525);
    // Without this a fixture that had become shorter would be lengthened with zeros by the resize
    // below, and nothing would be cut.
    ASSERT_LT(c.kept, file.size());
    file.resize(c.kept);
    TempDir dir;
    writeBytes(dir.file("cut"), file);

    ContainerReader reader;
    std::string error;
    ASSERT_EQ(reader.open(dir.file("cut").c_str(), &error), StatusOk) << error;
    const Collected got = collect(reader);
    // Fatal, because the loop below reads got.frames up to c.whole.
    ASSERT_EQ(got.frames.size(), c.whole) << describeRefusals(got.result);
    for (size_t i = 0; i < c.whole; ++i) {
        EXPECT_TRUE(got.frames[i] == raw[i]) << "frame " << i;
    }
    EXPECT_FALSE(got.result.complete());
    // A cut file is not a failed read: the status stays StatusOk and only complete() tells that
    // something is missing.
    EXPECT_EQ(got.result.status, StatusOk) << got.result.error;
    if (c.refusal != nullptr) {
        ASSERT_EQ(got.result.refused, 1);
        ASSERT_EQ(got.result.refusals.size(), 1u);
        // The refused packet comes right after the last whole frame.
        EXPECT_EQ(got.result.refusals[0].index, static_cast<int64_t>(c.whole));
        EXPECT_EQ(got.result.refusals[0].reason, c.refusal);
    } else {
        EXPECT_EQ(got.result.refused, 0);
    }
    EXPECT_EQ(got.result.shortfall, c.shortfall);
}

// The sizes follow from the cut. For the AVI, 300000 - 54224 = 245776 is where the third frame
// starts: two frames of 120000 bytes and 5776 bytes of other data. For the Matroska file, 0.133 s
// * 30000 / 1001 is 3.99, hence about 4 frames.
INSTANTIATE_TEST_SUITE_P(
    ContainerReader, CutFiles,
    ::testing::Values(
        // The frame chunk at 240000 + headers runs past the end; idx1 is lost.
        CutCase{"Avi", "moving525.avi", "moving525.dv", 300000, 2,
                "libavformat marks the packet of 54224 bytes corrupt",
                "the container lists 4 frames; 3 were found"},
        CutCase{"QuickTimeIndexFirst", "pan625.mov", "pan625.dv", 700000, 4,
                "libavformat marks the packet of 122599 bytes corrupt",
                "the container lists 8 frames; 5 were found"},
        // Matroska's demuxer ends quietly at the cut; its duration tells.
        CutCase{"Matroska", "moving525.mkv", "moving525.dv", 300000, 2, nullptr,
                "the container's duration of 0.133 s makes about 4 frames; 2 were found"},
        // Type 1 lists no frames of its own; the cut chunk comes out empty.
        CutCase{"Type1Avi", nullptr, "moving525.dv", 300000, 2, "the packet is empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Packets that are not one whole frame -----------------------------------------

TEST(ContainerReader, RefusesEachPacketThatIsNotOneWholeFrame) {
    // The AVI built here has six packets: whole frames at 0 and 5, and between them four that fail
    // in different ways, so the test also shows that reading goes on after a refusal.
    const std::vector<Bytes> f525 = rawFrames(readBytes(fixturePath("moving525.dv")));
    const std::vector<Bytes> f625 = rawFrames(readBytes(fixturePath("pan625.dv")));
    // Half a 525-line frame: a length that fits neither system, so the size alone decides.
    Bytes half(f525[1].begin(), f525[1].begin() + 60000);
    // Keeps its full 120000 bytes; only one block ID changes. The new byte is 0x7F, whose top
    // three bits give section type 3 for audio, where a video block has 4.
    Bytes damaged = f525[2];
    // Block 7 of DIF sequence 3, a video block, marked as an audio block.
    damaged[3 * kRawSequenceBytes + 7 * 80] = static_cast<uint8_t>(0x60 | 0x1F);
    // A 525-line frame filled up to the size of a 625-line one. The length is valid by itself, so
    // the reader has to compare it with the system the frame declares.
    Bytes padded = f525[3];
    padded.resize(kRawFrameBytes625, 0xFF);
    // The reverse case: a 625-line frame cut to exactly the length of a 525-line one.
    Bytes short625(f625[0].begin(), f625[0].begin() + kRawFrameBytes525);
    const Bytes avi =
        buildAvi(AviType::VideoOnly, {f525[0], half, damaged, padded, short625, f525[3]}, 525);

    ContainerReader reader;
    std::string error;
    ASSERT_EQ(reader.openMemory(avi.data(), avi.size(), &error), StatusOk) << error;
    const Collected got = collect(reader);
    ASSERT_EQ(got.frames.size(), 2u) << describeRefusals(got.result);
    EXPECT_TRUE(got.frames[0] == f525[0]);
    EXPECT_TRUE(got.frames[1] == f525[3]);
    EXPECT_EQ(got.meta[0].index, 0);
    // The index counts packets and not delivered frames: the second frame handed over is packet 5,
    // since the refused packets keep their numbers.
    EXPECT_EQ(got.meta[1].index, 5);
    EXPECT_EQ(got.result.packets, 6);
    EXPECT_EQ(got.result.status, StatusOk);
    EXPECT_FALSE(got.result.complete());
    // Both the count and the list are checked, because the list is limited in length and the count
    // is not.
    ASSERT_EQ(got.result.refused, 4);
    ASSERT_EQ(got.result.refusals.size(), 4u);
    // In packet order: the half frame, the damaged one, the padded one and the shortened 625-line
    // one.
    const char* reasons[] = {
        "the packet holds 60000 bytes, not one whole DV frame (120000 or 144000 bytes)",
        "DIF sequence 3, block 7: audio block where a video block belongs",
        "the packet holds 144000 bytes, but its 525-line frame takes 120000",
        "the packet holds 120000 bytes, but its 625-line frame takes 144000",
    };
    const int64_t sizes[] = {60000, kRawFrameBytes525, kRawFrameBytes625, kRawFrameBytes525};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Packet 0 was whole, so refusal i belongs to packet i + 1.
        EXPECT_EQ(got.result.refusals[i].index, static_cast<int64_t>(i + 1));
        EXPECT_EQ(got.result.refusals[i].bytes, sizes[i]);
        EXPECT_EQ(got.result.refusals[i].reason, reasons[i]);
    }

    // A visitor of refused packets gets each of them with its bytes, and may stop.
    ContainerReader again;
    // A new reader is needed, since the first one has already given its frames. The AVI's bytes
    // are the same.
    ASSERT_EQ(again.openMemory(avi.data(), avi.size(), &error), StatusOk) << error;
    std::vector<Bytes> refusedBytes;
    std::vector<int64_t> refusedIndices;
    const ContainerReadResult stopped =
        again.readFrames([](const ContainerFrame&) { return true; },
                         [&](const RefusedPacket& packet, const uint8_t* bytes, size_t size) {
                             refusedIndices.push_back(packet.index);
                             refusedBytes.emplace_back(bytes, bytes + size);
                             // Goes on while fewer than three are stored: the third refused packet
                             // makes 3 < 3 false and ends the reading, just as a frame visitor's
                             // false does.
                             return refusedBytes.size() < 3;
                         });
    EXPECT_TRUE(stopped.stopped);
    // Packet 0 was a frame and packets 1 to 3 were refused, which makes four; packets 4 and 5 are
    // not reached.
    EXPECT_EQ(stopped.packets, 4);
    EXPECT_EQ(refusedIndices, (std::vector<int64_t>{1, 2, 3}));
    ASSERT_EQ(refusedBytes.size(), 3u);
    // The refused bytes have to arrive as stored, with the wrong block ID and the padding still in
    // place, so that a caller can examine or salvage them.
    EXPECT_TRUE(refusedBytes[0] == half);
    EXPECT_TRUE(refusedBytes[1] == damaged);
    EXPECT_TRUE(refusedBytes[2] == padded);
}

// The list of refusals has a limit so that a badly damaged file cannot make it grow without end,
// while the counter and the packet numbers must run on past that limit.
TEST(ContainerReader, KeepsTheFirstRefusalsAndCountsTheRest) {
    const std::vector<Bytes> frames = rawFrames(readBytes(fixturePath("moving525.dv")));
    // Nine more refusals than the list holds, each a frame short of its last 80-byte block: 119920
    // bytes in place of 120000.
    std::vector<Bytes> chunks(kRefusalsKept + 9, Bytes(frames[0].begin(), frames[0].end() - 80));
    chunks.push_back(frames[1]);
    const Bytes avi = buildAvi(AviType::VideoOnly, chunks, 525);
    ContainerReader reader;
    ASSERT_EQ(reader.openMemory(avi.data(), avi.size(), nullptr), StatusOk);
    const Collected got = collect(reader);
    EXPECT_EQ(got.result.refused, static_cast<int64_t>(kRefusalsKept + 9));
    EXPECT_EQ(got.result.refusals.size(), kRefusalsKept);
    // The list keeps the earliest refusals: its last entry is packet kRefusalsKept - 1, and later
    // ones do not push it out.
    EXPECT_EQ(got.result.refusals.back().index, static_cast<int64_t>(kRefusalsKept - 1));
    ASSERT_EQ(got.frames.size(), 1u);
    EXPECT_TRUE(got.frames[0] == frames[1]);
    // The whole frame sits behind kRefusalsKept + 9 refused packets numbered from 0, so its own
    // index equals that sum.
    EXPECT_EQ(got.meta[0].index, static_cast<int64_t>(kRefusalsKept + 9));
}

// --- The visitor and the reader's life ------------------------------------------------

TEST(ContainerReader, StopsWhenTheVisitorSaysAndReadsOnce) {
    const std::vector<Bytes> raw = rawFrames(readBytes(fixturePath("pan625.dv")));
    ContainerReader reader;
    ASSERT_EQ(reader.open(fixturePath("pan625.mov").c_str(), nullptr), StatusOk);
    // Three of the eight frames, so there are still frames left when the visitor stops.
    const Collected got = collect(reader, 3);
    EXPECT_TRUE(got.result.stopped);
    EXPECT_EQ(got.result.frames, 3);
    // No packet is taken beyond the one whose visitor said stop.
    EXPECT_EQ(got.result.packets, 3);
    // Stopping early is not a shortfall.
    EXPECT_EQ(got.result.shortfall, "");
    ASSERT_EQ(got.frames.size(), 3u);
    // The last frame visited is delivered in full and is the third of the raw stream.
    EXPECT_TRUE(got.frames[2] == raw[2]);

    // Five frames were left unread, yet a second call does not resume: any further reading needs a
    // newly opened reader.
    const ContainerReadResult again = reader.readFrames({});
    EXPECT_EQ(again.status, StatusFailed);
    EXPECT_EQ(again.error, "the frames were read already");

    // A reader that was never opened answers with a failure and an empty description, so both
    // calls are allowed in that state.
    ContainerReader unopened;
    EXPECT_EQ(unopened.readFrames({}).status, StatusFailed);
    EXPECT_FALSE(unopened.info().holdsDv);
}

// --- Containers and raw streams by their first bytes ------------------------------------

struct HeadCase {
    const char* name;
    // The bytes themselves and not a file name, so that heads can be made up that no fixture has.
    Bytes head;
    bool container;
};

void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the length explicitly because the heads contain zero bytes, at which a plain C string
// would end.
Bytes text(const char* bytes, size_t n) {
    return Bytes(bytes, bytes + n);
}

class FileHeads : public ::testing::TestWithParam<HeadCase> {};

// The function sees only the bytes and their count, so the cases can end a head exactly where a
// signature is still incomplete.
TEST_P(FileHeads, TellContainersFromRawStreams) {
    const HeadCase& c = GetParam();
    EXPECT_EQ(looksLikeContainer(c.head.data(), c.head.size()), c.container);
}

// An atom's size includes its own 8 header bytes, so 4 is impossible, 8 is an empty atom, and 1
// announces a 64-bit size after the type. The Mp4 literal is split after \x20 because the f of
// "ftyp" would otherwise be read as a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    ContainerReader, FileHeads,
    ::testing::Values(HeadCase{"Avi",
                               text("RIFF\x10\0\0\0"
                                    "AVI ",
                                    12),
                               true},
                      HeadCase{"RiffWave",
                               text("RIFF\x10\0\0\0"
                                    "WAVE",
                                    12),
                               false},
                      HeadCase{"RiffCutBeforeItsForm",
                               text("RIFF\x10\0\0\0"
                                    "AV",
                                    10),
                               false},
                      HeadCase{"Mp4",
                               text("\0\0\0\x20"
                                    "ftypisom",
                                    12),
                               true},
                      HeadCase{"QuickTimeFramesFirst",
                               text("\0\0\0\x08"
                                    "wide\0\0\0\0",
                                    12),
                               true},
                      HeadCase{"QuickTimeLargeAtom",
                               text("\0\0\0\x01"
                                    "mdat",
                                    8),
                               true},
                      HeadCase{"QuickTimeIndexFirst",
                               text("\0\0\x10\0"
                                    "moov",
                                    8),
                               true},
                      HeadCase{"AtomSmallerThanItsHeader",
                               text("\0\0\0\x04"
                                    "moov",
                                    8),
                               false},
                      HeadCase{"AtomCutShort",
                               text("\0\0\0\x08"
                                    "moo",
                                    7),
                               false},
                      HeadCase{"Matroska", text("\x1A\x45\xDF\xA3\x9F\x42\x86\x81", 8), true},
                      HeadCase{"RawDif", prefix("dv525.dv", kContainerHeadBytes), false},
                      HeadCase{"DvfStill", prefix("dv625.dvf", kContainerHeadBytes), false},
                      HeadCase{"Nothing", Bytes{}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerReader, LooksAtNoHeadThatIsNotThere) {
    // Twelve bytes would be enough for a RIFF head, so the length does not rule this out; the
    // pointer has to be checked before the bytes are.
    EXPECT_FALSE(looksLikeContainer(nullptr, 12));
}

// --- Containers by their own signatures -------------------------------------------

struct SignatureCase {
    const char* name;
    Bytes head;
    const char* demuxer;  // nullptr: none, the probe decides
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

// A piece from the middle of a fixture. Unlike prefix it does not shorten the request: from +
// bytes must lie within the file, or the iterators run past its end.
Bytes slice(const std::string& fixture, size_t from, size_t bytes) {
    const Bytes file = readBytes(fixturePath(fixture));
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                 file.begin() + static_cast<std::ptrdiff_t>(from + bytes));
}

class Signatures : public ::testing::TestWithParam<SignatureCase> {};

// Null is a valid answer here and means that the signature does not decide.
TEST_P(Signatures, NameTheirDemuxer) {
    const SignatureCase& c = GetParam();
    // Both sides become strings below, because EXPECT_EQ on two char pointers would compare
    // addresses. Null is replaced by "(none)" first, as a std::string cannot be made from it.
    const char* got = demuxerBySignature(c.head.data(), c.head.size());
    EXPECT_EQ(std::string(got != nullptr ? got : "(none)"),
              std::string(c.demuxer != nullptr ? c.demuxer : "(none)"));
}

// Several cases stand just on either side of what a signature needs: four bytes of the Matroska
// magic are enough and three are not, and raw DV needs the full kContainerSignatureBytes, with one
// byte fewer giving no name.
INSTANTIATE_TEST_SUITE_P(
    ContainerReader, Signatures,
    ::testing::Values(
        SignatureCase{"Avi", prefix("moving525.avi", kContainerSignatureBytes), "avi"},
        // The first chunk of an AVI past 1 GB is "AVI "; an "AVIX" one is
        // left to the probe.
        SignatureCase{"AviExtension", text("RIFF\x10\0\0\0AVIX", 12), nullptr},
        SignatureCase{"RiffWave", text("RIFF\x10\0\0\0WAVE", 12), nullptr},
        SignatureCase{"QuickTime", prefix("moving525.mov", kContainerSignatureBytes), "mov"},
        SignatureCase{"QuickTimeIndexFirst", prefix("pan625.mov", 8), "mov"},
        SignatureCase{"Mp4",
                      text("\0\0\0\x20"
                           "ftypisom",
                           12),
                      "mov"},
        SignatureCase{"AtomSmallerThanItsHeader", text("\0\0\0\x04moov", 8), nullptr},
        SignatureCase{"Matroska", prefix("moving525.mkv", 4), "matroska"},
        SignatureCase{"MatroskaMagicCut", prefix("moving525.mkv", 3), nullptr},
        SignatureCase{"RawDif", prefix("dv525.dv", kContainerSignatureBytes), "dv"},
        SignatureCase{"RawDif625", prefix("pan625.dv", kContainerSignatureBytes), "dv"},
        SignatureCase{"RawDifCutInItsFirstSequence",
                      prefix("dv525.dv", kContainerSignatureBytes - 1), nullptr},
        // A stream picked up at its second block: the probe may still find it.
        SignatureCase{"RawDifFromItsSecondBlock", slice("dv525.dv", 80, kContainerSignatureBytes),
                      nullptr},
        SignatureCase{"DvfStill", prefix("dv625.dvf", kContainerSignatureBytes), nullptr},
        SignatureCase{"Nothing", Bytes{}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerReader, NamesNoDemuxerForAHeadThatIsNotThere) {
    // The length covers a complete RIFF head, so only the check of the pointer can give this
    // answer.
    EXPECT_EQ(demuxerBySignature(nullptr, 12), nullptr);
}

// What the reader makes of an input whose signature names a demuxer that
// finds no DV in it: the probe's choice, from the file as from memory.
struct SignedInputCase {
    const char* name;
    // A function, so the input is put together when the test runs and not when the cases are
    // listed.
    std::function<Bytes()> make;
    ConvStatus status;
    // Empty when no format was settled on. After failed headers it still names the format whose
    // demuxer was tried.
    const char* format;
    const char* error;
    const char* raw;  // the raw stream whose frames it gives; nullptr: none are read
};

void PrintTo(const SignedInputCase& c, std::ostream* os) {
    *os << c.name;
}

class SignedInputs : public ::testing::TestWithParam<SignedInputCase> {};

// Opens one input by both routes and expects the same status, error and format from each; where
// the case names a raw stream, the frames are read and compared as well.
TEST_P(SignedInputs, OpenAsTheProbeWouldHaveThem) {
    const SignedInputCase& c = GetParam();
    const Bytes input = c.make();
    TempDir dir;
    const std::string path = written(dir, input);
    ContainerReader fromFile;
    ContainerReader fromMemory;
    std::string error;
    EXPECT_EQ(fromFile.open(path.c_str(), &error), c.status);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fromMemory.openMemory(input.data(), input.size(), &error), c.status);
    EXPECT_EQ(error, c.error);
    // One loop for both readers, so neither route can pass with fewer checks than the other.
    for (ContainerReader* reader : {&fromFile, &fromMemory}) {
        EXPECT_EQ(reader->info().format, c.format);
        if (c.raw == nullptr) {
            EXPECT_FALSE(reader->info().holdsDv);
            continue;
        }
        const Collected got = collect(*reader);
        // Compares all frames at once, count included. The bytes put before the stream must not
        // show up in the first frame or shift the later ones.
        EXPECT_TRUE(got.frames == rawFrames(readBytes(fixturePath(c.raw))))
            << describeRefusals(got.result);
    }
}

// In the first case the reader gets past a misleading signature and reads the frames; in the other
// two it must fail, once with the named format kept and once with none.
INSTANTIATE_TEST_SUITE_P(
    ContainerReader, SignedInputs,
    ::testing::Values(
        // The Matroska demuxer finds no EBML header it reads; the probe finds
        // the DIF blocks.
        SignedInputCase{"MatroskaMagicBeforeRawDif",
                        [] {
                            // The four magic bytes move the whole DV stream by four, so no block
                            // lies at a multiple of 80 from the start of the file.
                            return append(prefix("moving525.mkv", 4),
                                          readBytes(fixturePath("moving525.dv")));
                        },
                        StatusOk, "dv", "", "moving525.dv"},
        SignedInputCase{"AtomBeforeMatroska",
                        [] {
                            // An atom of size 8 is only its header, so the next atom header would
                            // start at byte 8, where the Matroska file begins.
                            return append(text("\0\0\0\x08"
                                               "free",
                                               8),
                                          readBytes(fixturePath("moving525.mkv")));
                        },
                        StatusOpenFailed, "mov",
                        "libavformat cannot read the mov headers: Invalid data found when "
                        "processing input",
                        nullptr},
        // The Avi demuxer reads the form and finds no stream in it, but a
        // second format's magic follows, and the probe takes neither.
        SignedInputCase{"AviFormBeforeAnotherFormatsMagic",
                        [] {
                            // The length 48 counts the zero bytes inside the literal, which is why
                            // it is given by hand: changing the text means changing the number.
                            // With the 64 zeros after it the input is 112 bytes long.
                            return append(text("RIFF\x10\0\0\0AVI nut/multimedia container\0"
                                               "NMzV\x1F_\x04\xAD\0\0\0",
                                               48),
                                          Bytes(64, 0));
                        },
                        StatusOpenFailed, "",
                        "libavformat recognises no container in the file: Invalid data found "
                        "when processing input",
                        nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --- OpenDML (AVI past 1 GiB) ---------------------------------------------------

// The frames past the first gigabyte sit in a second RIFF form that only the
// OpenDML indexes reach. The file is made here with its padding left a hole,
// so it takes no more disk than its frames.
TEST(ContainerReader, OpenDmlFileBeyondOneGigabyte) {
    const std::vector<Bytes> raw = rawFrames(readBytes(fixturePath("pan625.dv")));
    // With a single frame the reversed copy would equal the forward one, and a wrong order could
    // not be seen.
    ASSERT_GE(raw.size(), 2u);
    std::vector<Bytes> frames = raw;
    // For eight raw frames this gives 0 to 7 and then 7 to 0, sixteen in all. Were the first form
    // read twice, frame 8 would be raw frame 0 where raw frame 7 is expected.
    frames.insert(frames.end(), raw.rbegin(), raw.rend());  // then backwards: order shows
    TempDir dir;
    const std::string path = dir.file("opendml625.avi");
    // 2^30 + 4096 = 1073745920, just past the first gigabyte. The 64-bit type is written out so
    // that the arithmetic does not depend on the width of int.
    const uint64_t secondForm = (uint64_t{1} << 30) + 4096;
    ASSERT_TRUE(test::writeOpenDmlAvi(path, frames, raw.size(), secondForm));
    // The length counts the hole as well, so this shows that the file really reaches beyond the
    // start of the second form.
    ASSERT_GT(fs::file_size(path), secondForm);

    ContainerReader reader;
    std::string error;
    ASSERT_EQ(reader.open(path.c_str(), &error), StatusOk) << error;
    // The description has to count the frames of both forms, before any of them is read.
    EXPECT_EQ(reader.info().frameCount, static_cast<int64_t>(frames.size()));
    const Collected got = collect(reader);
    EXPECT_TRUE(got.result.complete()) << describeRefusals(got.result);
    ASSERT_EQ(got.frames.size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(got.meta[f].index, static_cast<int64_t>(f));
        EXPECT_TRUE(got.frames[f] == frames[f]) << "frame " << f;
    }
}

// Inputs the container-record fuzzing found opened from memory and from a
// file with different outcomes; info opens the file, the fuzz target both.
struct Found {
    const char* name;
    // Kept as text so that a binary input can stand in the source; fromBase64 turns it back into
    // bytes.
    const char* base64;
};

void PrintTo(const Found& f, std::ostream* os) {
    *os << f.name;
}

// Collects six bits for each digit and gives out a byte whenever eight or more are held. For
// "TWFu", T (19) and W (22) make 1238 with 12 bits held; shifted right by 4 that is 77, or 'M',
// and 4 bits remain for the next byte.
Bytes fromBase64(const std::string& text) {
    static const std::string kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes bytes;
    uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const size_t digit = kDigits.find(c);
        if (digit == std::string::npos) {
            // Characters outside the alphabet, such as '=' padding or line breaks, are passed over
            // and add no bits.
            continue;
        }
        bits = bits << 6 | static_cast<uint32_t>(digit);
        held += 6;
        if (held >= 8) {
            held -= 8;
            // Bits already given out stay in the upper part of the accumulator; the cast to eight
            // bits cuts them off, so they need no clearing. Fewer than eight bits left at the end
            // are dropped.
            bytes.push_back(static_cast<uint8_t>(bits >> held));
        }
    }
    return bytes;
}

class FoundInputs : public ::testing::TestWithParam<Found> {};

// Does not say whether the input should open, only that both routes agree. A later change may
// therefore accept or refuse it, as long as it does so for the file and for memory alike.
TEST_P(FoundInputs, OpenFromMemoryAsFromTheFile) {
    const Bytes input = fromBase64(GetParam().base64);
    TempDir dir;
    const std::string path = dir.file("input");
    writeBytes(path, input);
    ContainerReader fromFile;
    ContainerReader fromMemory;
    std::string fileError;
    std::string memoryError;
    const ConvStatus file = fromFile.open(path.c_str(), &fileError);
    const ConvStatus memory = fromMemory.openMemory(input.data(), input.size(), &memoryError);
    // Both error texts go into the message, because the statuses alone would not show where the
    // two routes parted.
    EXPECT_EQ(file, memory) << "file: " << fileError << "\nmemory: " << memoryError;
    // The descriptions are compared whatever the status was, so a failed open must leave the same
    // fields behind on both routes.
    EXPECT_EQ(fromFile.info().format, fromMemory.info().format);
    EXPECT_EQ(fromFile.info().holdsDv, fromMemory.info().holdsDv);
    EXPECT_EQ(fromFile.info().timecode, fromMemory.info().timecode);
    EXPECT_EQ(fromFile.info().created, fromMemory.info().created);
}

// A further input is added here as one more Found with its own name; the test needs no change.
INSTANTIATE_TEST_SUITE_P(Fuzzing, FoundInputs,
                         ::testing::Values(Found{"AviHeadAlone",
                                                 "UklGRjJJAgBBVkkgAAAAAAAAAQAAAGZkdmN0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb
