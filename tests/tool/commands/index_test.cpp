// dvstill index and convert --best, run as a program: the shots of a tape
// in shots.json and on the page, the thumbnails and stills they name, the
// best still of a damaged shot, containers, and refusals with their reasons.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/frame_look.h"
#include "support/images.h"
#include "support/test_support.h"
#include "tool/index_tape.h"
#include "tool/json_check.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::contains;
using test::dvstillRun;
using test::jsonField;
using test::ProgramRun;
using test::readBytes;
using test::readText;
using test::shellQuote;
using test::shotEntries;
using test::TempDir;
using test::writeBytes;

// The JSON string value without its quotes.
std::string unquoted(const std::string& value) {
    // Only a leading quote is looked for, so null, numbers and objects come back unchanged.
    // Escapes inside the string stay as JSON wrote them.
    return value.size() >= 2 && value.front() == '"' ? value.substr(1, value.size() - 2) : value;
}

// One row of what shots.json must say. Frame numbers and counts are text because jsonField hands
// back the raw JSON text, which lets them be compared without converting.
struct ExpectedShot {
    const char* firstFrame;
    const char* frames;
    const char* start;
    const char* aspect;
    // A null pointer in the three fields from here on stands for JSON null: the shot has no
    // timecode or no recording date.
    const char* startTimecode;
    const char* endTimecode;
    const char* recordingStart;
    int thumbnailWidth;
    int stillWidth;
};

// The rows tile the tape without a gap: each first frame is the one before plus its frames, as 15
// + 6 = 21, and 21 + 3 = 24 is the length of the tape. The 4:3 shots are 96 and 768 wide, the 16:9
// one 128 and 1024. The damaged-tape cases further down compare with the same table.
const ExpectedShot kTapeShots[] = {
    {"0", "3", "first frame", "4:3", "00:10:00:00", "00:10:00:02", "2005-06-01 10:00:00", 96, 768},
    {"3", "3", "recording date/time", "4:3", "00:10:00:03", "00:10:00:05", "2005-06-02 14:30:00",
     96, 768},
    {"6", "3", "timecode", "4:3", "03:00:00:00", "03:00:00:02", "2005-06-02 14:30:00", 96, 768},
    {"9", "3", "picture cut", "4:3", nullptr, nullptr, nullptr, 96, 768},
    {"12", "3", "picture cut", "4:3", nullptr, nullptr, nullptr, 96, 768},
    {"15", "6", "recording date/time", "4:3", "00:20:00:00", "00:20:00:05", "2009-03-04 05:06:07",
     96, 768},
    {"21", "3", "aspect", "16:9", "00:00:00:00", "00:00:00:02", "2007-08-09 11:12:13", 128, 1024},
};

// googletest builds a new fixture object for each test, so each one indexes in its own temporary
// folder.
class IndexTape : public ::testing::Test {
  protected:
    // Must stay the first member: the two paths below are initialised from it, and members are
    // built in the order they are declared.
    TempDir dir;
    std::string tapePath = dir.file("tape.dv");
    std::string out = dir.file("index");

    // Writes the tape and indexes it into `out`. `more` replaces the default, so a test that
    // passes "--quiet" gets no stills either. The exit status is left for the caller to assert
    // before it reads any output.
    ProgramRun index(const Bytes& tape, const std::string& more = "--stills") {
        writeBytes(tapePath, tape);
        return dvstillRun("index " + shellQuote(tapePath) + " --output-dir " + shellQuote(out) +
                          " " + more);
    }
    // Reads the list from disk at each call, so it is of use only after index() has succeeded.
    std::vector<std::string> shots() { return shotEntries(readText(out + "/shots.json")); }
};

TEST_F(IndexTape, FindsExactlyTheShotsOfItsPiecesWithTheirPictures) {
    const ProgramRun run = index(test::indexTape());
    ASSERT_EQ(run.status, 0) << run.err;
    // The summary goes to standard error, and this run leaves out --quiet in order to see it.
    EXPECT_TRUE(contains(run.err, "7 shots in 24 frames of 1 source")) << run.err;
    const std::vector<std::string> entries = shots();
    // An assertion that ends the test, not an expectation: the loop indexes kTapeShots by the
    // entry number, and a surplus entry would read past the table.
    ASSERT_EQ(entries.size(), std::size(kTapeShots));
    const std::string page = readText(out + "/index.html");
    for (size_t s = 0; s < entries.size(); ++s) {
        const std::string& shot = entries[s];
        const ExpectedShot& want = kTapeShots[s];
        SCOPED_TRACE(shot);
        EXPECT_EQ(jsonField(shot, "number"), std::to_string(s + 1));
        EXPECT_EQ(jsonField(shot, "firstFrame"), want.firstFrame);
        EXPECT_EQ(jsonField(shot, "frames"), want.frames);
        EXPECT_EQ(unquoted(jsonField(shot, "start")), want.start);
        EXPECT_EQ(unquoted(jsonField(shot, "aspect")), want.aspect);
        // Builds the raw JSON text, quotes included: 00:10:00:00 becomes "00:10:00:00" in quotes
        // and a null pointer the bare word null. The raw forms are compared so that a missing
        // value can't pass for a string.
        auto orNull = [](const char* text) {
            return text == nullptr ? std::string("null") : "\"" + std::string(text) + "\"";
        };
        EXPECT_EQ(jsonField(shot, "startTimecode"), orNull(want.startTimecode));
        EXPECT_EQ(jsonField(shot, "endTimecode"), orNull(want.endTimecode));
        EXPECT_EQ(jsonField(shot, "recordingStart"), orNull(want.recordingStart));
        EXPECT_EQ(jsonField(shot, "damaged"), "false");
        // Every shot lasts less than a second: its frames are the length's.
        const std::string length = "0:00:00.0" + std::string(want.frames);
        // The frame count is put behind a fixed zero, so 6 frames give 0:00:00.06. That holds only
        // for shots of fewer than ten frames.
        EXPECT_EQ(jsonField(shot, "length"), "\"" + length + "\"");

        // The value is itself a JSON object; jsonField is applied to its text again to reach the
        // members. File names in it are relative to the output folder.
        const std::string thumbnail = jsonField(shot, "thumbnail");
        const std::string still = jsonField(shot, "still");
        const test::Image thumb = test::readPng(out + "/" + unquoted(jsonField(thumbnail, "file")));
        EXPECT_EQ(thumb.width, want.thumbnailWidth);
        EXPECT_EQ(thumb.height, 72);
        const test::Image picture = test::readPng(out + "/" + unquoted(jsonField(still, "file")));
        EXPECT_EQ(picture.width, want.stillWidth);
        EXPECT_EQ(picture.height, 576);
        EXPECT_EQ(jsonField(still, "lostMacroblocks"), "0");
        // The thumbnail shows the frame the still was taken from.
        EXPECT_EQ(jsonField(thumbnail, "frame"), jsonField(still, "frame"));

        // The page shows what the list says.
        const std::string tile = "id=\"shot-" + std::to_string(s + 1) + "\"";
        // Without this stop a missing tile would make find return npos, and the substr below would
        // throw.
        ASSERT_TRUE(contains(page, tile));
        // A window of fixed length from the tile's id on. It may run into the next figure, which
        // is why the check for "damaged" further down cuts it at the closing tag.
        const std::string figure = page.substr(page.find(tile), 1500);
        EXPECT_TRUE(contains(figure, "href=\"" + unquoted(jsonField(still, "file")) + "\""));
        EXPECT_TRUE(contains(figure, "src=\"" + unquoted(jsonField(thumbnail, "file")) + "\""));
        // The fourth and fifth shots have neither timecode nor recording date, so the one test on
        // the timecode settles both.
        if (want.startTimecode != nullptr) {
            EXPECT_TRUE(contains(figure, want.startTimecode));
            EXPECT_TRUE(contains(figure, std::string("<time>") + want.recordingStart));
        } else {
            EXPECT_TRUE(contains(figure, "no timecode"));
        }
        EXPECT_TRUE(contains(figure, std::string(want.frames) + " frames &middot; " + length));
        // A check that something is absent must not see the neighbour's markup, so only the text
        // up to the end of this figure is searched.
        EXPECT_FALSE(contains(figure.substr(0, figure.find("</figure>")), "damaged"));
    }
    // The interlaced shot's still is a frame at rest, not one of the pan.
    const std::string still = jsonField(entries[5], "still");
    // Entry 5 is shot 6, frames 15 to 20; the picture moves in its first three frames and rests
    // from frame 18 on.
    EXPECT_GE(std::stoi(jsonField(still, "frame")), 18);
    // Nothing half-written is left beside the page.
    for (const auto& entry : fs::directory_iterator(out)) {
        // The iterator leaves out the entries for the folder itself and its parent, so a leading
        // dot here can only be a file or folder that was really left behind. It does not go down
        // into the subfolders.
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

// Shot 6 rests in frames 18 to 20. Damaging 18 and 20 leaves 19 as the one frame that is both
// whole and at rest, so the choice has a single right answer.
TEST_F(IndexTape, PicksTheUndamagedUncombedFrameAndMarksTheDamage) {
    Bytes tape = test::indexTape();
    test::damageFrame(tape, 18);
    test::damageFrame(tape, 20, 10);
    const ProgramRun run = index(tape);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> entries = shots();
    ASSERT_EQ(entries.size(), 7u);
    const std::string& shot = entries[5];
    EXPECT_EQ(jsonField(shot, "damagedFrames"), "2");
    EXPECT_EQ(jsonField(shot, "damaged"), "true");
    const std::string still = jsonField(shot, "still");
    EXPECT_EQ(jsonField(still, "frame"), "19");
    EXPECT_EQ(jsonField(still, "lostMacroblocks"), "0");
    EXPECT_EQ(jsonField(still, "candidates"), "4");
    // The shot before, frames 12 to 14, must not take on the damage of its neighbour.
    EXPECT_EQ(jsonField(entries[4], "damaged"), "false");

    const std::string page = readText(out + "/index.html");
    // The class list and the id are matched as one string, which ties the mark to shot 6 and also
    // fixes the order of the two attributes.
    EXPECT_TRUE(contains(page, "<figure class=\"shot damaged\" id=\"shot-6\""));
    EXPECT_TRUE(contains(page, "2 damaged frames"));
    EXPECT_TRUE(contains(page, "2 damaged frames</span></small>"));  // the source's heading

    // convert --best over the same frames converts that frame.
    const std::string best = dir.file("best.png");
    const std::string frame19 = dir.file("frame19.png");
    // The range includes both ends, so 15-20 is exactly the six frames of shot 6, and index and
    // convert choose from the same frames.
    const ProgramRun chosen =
        dvstillRun("convert " + shellQuote(tapePath) + " " + shellQuote(best) + " --best 15-20");
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_TRUE(contains(chosen.err, "frame 19")) << chosen.err;
    ASSERT_EQ(
        dvstillRun("convert " + shellQuote(tapePath) + " " + shellQuote(frame19) + " --frame 19")
            .status,
        0);
    // Whole files are compared, not just sizes: choosing a frame by --best must give the very
    // bytes that naming it with --frame gives.
    EXPECT_EQ(readBytes(best), readBytes(frame19));
}

// index_a and index_b with their recording dates taken away: an edit whose
// timecode runs on across a hard cut between two photographs.
TEST_F(IndexTape, AnEditWithContinuousTimecodeIsCutByItsPicture) {
    Bytes edit = readBytes(test::fixturePath("index_a.dv"));
    const Bytes b = readBytes(test::fixturePath("index_b.dv"));
    edit.insert(edit.end(), b.begin(), b.end());
    // With these packs blanked in both halves, recordingStart reads null and a jump in the date
    // can no longer start a shot. The timecode runs from 00:10:00:02 to 00:10:00:03 over the join,
    // so it gives no reason either and only the picture is left. In kTapeShots the shot that
    // starts at that timecode is put down to the recording date/time.
    test::blankPacks(edit, 0x62);
    test::blankPacks(edit, 0x63);
    const ProgramRun run = index(edit, "--quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> entries = shots();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(jsonField(entries[0], "startTimecode"), "\"00:10:00:00\"");
    EXPECT_EQ(jsonField(entries[0], "recordingStart"), "null");
    EXPECT_EQ(jsonField(entries[1], "firstFrame"), "3");
    EXPECT_EQ(unquoted(jsonField(entries[1], "start")), "picture cut");
    EXPECT_EQ(jsonField(entries[1], "startTimecode"), "\"00:10:00:03\"");
    // The entry also carries the measured change that made the cut. It is held against the
    // program's own constant, so the test follows if the threshold is tuned.
    EXPECT_GT(std::stod(jsonField(entries[1], "startChange")), kRecordedCutThreshold);
}

TEST_F(IndexTape, WithoutStillsTheThumbnailsStandAlone) {
    const ProgramRun run = index(test::indexTape(), "--quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    // With --quiet a run that succeeds prints nothing at all on standard error, not even the
    // summary.
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> entries = shots();
    ASSERT_EQ(entries.size(), 7u);
    for (const std::string& shot : entries) {
        EXPECT_EQ(jsonField(shot, "still"), "null");
        EXPECT_TRUE(
            fs::exists(out + "/" + unquoted(jsonField(jsonField(shot, "thumbnail"), "file"))));
    }
    // The folder itself must be absent, not merely empty.
    EXPECT_FALSE(fs::exists(out + "/stills"));
    EXPECT_FALSE(contains(readText(out + "/index.html"), "<a class=\"still\""));
}

TEST_F(IndexTape, AStreamCutShortEndsWithADamagedFrame) {
    Bytes tape = test::indexTape();
    // 50000 bytes are less than one frame of 144000, so frame 23 keeps its first 94000 bytes. It
    // still counts as a frame of the last shot, but as a damaged one.
    tape.erase(tape.end() - 50000, tape.end());
    const ProgramRun run = index(tape);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> entries = shots();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(jsonField(entries[6], "frames"), "3");
    EXPECT_EQ(jsonField(entries[6], "damagedFrames"), "1");
    // The last shot holds frames 21 to 23; the still may be either of the two whole ones, and the
    // test does not say which.
    EXPECT_NE(jsonField(jsonField(entries[6], "still"), "frame"), "23");
}

// Damage done to the tape of the index fixtures (24 frames of 144000 bytes).
struct TapeDamage {
    const char* name;
    // A plain function pointer: the cases fill it with lambdas, which works only as long as they
    // capture nothing.
    Bytes (*make)(const Bytes& tape);
    // Numbered from 0 over the whole tape, not within a shot; the test sorts them into shots
    // itself.
    std::vector<int> damaged;  // frames that lose macroblocks
    const char* warning;       // what the warning says after the tape's name
};

// googletest finds this by the type of its argument and prints the case's name in messages instead
// of the bytes of the struct.
void PrintTo(const TapeDamage& c, std::ostream* os) {
    *os << c.name;
}

constexpr size_t kFrame = kRawFrameBytes625;

class IndexOfADamagedTape : public ::testing::TestWithParam<TapeDamage> {
  protected:
    TempDir dir;
};

// Whatever the damage, the frames after it are found where they are: the
// same shots with the same frames, the damage counted in its shot, a
// warning naming the frame, exit 0; and convert --best over the pan and rest
// shot picks the frame it picks on the whole tape.
TEST_P(IndexOfADamagedTape, FindsTheShotsOfTheWholeTape) {
    const TapeDamage& c = GetParam();
    const std::string tape = dir.file("tape.dv");
    // The damage is done to a fresh tape in memory and written once, so no case sees another's
    // damage.
    writeBytes(tape, c.make(test::indexTape()));
    const ProgramRun run =
        dvstillRun("index " + shellQuote(tape) + " --output-dir " + shellQuote(dir.file("out")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "7 shots in 24 frames of 1 source")) << run.err;
    const std::vector<std::string> entries = shotEntries(readText(dir.file("out/shots.json")));
    ASSERT_EQ(entries.size(), std::size(kTapeShots));
    for (size_t s = 0; s < entries.size(); ++s) {
        SCOPED_TRACE(entries[s]);
        const int first = std::stoi(kTapeShots[s].firstFrame);
        const int frames = std::stoi(kTapeShots[s].frames);
        int damaged = 0;
        for (int frame : c.damaged) {
            // Counts the damaged frames from `first` up to but not including `first + frames`. For
            // damage to 12 and 13 the shot at 12 with 3 frames gets 2, and the shots at 9 and 15
            // get 0.
            damaged += frame >= first && frame < first + frames ? 1 : 0;
        }
        EXPECT_EQ(jsonField(entries[s], "firstFrame"), kTapeShots[s].firstFrame);
        EXPECT_EQ(jsonField(entries[s], "frames"), kTapeShots[s].frames);
        EXPECT_EQ(unquoted(jsonField(entries[s], "start")), kTapeShots[s].start);
        EXPECT_EQ(jsonField(entries[s], "damagedFrames"), std::to_string(damaged));
    }
    // The program quotes the path as shellQuote does, so the name and the text after it can be
    // matched as one string.
    EXPECT_TRUE(contains(run.err, "warning: " + shellQuote(tape) + " " + c.warning)) << run.err;
    const ProgramRun best = dvstillRun("convert " + shellQuote(tape) + " " +
                                       shellQuote(dir.file("best.png")) + " --best 15-20");
    ASSERT_EQ(best.status, 0) << best.err;
    // The opening bracket ends the number, so a longer one that begins with 19 would not match.
    // None of the cases damages a frame from 15 to 20, so the choice must not move.
    EXPECT_TRUE(contains(best.err, "frame 19 (")) << best.err;
}

// A frame of 144000 bytes is 1800 blocks of 80. The garbage goes in at 87 * 80 + 1 = 6961 bytes
// into frame 10, inside a block. The 5000 bytes dropped are 62.5 blocks, so what follows is off
// the block grid as well. The noise covers the last 20000 bytes of frame 12 and the first 20000 of
// frame 13. The closing lambda makes each name part of a test's name, so names must be unique and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexOfADamagedTape,
    ::testing::Values(
        // One byte into a video block: its ID is cut.
        TapeDamage{
            "GarbageInsertedInsideAFrame",
            [](const Bytes& t) { return test::inserted(t, 10 * kFrame + 87 * 80 + 1, 3333, 7); },
            {10},
            "frame 10 is damaged: 1 of 1800 DIF blocks lost"},
        TapeDamage{"BytesDropped",
                   [](const Bytes& t) { return test::dropped(t, 4 * kFrame + 70000, 5000); },
                   {4},
                   "frame 4 is damaged"},
        TapeDamage{"AFrameCutShort",
                   [](const Bytes& t) { return test::frameCut(t, 7, kFrame, 5); },
                   {7},
                   "frame 7 is damaged"},
        // Frame 13's header block goes with the end of frame 12.
        TapeDamage{
            "NoiseOverAFrameEdge",
            [](const Bytes& t) { return test::overwritten(t, 13 * kFrame - 20000, 40000, 8); },
            {12, 13},
            "frames 12-13: 2 of 2 frames damaged, "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexSources, ReadsDvOutOfContainersAndSeveralSources) {
    TempDir dir;
    const std::string out = dir.file("index");
    const ProgramRun run = dvstillRun("index " + shellQuote(test::fixturePath("moving525.avi")) +
                                      " " + shellQuote(test::fixturePath("packs525.dv")) +
                                      " --output-dir " + shellQuote(out) + " --stills");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string json = readText(out + "/shots.json");
    const std::vector<std::string> entries = shotEntries(json);
    // Each source gives one shot, so entry 0 is the AVI file and entry 1 the raw stream, in the
    // order of the command line.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(jsonField(entries[0], "source"), "0");
    EXPECT_EQ(jsonField(entries[0], "frames"), "4");
    EXPECT_EQ(jsonField(entries[0], "system"), "525");
    EXPECT_EQ(jsonField(jsonField(entries[0], "thumbnail"), "width"), "96");
    EXPECT_EQ(jsonField(jsonField(entries[0], "still"), "width"), "640");
    // Shot numbers go on across sources; frame numbers start again.
    EXPECT_EQ(jsonField(entries[1], "number"), "2");
    EXPECT_EQ(jsonField(entries[1], "source"), "1");
    EXPECT_EQ(jsonField(entries[1], "firstFrame"), "0");
    // The semicolon before the frames is the usual mark of drop-frame timecode, which the 625-line
    // tape above does not have.
    EXPECT_EQ(jsonField(entries[1], "startTimecode"), "\"00:00:59;28\"");
    EXPECT_EQ(jsonField(jsonField(entries[1], "thumbnail"), "width"), "128");
    // This source is 16:9, hence 128 and 852 where the 4:3 one has 96 and 640.
    EXPECT_EQ(jsonField(jsonField(entries[1], "still"), "width"), "852");
    EXPECT_TRUE(contains(json, "\"kind\": \"AVI (Audio Video Interleaved)\""));
    // The totals run over both sources: 4 frames from the first and 3 from the second make 7.
    EXPECT_TRUE(contains(json, "\"totals\": {\"shots\": 2, \"frames\": 7, \"sources\": 2}"));
}

TEST(IndexSources, TheBestOfAContainerIsThatOfItsRawStream) {
    TempDir dir;
    std::string told[2];
    Bytes pictures[2];
    const char* const sources[] = {"moving525.dv", "moving525.avi"};
    for (int i = 0; i < 2; ++i) {
        const std::string picture = dir.file(std::to_string(i) + ".bmp");
        const ProgramRun run = dvstillRun("convert " + shellQuote(test::fixturePath(sources[i])) +
                                          " " + shellQuote(picture) + " --best all");
        ASSERT_EQ(run.status, 0) << run.err;
        // Only the text from "best still" on is kept, so anything printed before it, which may
        // differ between the two files, does not count. If the words are missing, find gives npos
        // and substr throws, which fails the test.
        told[i] = run.err.substr(run.err.find("best still"));
        pictures[i] = readBytes(picture);
    }
    EXPECT_EQ(told[0], told[1]);
    EXPECT_EQ(pictures[0], pictures[1]);
    // The frame chosen is read again: not of what can be read only once.
    test::DvstillCall call;
    // The fixture is fed to standard input, which the "-" in the arguments names as the source.
    call.input = test::fixturePath("pan625.dv");
    const ProgramRun once =
        test::dvstill("convert - " + shellQuote(dir.file("x.bmp")) + " --best all", call);
    // Status 2 is what the program also gives for arguments that don't go together; 1 is for a
    // source or folder that fails when it is used.
    EXPECT_EQ(once.status, 2);
    EXPECT_TRUE(contains(once.err, "--best reads the stream twice: standard input")) << once.err;
}

// A card's folder of DV stills is indexed a shot a still, each still the
// picture convert makes of the file.
TEST(IndexSources, TakesDvStillsAsAFrameEach) {
    TempDir dir;
    const std::string out = dir.file("index");
    const char* const stills[] = {"photo625.dvf", "photo525w.dvf"};
    // Both this run and the convert runs below ask for --quality exact; the pixels can be compared
    // only if the two are made with the same setting.
    const ProgramRun run = dvstillRun("index " + shellQuote(test::fixturePath(stills[0])) + " " +
                                      shellQuote(test::fixturePath(stills[1])) + " --output-dir " +
                                      shellQuote(out) + " --stills --quality exact --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> entries = shotEntries(readText(out + "/shots.json"));
    ASSERT_EQ(entries.size(), 2u);
    const char* const systems[] = {"625", "525"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(stills[i]);
        EXPECT_EQ(jsonField(entries[i], "source"), std::to_string(i));
        EXPECT_EQ(jsonField(entries[i], "frames"), "1");
        EXPECT_EQ(jsonField(entries[i], "system"), systems[i]);
        const std::string converted = dir.file(std::to_string(i) + ".png");
        const ProgramRun convert =
            dvstillRun("convert " + shellQuote(test::fixturePath(stills[i])) + " " +
                       shellQuote(converted) + " --quality exact");
        ASSERT_EQ(convert.status, 0) << convert.err;
        const test::Image still =
            test::readPng(out + "/" + unquoted(jsonField(jsonField(entries[i], "still"), "file")));
        const test::Image picture = test::readPng(converted);
        EXPECT_EQ(still.width, picture.width);
        EXPECT_EQ(still.height, picture.height);
        // Compared inside EXPECT_TRUE so that a difference doesn't print pixel values.
        EXPECT_TRUE(still.pixels == picture.pixels);
    }
    // A stream of frames is still wanted where one is read twice.
    const ProgramRun best = dvstillRun("convert " + shellQuote(test::fixturePath(stills[0])) + " " +
                                       shellQuote(dir.file("best.bmp")) + " --best all");
    EXPECT_NE(best.status, 0);
}

// The bytes of `text` as two lowercase hex digits each.
std::string hexOf(const std::string& text) {
    std::string hex;
    // The unsigned type matters: as a signed char a byte such as 0xff would be negative, and the
    // shift would index before the digits.
    for (unsigned char c : text) {
        // The high half comes first: 0x74 gives 7 and then 4.
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
    }
    return hex;
}

// File names are bytes: one that is not UTF-8 still gives JSON that parses
// (its bytes as U+FFFD, and in hex beside), and a page in UTF-8; one that is
// UTF-8 is kept as it is.
TEST(IndexNames, JsonAndPageStayValidWhateverTheFileName) {
    struct Name {
        std::string file;
        // The backslashes are doubled in the table because the file must hold the six characters
        // of the escape, not the character itself.
        std::string inJson;  // as the JSON string holds it
        std::string onPage;
        bool bytes;  // a member with the name's bytes follows
    };
    // Each bad byte is replaced on its own, so 0xff 0xfe gives two marks. In the second name 0xc3
    // opens a two-byte character that 0x28 can't finish: one mark, and the bracket is kept. The
    // third is a whole character and passes through. When adding names, mind that a hex escape
    // swallows every hex digit that follows it.
    const Name names[] = {
        {"tape\xff\xfe.dv", "tape\\ufffd\\ufffd.dv", "tape&#xFFFD;&#xFFFD;.dv", true},
        {"tape\xc3\x28.dv", "tape\\ufffd(.dv", "tape&#xFFFD;(.dv",
         true},  // a lead without its tail
        {"b\xc3\xa5nd.dv", "b\xc3\xa5nd.dv", "b\xc3\xa5nd.dv", false},
    };
    for (const Name& name : names) {
        SCOPED_TRACE(name.inJson);
        TempDir dir;
        const std::string tape = dir.file(name.file);
        fs::copy_file(test::fixturePath("index_a.dv"), tape);
        const std::string out = dir.file("index");
        const ProgramRun run = dvstillRun("index " + shellQuote(tape) + " --output-dir " +
                                          shellQuote(out) + " --stills --quiet");
        ASSERT_EQ(run.status, 0) << run.err;
        // The folder is expected unchanged in both JSON and HTML, so the temporary path must hold
        // nothing that either would escape.
        const std::string folder = dir.path().string() + "/";
        const std::string json = readText(out + "/shots.json");
        EXPECT_EQ(test::JsonCheck::problem(json), "") << json;
        EXPECT_TRUE(contains(json, "\"sourcePath\": \"" + folder + name.inJson + "\""));
        EXPECT_TRUE(contains(json, "\"path\": \"" + folder + name.inJson + "\""));
        // Compares two truths, so the member must be there for a name that is not UTF-8 and must
        // be absent for one that is. The hex covers the whole path, not just the file name.
        EXPECT_EQ(contains(json, "\"sourcePathBytes\": \"" + hexOf(tape) + "\""), name.bytes);
        EXPECT_EQ(contains(json, "\"pathBytes\": \"" + hexOf(tape) + "\""), name.bytes);
        const std::string page = readText(out + "/index.html");
        EXPECT_TRUE(test::wellFormedUtf8(page));
        EXPECT_TRUE(contains(page, "<h2>" + folder + name.onPage + "<small>"));

        // The second source takes the same odd name with an f added, so .dv becomes .dvf, which
        // puts the name through info for a DV still as well as for a tape.
        for (const std::string& source : {tape, dir.file("still" + name.file + "f")}) {
            // The tape is there already; only the still has to be copied first.
            if (source != tape) {
                fs::copy_file(test::fixturePath("dv625.dvf"), source);
            }
            const ProgramRun info = dvstillRun("info --json " + shellQuote(source));
            ASSERT_EQ(info.status, 0) << info.err;
            EXPECT_EQ(test::JsonCheck::problem(info.out), "") << info.out;
            EXPECT_EQ(contains(info.out, "\"fileBytes\": \"" + hexOf(source) + "\""), name.bytes)
                << info.out;
        }
    }
}

struct Refusal {
    const char* name;
    // %f stands for the folder of the fixtures. Both are put in as they are, without shell quotes.
    const char* args;  // %s: the temporary folder
    int status;
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class IndexRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(IndexRefusals, SayWhyAndWriteNothing) {
    const Refusal& r = GetParam();
    TempDir dir;
    // Three bytes serve two cases: a source that is not DV, and a plain file standing where a
    // folder would have to be made.
    writeBytes(dir.file("file"), {1, 2, 3});
    std::string args = r.args;
    // Replaces until none is left. This ends because the path put in does not hold the placeholder
    // itself.
    for (size_t at; (at = args.find("%s")) != std::string::npos;) {
        args.replace(at, 2, dir.path().string());
    }
    for (size_t at; (at = args.find("%f")) != std::string::npos;) {
        args.replace(at, 2, test::fixturePath(""));
    }
    const ProgramRun run = dvstillRun(args);
    EXPECT_EQ(run.status, r.status);
    EXPECT_TRUE(contains(run.err, r.message)) << run.err;
    // The cases name %s/out as the index folder or as convert's picture, so one check covers both
    // commands.
    EXPECT_FALSE(fs::exists(dir.file("out")));
}

// Status 1 goes with sources and folders that fail when tried, 2 with arguments refused as such.
// pan625.dv has frames 0 to 7, so in --best 8-9 the first frame of the range is already past the
// end, and the message names it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexRefusals,
    ::testing::Values(
        Refusal{"NotDv", "index %s/file --output-dir %s/out", 1, "not DV video"},
        Refusal{"MissingSource", "index %s/absent.dv --output-dir %s/out", 1, "cannot open '"},
        Refusal{"NotDvInAContainer", "index %f/nondv_h264.mp4 --output-dir %s/out", 1, "H.264"},
        Refusal{"OutputUnderAFile", "index %f/pan625.dv --output-dir %s/file/out", 1,
                "cannot make the folder"},
        Refusal{"NoOutputFolder", "index %f/pan625.dv", 2, "--output-dir is required"},
        Refusal{"BestBeyondTheEnd", "convert %f/pan625.dv %s/out --best 8-9", 1,
                "has 8 frames: there is no frame 8"},
        Refusal{"BestWithFrame", "convert %f/pan625.dv %s/out --best 1 --frame 2", 2, "excludes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexMaps, AMissingMapFileIsNamed) {
    TempDir dir;
    // The variable is set through env for this one child only, so the test process and later runs
    // keep their own setting. It points at an empty temporary folder, where the map can't be
    // found.
    const ProgramRun run = test::runCommand("env ZEB_DV16_MAPS=" + shellQuote(dir.path().string()) +
                                            " " + shellQuote(ZEB_DVSTILL) + " index " +
                                            shellQuote(test::fixturePath("pan625.dv")) +
                                            " --output-dir " + shellQuote(dir.file("out")));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "DV_PAL.map")) << run.err;
}

}  // namespace
}  // namespace zeb
