// Shots from frame readings: breaks in the recording date and time, timecode
// discontinuities, picture cuts where nothing is recorded, changes of line
// system and aspect, and what each shot's summary keeps.
#include "tape/shot_finder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zeb {
namespace {

// Feeds a ShotFinder short hand-written runs of frames and compares the shots it closes with
// expected ones. Each F turns into a FrameLook through lookOf(), and shotsOf() passes the looks in
// order to add(), then calls finish() for the shot still open. The parameterised cases check where
// shots start and why, while the ShotSummaries tests check what a summary keeps and that finish()
// resets the finder. The last test checks recordingSeconds() by itself. No state is shared between
// tests, since each run has its own finder.
constexpr double kSmall = 2.0;   // a picture change within a shot
// Lies above the cut threshold for unrecorded frames and also above the higher one for frames with
// a timecode or clock, so it marks a cut in either setting.
constexpr double kLarge = 60.0;  // a picture change at a cut
// Kept apart from 0, which is a real aspect value and the default in F: an empty F therefore does
// carry a source-control pack, and a case has to ask for kNone to lose it.
constexpr int kNone = -1;        // no source-control pack
constexpr DvSystem kPal = kSystem625;
constexpr DvSystem kNtsc = kSystem525;

// One frame as the finder sees it; null texts are packs not recorded.
struct F {
    // Only the pointer is held, so the text must outlive the F; the string literals used here do.
    const char* timecode = nullptr;
    const char* when = nullptr;  // "YYYY-MM-DD HH:MM:SS"
    // Passed to add() beside the look, not stored in it. Cases give -1 where there is no change to
    // report, and that value starts no shot.
    double change = kSmall;
    int aspect = 0;
    // 0 stands for a frame without a header block, which stays in the shot around it and does not
    // count as a change of line system.
    DvSystem system = kPal;
    bool damaged = false;
};

// Builds the look a frame with these readings would give. Packs the case leaves out are not marked
// Valid, which is how the finder tells "not recorded" from a reading of zero.
std::unique_ptr<FrameLook> lookOf(const F& f) {
    auto look = std::make_unique<FrameLook>();  // the DCs are no part of the readings
    look->system = f.system;
    look->packs.system = f.system;
    if (f.timecode != nullptr) {
        // A mistyped text fails here with the text printed, but the run goes on, so later
        // mismatches in the same case may stem from it.
        EXPECT_TRUE(parseTimecode(f.timecode, std::strlen(f.timecode), &look->packs.timecode.value))
            << f.timecode;
        look->packs.timecode.state = PackState::Valid;
    }
    if (f.when != nullptr) {
        // One text fills both the date and the time pack, so a case has either both or neither.
        EXPECT_TRUE(parseDateTime(f.when, std::strlen(f.when), &look->packs.date.value,
                                  &look->packs.time.value))
            << f.when;
        look->packs.date.state = PackState::Valid;
        look->packs.time.state = PackState::Valid;
    }
    // The aspect is held both in the look and in its source-control pack, and the two are set
    // together so that they agree. With kNone the pack stays unmarked, so the look's aspect has no
    // pack behind it.
    if (f.aspect != kNone) {
        look->aspect = static_cast<AspectFlag>(f.aspect);
        look->packs.sourceControl.state = PackState::Valid;
        look->packs.sourceControl.value.aspect = look->aspect;
    }
    return look;
}

// Returns the shots in tape order. add() hands back a shot only when the next one begins, so each
// summary arrives with the first frame of its successor, and the last one has to be fetched with
// finish().
std::vector<ShotSummary> shotsOf(const std::vector<F>& frames) {
    ShotFinder finder;
    std::vector<ShotSummary> shots;
    for (const F& f : frames) {
        // The look is destroyed at the end of each pass, so anything the finder compares later
        // frames with has to be its own copy.
        const auto look = lookOf(f);
        if (auto closed = finder.add(*look, f.change, f.damaged)) {
            shots.push_back(*closed);
        }
    }
    if (auto closed = finder.finish()) {
        shots.push_back(*closed);
    }
    return shots;
}

struct Start {
    int64_t frame;
    ShotStart why;
};

// The starts are in tape order and begin with frame 0. Ends are not written down, because the test
// derives them from the next start.
struct BreakCase {
    const char* name;
    std::vector<F> frames;
    std::vector<Start> starts;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BreakCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class ShotBreaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(ShotBreaks, StartShotsWhereTheReadingsBreak) {
    const BreakCase& c = GetParam();
    const std::vector<ShotSummary> shots = shotsOf(c.frames);
    // Stops the test on a wrong count, since the loop indexes c.starts by shot number.
    ASSERT_EQ(shots.size(), c.starts.size());
    for (size_t s = 0; s < shots.size(); ++s) {
        SCOPED_TRACE("shot " + std::to_string(s));
        EXPECT_EQ(shots[s].firstFrame, c.starts[s].frame);
        EXPECT_EQ(shots[s].start, c.starts[s].why) << shotStartName(shots[s].start);
        // A shot ends where the next begins, and the last one at the end of the input, so the
        // shots must cover all frames without gap or overlap. With starts 0 and 2 in three frames,
        // the first shot has end 2, last frame 1 and 2 frames; the second has end 3, last frame 2
        // and 1 frame.
        const int64_t end =
            s + 1 < shots.size() ? c.starts[s + 1].frame : static_cast<int64_t>(c.frames.size());
        EXPECT_EQ(shots[s].lastFrame, end - 1);
        EXPECT_EQ(shots[s].frames, end - c.starts[s].frame);
    }
}

const char* const kT0 = "2005-06-01 10:00:00";
const char* const kT1 = "2005-06-01 10:00:01";

// Members left out of a frame's braces take F's defaults, so a case spells out only what it is
// about. Changes exactly equal to a threshold are included on purpose: they start no shot, only a
// larger one does. In the drop-frame case, labels ;00 and ;01 do not exist at minute 1, so
// 00:00:59;29 to 00:01:00;02 is one frame's step. The case names become test names and must be
// unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Readings, ShotBreaks,
    ::testing::Values(
        BreakCase{"OneRecordingAcrossASecond",
                  {{"00:00:00:23", kT0}, {"00:00:00:24", kT0}, {"00:00:01:00", kT1}},
                  {{0, ShotStart::First}}},
        BreakCase{"TimeJumpsForward",
                  {{nullptr, kT0}, {nullptr, kT1}, {nullptr, "2005-06-01 10:00:05"}},
                  {{0, ShotStart::First}, {2, ShotStart::RecordingTime}}},
        BreakCase{
            "TwoSecondsIsStillOneRecordingThreeIsNot",
            {{nullptr, kT0}, {nullptr, "2005-06-01 10:00:02"}, {nullptr, "2005-06-01 10:00:05"}},
            {{0, ShotStart::First}, {2, ShotStart::RecordingTime}}},
        BreakCase{"TimeStepsBack",
                  {{nullptr, kT1}, {nullptr, kT1}, {nullptr, kT0}},
                  {{0, ShotStart::First}, {2, ShotStart::RecordingTime}}},
        BreakCase{"DateChangesAtTheSameTimeOfDay",
                  {{nullptr, kT0}, {nullptr, "2005-06-02 10:00:00"}},
                  {{0, ShotStart::First}, {1, ShotStart::RecordingTime}}},
        BreakCase{"MidnightBetweenTwoFrames",
                  {{"23:59:59:24", "2005-12-31 23:59:59"}, {"00:00:00:00", "2006-01-01 00:00:00"}},
                  {{0, ShotStart::First}}},
        BreakCase{"FramesWithoutPacksCountAsTimePassing",
                  // 100 frames (4 s) between 10:00:00 and 10:00:06: within 2 s.
                  [] {
                      std::vector<F> frames{{"00:00:00:00", kT0}};
                      // Adds 100 default frames, numbers 1 to 100, with neither timecode nor
                      // clock, so the next reading falls on frame 101.
                      frames.resize(101);
                      // The timecode label is 4 * 25 + 1 = 101 frames on, matching the frame
                      // count. The clock has moved 6 s while 101 frames last 4.04 s, an excess of
                      // 1.96 s.
                      frames.push_back({"00:00:04:01", "2005-06-01 10:00:06"});
                      // One frame later the clock is 3 s on while the timecode runs without a
                      // break, so only the clock can start this shot.
                      frames.push_back({"00:00:04:02", "2005-06-01 10:00:09"});
                      return frames;
                  }(),
                  {{0, ShotStart::First}, {102, ShotStart::RecordingTime}}},
        BreakCase{"TimecodeJumps",
                  {{"00:10:00:00"}, {"00:10:00:01"}, {"03:00:00:00"}, {"03:00:00:01"}},
                  {{0, ShotStart::First}, {2, ShotStart::Timecode}}},
        BreakCase{"TimecodeGoesBack",
                  {{"00:10:00:00"}, {"00:10:00:01"}, {"00:09:00:01"}},
                  {{0, ShotStart::First}, {2, ShotStart::Timecode}}},
        // Capture faults within one recording: frames dropped (a label or
        // two skipped, the time running on) or one written twice.
        BreakCase{"FramesDroppedInCaptureStartNoShot",
                  {{"00:00:02:00", kT0},
                   {"00:00:02:02", kT0},
                   {"00:00:02:03", kT0},
                   {"00:00:02:06", kT0}},
                  {{0, ShotStart::First}}},
        BreakCase{"AFrameWrittenTwiceStartsNoShot",
                  {{"00:10:00:00"}, {"00:10:00:01"}, {"00:10:00:01"}, {"00:10:00:02"}},
                  {{0, ShotStart::First}}},
        BreakCase{"MoreThanASecondSkippedIsANewRecording",
                  {{"00:10:00:00"}, {"00:10:00:01"}, {"00:10:02:00"}},
                  {{0, ShotStart::First}, {2, ShotStart::Timecode}}},
        BreakCase{"TimecodeBreaksWhileTheTimeRunsOn",
                  {{"00:10:00:00", kT0}, {"00:10:00:01", kT0}, {"05:00:00:00", kT0}},
                  {{0, ShotStart::First}, {2, ShotStart::Timecode}}},
        BreakCase{"DropFrameLabelsSkippedAtAMinute",
                  {{"00:00:59;28", nullptr, kSmall, 0, kNtsc},
                   {"00:00:59;29", nullptr, kSmall, 0, kNtsc},
                   {"00:01:00;02", nullptr, kSmall, 0, kNtsc},
                   {"00:01:00;03", nullptr, kSmall, 0, kNtsc},
                   {"00:02:00;04", nullptr, kSmall, 0, kNtsc}},
                  {{0, ShotStart::First}, {4, ShotStart::Timecode}}},
        BreakCase{"TimecodeAcrossMidnight",
                  {{"23:59:59:24"}, {"00:00:00:00"}, {"00:00:00:01"}},
                  {{0, ShotStart::First}}},
        BreakCase{"PictureCutWhereNothingIsRecorded",
                  {{}, {}, {nullptr, nullptr, kLarge}, {nullptr, nullptr, kCutThreshold}},
                  {{0, ShotStart::First}, {2, ShotStart::PictureCut}}},
        BreakCase{"WithinARecordingOnlyAStrongerChangeIsACut",
                  {{"00:00:00:00", kT0},
                   {"00:00:00:01", kT0, kRecordedCutThreshold},
                   {"00:00:00:02", kT0, kRecordedCutThreshold + 0.1}},
                  {{0, ShotStart::First}, {2, ShotStart::PictureCut}}},
        BreakCase{"AnEditWithContinuousTimecode",
                  {{"01:00:00:00"},
                   {"01:00:00:01", nullptr, kCutThreshold + 1},
                   {"01:00:00:02", nullptr, kLarge}},
                  {{0, ShotStart::First}, {2, ShotStart::PictureCut}}},
        BreakCase{
            "PictureCutIntoAndOutOfUnrecordedFrames",
            {{"00:00:00:00", kT0}, {nullptr, nullptr, kLarge}, {}, {"00:00:00:03", kT0, kLarge}},
            {{0, ShotStart::First}, {1, ShotStart::PictureCut}, {3, ShotStart::PictureCut}}},
        BreakCase{"AspectChanges",
                  {{nullptr, nullptr, kSmall, 0}, {nullptr, nullptr, kSmall, 1}},
                  {{0, ShotStart::First}, {1, ShotStart::Aspect}}},
        BreakCase{"AFrameThatLostItsSourceControlPackIsNotFourThree",
                  {{nullptr, nullptr, kSmall, 1},
                   {nullptr, nullptr, kSmall, kNone},
                   {nullptr, nullptr, kSmall, 1}},
                  {{0, ShotStart::First}}},
        BreakCase{"LineSystemChanges",
                  {{}, {}, {nullptr, nullptr, kSmall, 0, kNtsc}},
                  {{0, ShotStart::First}, {2, ShotStart::LineSystem}}},
        BreakCase{
            "AFrameWithoutAHeaderBlockStaysInItsShot",
            {{"00:00:00:00"}, {nullptr, nullptr, -1, 0, 0, true}, {"00:00:00:02", nullptr, -1}},
            {{0, ShotStart::First}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShotSummaries, KeepTheFirstAndLastReadingsAndTheDamage) {
    const std::vector<ShotSummary> shots = shotsOf({
        {nullptr, nullptr, kSmall, 1},
        {"01:02:03:04", kT0, kSmall, 1, kPal, true},
        {"01:02:03:05", kT0, kSmall, 1},
        {nullptr, nullptr, kSmall, 1, kPal, true},  // damaged, packs lost
        {"01:02:03:07", kT1, kSmall, 1},
        {nullptr, nullptr, kSmall, 1},
        {"07:00:00:00", "2007-01-02 03:04:05", kSmall, 1},
    });
    ASSERT_EQ(shots.size(), 2u);
    const ShotSummary& first = shots[0];
    EXPECT_EQ(first.firstFrame, 0);
    EXPECT_EQ(first.lastFrame, 5);
    EXPECT_EQ(first.frames, 6);
    // Frames 1 and 3: a damaged frame counts whether or not its packs survived.
    EXPECT_EQ(first.damagedFrames, 2);
    EXPECT_EQ(first.system, kPal);
    EXPECT_EQ(first.aspect, 1);
    // Frames 0 and 5 have no timecode, so the first reading comes from frame 1 and the last from
    // frame 4: a frame without packs must not clear what the shot has. Label 03:06 is missing with
    // frame 3, and the step from 03:05 to 03:07 over it is no break.
    ASSERT_TRUE(first.firstTimecode && first.lastTimecode);
    EXPECT_EQ(*first.firstTimecode, (Timecode{1, 2, 3, 4}));
    EXPECT_EQ(*first.lastTimecode, (Timecode{1, 2, 3, 7}));
    ASSERT_TRUE(first.firstDate && first.firstTime && first.lastTime);
    EXPECT_EQ(first.firstDate->day, 1);
    EXPECT_EQ(first.firstTime->seconds, 0);
    EXPECT_EQ(first.lastTime->seconds, 1);

    const ShotSummary& second = shots[1];
    EXPECT_EQ(second.start, ShotStart::RecordingTime);  // checked before the timecode
    EXPECT_EQ(second.firstFrame, 6);
    // Frame 6 alone, closed by finish(), so its first and last readings come from the same frame.
    EXPECT_EQ(second.frames, 1);
    EXPECT_EQ(second.damagedFrames, 0);
    ASSERT_TRUE(second.firstDate && second.lastDate);
    EXPECT_EQ(second.firstDate->year, 2007);
    EXPECT_EQ(*second.firstTimecode, *second.lastTimecode);
}

TEST(ShotSummaries, AShotWithoutReadingsHasNone) {
    const std::vector<ShotSummary> shots = shotsOf({{}, {}, {nullptr, nullptr, kLarge}});
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_FALSE(shots[0].firstTimecode || shots[0].firstDate || shots[0].lastTime);
    // The first shot reports -1 although its first frame was passed kSmall, as no change of
    // picture started it.
    EXPECT_EQ(shots[0].startChange, -1);
    EXPECT_EQ(shots[1].startChange, kLarge);
}

TEST(ShotSummaries, FinishStartsTheNextSourceAfresh) {
    ShotFinder finder;
    const auto a = lookOf({"00:00:00:00", kT0});
    const auto b = lookOf({"00:00:00:01", kT0});
    EXPECT_FALSE(finder.add(*a, -1, false));
    EXPECT_TRUE(finder.finish());
    // Nothing is open after the first finish(), so a second call has no shot to give.
    EXPECT_FALSE(finder.finish());
    // Frame numbers count from 0 again, and the readings of the source
    // before are forgotten: the same timecode again is no discontinuity.
    EXPECT_FALSE(finder.add(*a, -1, false));
    EXPECT_FALSE(finder.add(*b, -1, false));
    const auto shot = finder.finish();
    ASSERT_TRUE(shot);
    // Had the count run on from the source before, this shot would begin at frame 1.
    EXPECT_EQ(shot->firstFrame, 0);
    EXPECT_EQ(shot->frames, 2);
    EXPECT_EQ(shot->start, ShotStart::First);
}

TEST(RecordingSeconds, CountsFromTheStartOf1970) {
    EXPECT_EQ(recordingSeconds({1970, 1, 1}, {0, 0, 0}), 0);
    // 28 February to 1 March spans the 29th, hence two days; an empty time is midnight.
    EXPECT_EQ(recordingSeconds({2000, 3, 1}, {0, 0, 0}) - recordingSeconds({2000, 2, 28}, {}),
              2 * 86400);  // 2000 was a leap year
    // 11507 days from 1970-01-01 to 2001-07-04 make 994204800 s, and 10:20:30 adds 37230. The
    // clock is counted as it reads, with no time zone applied.
    EXPECT_EQ(recordingSeconds({2001, 7, 4}, {10, 20, 30}), 994242030);
}

}  // namespace
}  // namespace zeb
