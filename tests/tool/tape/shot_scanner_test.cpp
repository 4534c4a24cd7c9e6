// The scan of a tape joined from the index fixtures: its shots and why each
// starts, the still candidates each keeps, the best still picked from the
// decode (undamaged, uncombed), and the thumbnails' shapes.
#include "tape/shot_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/containers.h"
#include "input/raw_stream.h"
#include "picture/dc_thumbnail.h"
#include "support/test_support.h"
#include "tape/still_picker.h"
#include "tool/index_tape.h"
#include "tool/tool_support.h"

namespace zeb {
namespace {

using test::Bytes;
using test::fixturePath;
using test::readBytes;

using test::damageFrame;

Bytes tape() {
    return test::indexTape();
}

// The shots of a stream read as dvstill reads it, in reads of 100,000 bytes
// (frames cross the refills).
std::vector<ScannedShot> scan(const Bytes& stream, size_t candidates = 4) {
    const StreamRead whole = memoryStreamRead(stream.data(), stream.size());
    RawFrameAssembler assembler([whole](uint8_t* into, size_t wanted) {
        return whole(into, std::min<size_t>(wanted, 100000));
    });
    ShotScanner scanner(candidates);
    std::vector<ScannedShot> shots;
    AssembledFrame frame;
    while (assembler.next(&frame)) {
        if (auto shot = scanner.add(frame)) {
            shots.push_back(std::move(*shot));
        }
    }
    EXPECT_EQ(assembler.status(), StatusOk);
    EXPECT_EQ(assembler.bytesRead(), static_cast<int64_t>(stream.size()));
    for (ScannedShot& shot : scanner.finish()) {
        shots.push_back(std::move(shot));
    }
    return shots;
}

struct ExpectedShot {
    int64_t first;
    int64_t frames;
    ShotStart start;
    AspectFlag aspect;
    const char* firstTimecode;  // null: none
    const char* recorded;       // first recording date and time; null: none
};

TEST(ScanTape, FindsTheShotsOfItsPieces) {
    const std::vector<ScannedShot> shots = scan(tape());
    const ExpectedShot expected[] = {
        {0, 3, ShotStart::First, 0, "00:10:00:00", "2005-06-01 10:00:00"},
        {3, 3, ShotStart::RecordingTime, 0, "00:10:00:03", "2005-06-02 14:30:00"},
        {6, 3, ShotStart::Timecode, 0, "03:00:00:00", "2005-06-02 14:30:00"},
        {9, 3, ShotStart::PictureCut, 0, nullptr, nullptr},
        {12, 3, ShotStart::PictureCut, 0, nullptr, nullptr},
        {15, 6, ShotStart::RecordingTime, 0, "00:20:00:00", "2009-03-04 05:06:07"},
        {21, 3, ShotStart::Aspect, 1, "00:00:00:00", "2007-08-09 11:12:13"},
    };
    ASSERT_EQ(shots.size(), std::size(expected));
    for (size_t s = 0; s < shots.size(); ++s) {
        SCOPED_TRACE("shot " + std::to_string(s));
        const ShotSummary& shot = shots[s].summary;
        const ExpectedShot& want = expected[s];
        EXPECT_EQ(shot.firstFrame, want.first);
        EXPECT_EQ(shot.frames, want.frames);
        EXPECT_EQ(shot.start, want.start) << shotStartName(shot.start);
        EXPECT_EQ(shot.aspect, want.aspect);
        EXPECT_EQ(shot.system, kSystem625);
        EXPECT_EQ(shot.damagedFrames, 0);
        ASSERT_EQ(shot.firstTimecode.has_value(), want.firstTimecode != nullptr);
        if (want.firstTimecode != nullptr) {
            char text[kTimecodeTextBytes];
            formatTimecode(*shot.firstTimecode, text, sizeof text);
            EXPECT_STREQ(text, want.firstTimecode);
        }
        ASSERT_EQ(shot.firstDate.has_value(), want.recorded != nullptr);
        if (want.recorded != nullptr) {
            char text[kDateTimeTextBytes];
            formatDateTime(*shot.firstDate, *shot.firstTime, text, sizeof text);
            EXPECT_STREQ(text, want.recorded);
        }
        if (shot.start == ShotStart::PictureCut) {
            EXPECT_GT(shot.startChange, kCutThreshold);
        }
        // Every frame is a candidate while the pool has room.
        EXPECT_EQ(shots[s].candidates.size(), std::min<size_t>(4, want.frames));
    }
}

TEST(ScanTape, KeepsTheLeastMovingFramesAsCandidates) {
    const std::vector<ScannedShot> shots = scan(tape(), 2);
    ASSERT_EQ(shots.size(), 7u);
    // The interlaced shot's resting frames: the first moves from the pan's
    // last field, the next two not at all.
    const std::vector<StillCandidate>& still = shots[5].candidates;
    ASSERT_EQ(still.size(), 2u);
    EXPECT_EQ(still[0].frame, 19);  // frame numbers count in the source
    EXPECT_EQ(still[1].frame, 20);
    EXPECT_LT(still[0].motion, motionOf(*still[0].look, nullptr));
    for (const StillCandidate& candidate : still) {
        ASSERT_NE(candidate.look, nullptr);
        EXPECT_EQ(candidate.bytes.size(), static_cast<size_t>(kRawFrameBytes625));
    }
}

TEST(ScanTape, CountsDamagedFramesAndRanksThemLast) {
    Bytes stream = tape();
    for (size_t f : {16, 18, 19}) {
        damageFrame(stream, f);
    }
    const std::vector<ScannedShot> shots = scan(stream);
    ASSERT_EQ(shots.size(), 7u);
    EXPECT_EQ(shots[5].summary.damagedFrames, 3);
    const std::vector<StillCandidate>& still = shots[5].candidates;
    ASSERT_EQ(still.size(), 4u);
    EXPECT_FALSE(still[0].damaged());
    EXPECT_FALSE(still[1].damaged());
    EXPECT_FALSE(still[2].damaged());
    EXPECT_TRUE(still[3].damaged());
    EXPECT_EQ(still[3].lostMacroblocks, 6 * 135);
}

// Transitions made with ffmpeg from two of mate-backgrounds' photographs
// (Garden as input 0, Storm as input 1), each 625-line 4:3 at 25 frames a
// second with a camera's grain that changes every frame. A fade or a
// dissolve changes the picture a lot from frame to frame, a flash twice
// over, but none is a cut; a cut, even right after a fade, still is.
struct Transition {
    const char* name;
    const char* filter;         // an ffmpeg filter graph over [0] and [1] ending in [out]
    std::vector<int64_t> cuts;  // the first frames of the shots after the first
};

void PrintTo(const Transition& c, std::ostream* os) {
    *os << c.name;
}

class ScanTransitions : public ::testing::TestWithParam<Transition> {};

TEST_P(ScanTransitions, CutOnlyWhereThePictureRestsAround) {
    const Transition& c = GetParam();
    const std::string photos = "/usr/share/backgrounds/mate/nature/";
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 ||
        std::system(("test -r " + photos + "Garden.jpg -a -r " + photos + "Storm.jpg").c_str()) !=
            0) {
        GTEST_SKIP() << "needs ffmpeg and mate-backgrounds' photographs";
    }
    test::TempDir dir;
    const std::string dv = dir.file("transition.dv");
    const std::string frame =
        ",scale=720:576:force_original_aspect_ratio=increase,crop=720:576,"
        "setsar=16/15,format=yuv420p,noise=alls=5:allf=t";
    std::string graph = c.filter;
    for (std::string::size_type at; (at = graph.find("{frame}")) != std::string::npos;) {
        graph.replace(at, 7, frame);
    }
    const test::ProgramRun made = test::runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -y -loop 1 -framerate 25 -t 2 -i " + photos +
        "Garden.jpg -loop 1 -framerate 25 -t 2 -i " + photos + "Storm.jpg -filter_complex " +
        test::shellQuote(graph) + " -map '[out]' -c:v dvvideo -aspect 4:3 -r 25 -f dv " +
        test::shellQuote(dv));
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<ScannedShot> shots = scan(readBytes(dv));
    ASSERT_EQ(shots.size(), c.cuts.size() + 1);
    EXPECT_EQ(shots[0].summary.start, ShotStart::First);
    for (size_t k = 0; k < c.cuts.size(); ++k) {
        const ShotSummary& shot = shots[k + 1].summary;
        EXPECT_EQ(shot.firstFrame, c.cuts[k]);
        EXPECT_EQ(shot.start, ShotStart::PictureCut) << shotStartName(shot.start);
        EXPECT_GT(shot.startChange, kCutThreshold);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Photographs, ScanTransitions,
    ::testing::Values(
        Transition{"FadeInFromBlack", "[0]null{frame},fade=in:0:15,trim=end_frame=20[out]", {}},
        // Five frames of Garden, eight of the dissolve, seven of Storm.
        Transition{"Dissolve",
                   "[0]null{frame}[a];[1]null{frame}[b];"
                   "[a][b]xfade=transition=fade:duration=0.32:offset=0.2,trim=end_frame=20[out]",
                   {}},
        // Frame 8 a flash: much brighter than the frames either side.
        Transition{"OneBrightFrame",
                   "[0]null{frame},geq=lum='if(eq(N,8),min(255,p(X,Y)+120),p(X,Y))':"
                   "cb='p(X,Y)':cr='p(X,Y)',trim=end_frame=16[out]",
                   {}},
        Transition{"Cut",
                   "[0]null{frame},trim=end_frame=8[a];[1]null{frame},trim=end_frame=8,"
                   "setpts=PTS-STARTPTS[b];[a][b]concat[out]",
                   {8}},
        // The cut on the frame held back at the end: the end closes two shots.
        Transition{"CutOnTheLastFrame",
                   "[0]null{frame},trim=end_frame=8[a];[1]null{frame},trim=end_frame=1,"
                   "setpts=PTS-STARTPTS[b];[a][b]concat[out]",
                   {8}},
        Transition{"CutFiveFramesAfterAFade",
                   "[0]null{frame},fade=in:0:15,trim=end_frame=20[a];[1]null{frame},"
                   "trim=end_frame=6,setpts=PTS-STARTPTS[b];[a][b]concat[out]",
                   {20}}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame dropped in capture: the timecode skips a label within the
// recording, and the shot goes on.
TEST(ScanTape, AFrameDroppedInCaptureStartsNoShot) {
    const Bytes shot = readBytes(fixturePath("index_a.dv"));  // 3 frames, timecode running on
    Bytes dropped(shot.begin(), shot.begin() + kRawFrameBytes625);
    dropped.insert(dropped.end(), shot.begin() + 2 * kRawFrameBytes625, shot.end());
    const std::vector<ScannedShot> shots = scan(dropped);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].summary.frames, 2);
    ASSERT_TRUE(shots[0].summary.lastTimecode);
    EXPECT_EQ(*shots[0].summary.lastTimecode, (Timecode{0, 10, 0, 2}));
}

// The scanner's look at each frame added is the one lookAtRawFrame takes of
// it, through frames of the tape, a damaged one and one without a header
// block (whose look has no system), and past the end of a source.
TEST(ScanTape, ShowsItsLookAtTheFrameAddedLast) {
    Bytes stream = tape();
    damageFrame(stream, 2);
    std::memset(&stream[4 * kRawFrameBytes625], 0xEE, 3);  // frame 4 starts with no header block
    ShotScanner scanner(2);
    EXPECT_EQ(scanner.lastLook().system, 0);
    FrameLook expected;
    for (size_t f = 0; f < 7; ++f) {
        const uint8_t* frame = &stream[f * kRawFrameBytes625];
        (void)scanner.add(frame, kRawFrameBytes625);
        lookAtRawFrame(frame, kRawFrameBytes625, &expected);
        const FrameLook& seen = scanner.lastLook();
        ASSERT_EQ(seen.system, expected.system) << "frame " << f;
        EXPECT_EQ(seen.system, f == 4 ? 0 : kSystem625) << "frame " << f;
        EXPECT_EQ(seen.lostMacroblocks, expected.lostMacroblocks) << "frame " << f;
        if (seen.system != 0) {  // else nothing else was read
            EXPECT_EQ(std::memcmp(seen.dc, expected.dc, sizeof seen.dc), 0) << "frame " << f;
            EXPECT_EQ(std::memcmp(seen.lost, expected.lost, sizeof seen.lost), 0) << "frame " << f;
        }
    }
    EXPECT_EQ(scanner.lastLook().lostMacroblocks, 0);
    (void)scanner.finish();
    EXPECT_EQ(std::memcmp(scanner.lastLook().dc, expected.dc, sizeof expected.dc), 0);
}

class BestStills : public ::testing::Test {
  protected:
    Converter converter{test::mapDir()};

    BestStill pick(const std::vector<StillCandidate>& candidates) {
        BestStill best;
        EXPECT_EQ(pickBestStill(converter, candidates, 0, &best), StatusOk);
        return best;
    }
};

TEST_F(BestStills, AnUncombedFrameWinsOverTheCombedOnes) {
    const std::vector<ScannedShot> shots = scan(tape(), 6);
    ASSERT_EQ(shots.size(), 7u);
    const std::vector<StillCandidate>& still = shots[5].candidates;
    ASSERT_EQ(still.size(), 6u);
    const BestStill best = pick(still);
    EXPECT_GE(best.frame, 18);  // the shot's frames 3-5 rest; 0-2 are combed
    EXPECT_EQ(best.picture.width, 768);
    EXPECT_EQ(best.picture.height, 576);
    ASSERT_EQ(best.scores.size(), 6u);
    for (size_t i = 0; i < still.size(); ++i) {
        if (still[i].frame < 18) {
            EXPECT_GT(best.scores[i].fieldDifference, 2 * best.score.fieldDifference)
                << "frame " << still[i].frame;
            EXPECT_LT(best.scores[i].score, best.score.score) << "frame " << still[i].frame;
        }
    }
}

TEST_F(BestStills, TheOnlyUndamagedRestingFrameWins) {
    Bytes stream = tape();
    damageFrame(stream, 18);
    damageFrame(stream, 20, 11);  // one sequence only
    const std::vector<ScannedShot> shots = scan(stream, 6);
    ASSERT_EQ(shots.size(), 7u);
    const BestStill best = pick(shots[5].candidates);
    EXPECT_EQ(best.frame, 19);
    EXPECT_EQ(best.score.lostMacroblocks, 0);
}

TEST_F(BestStills, WithEveryFrameDamagedTheLeastDamagedWins) {
    Bytes stream = tape();
    for (size_t f = 15; f < 21; ++f) {
        damageFrame(stream, f, f == 17 ? 10 : 4);
    }
    const std::vector<ScannedShot> shots = scan(stream, 6);
    ASSERT_EQ(shots.size(), 7u);
    const BestStill best = pick(shots[5].candidates);
    EXPECT_EQ(best.frame, 17);
    EXPECT_EQ(best.score.lostMacroblocks, 2 * 135);
    EXPECT_EQ(best.picture.width, 768);
}

TEST_F(BestStills, NoCandidateNoStill) {
    BestStill best;
    EXPECT_EQ(pickBestStill(converter, {}, 0, &best), StatusInvalid);
}

TEST(StillScores, CombingRaisesTheFieldDifferenceNotTheDetail) {
    // Vertical stripes: the same picture in both fields, then the odd rows
    // moved half a stripe pair (eight pixels) to the right, as a pan between
    // the fields does.
    constexpr int32_t kWidth = 64;
    constexpr int32_t kHeight = 32;
    auto stripes = [&](int32_t oddShift) {
        Bytes bgr(static_cast<size_t>(kWidth) * kHeight * 3);
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const int32_t shifted = x + (y % 2 == 1 ? oddShift : 0);
                const uint8_t level = (shifted / 8) % 2 == 0 ? 40 : 200;
                std::memset(&bgr[(static_cast<size_t>(y) * kWidth + x) * 3], level, 3);
            }
        }
        return scorePicture(bgr.data(), kWidth, kHeight);
    };
    const StillScore still = stripes(0);
    const StillScore combed = stripes(8);
    EXPECT_EQ(still.fieldDifference, 0);
    EXPECT_GT(still.detail, 0);
    EXPECT_GT(combed.fieldDifference, 10);
    EXPECT_DOUBLE_EQ(combed.detail, still.detail);  // each field is as sharp as before
    EXPECT_GT(still.score, combed.score);
    EXPECT_TRUE(betterStill(still, combed));

    StillScore damaged = still;
    damaged.lostMacroblocks = 1;
    EXPECT_TRUE(betterStill(combed, damaged));
}

struct ThumbnailCase {
    const char* file;
    size_t frame;
    int32_t width;
};

void PrintTo(const ThumbnailCase& c, std::ostream* os) {
    *os << c.file;
}

class DcThumbnails : public ::testing::TestWithParam<ThumbnailCase> {};

TEST_P(DcThumbnails, HaveTheShapeTheFrameIsShownAt) {
    const ThumbnailCase& c = GetParam();
    const Bytes stream = readBytes(fixturePath(c.file));
    const size_t frameBytes = (stream[3] & 0x80) != 0 ? kRawFrameBytes625 : kRawFrameBytes525;
    FrameLook look;
    lookAtRawFrame(stream.data() + c.frame * frameBytes, frameBytes, &look);
    Converter converter(test::mapDir());
    RgbPicture thumbnail;
    ASSERT_EQ(makeDcThumbnail(converter, look, &thumbnail), StatusOk);
    EXPECT_EQ(thumbnail.width, c.width);
    EXPECT_EQ(thumbnail.height, kThumbnailHeight);
    ASSERT_EQ(thumbnail.rgb.size(), static_cast<size_t>(c.width) * kThumbnailHeight * 3);
    // A photograph, not a flat fill: its rows and colours vary.
    size_t distinct = 0;
    for (size_t p = 3; p < thumbnail.rgb.size(); p += 3) {
        distinct += std::memcmp(&thumbnail.rgb[p], &thumbnail.rgb[p - 3], 3) != 0;
    }
    EXPECT_GT(distinct, thumbnail.rgb.size() / 3 / 2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DcThumbnails,
                         ::testing::Values(ThumbnailCase{"index_a.dv", 0, 96},
                                           ThumbnailCase{"index_wide.dv", 1, 128},
                                           ThumbnailCase{"moving525.dv", 2, 96},
                                           ThumbnailCase{"packs525.dv", 0, 128}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

TEST(DcThumbnails, FollowTheDcsOfTheFrame) {
    // The Garden pan's DC picture against its own thumbnail: the mean of
    // each quarter of the thumbnail's luma follows the mean of the luma DCs
    // in the same quarter of the coded picture.
    const Bytes stream = readBytes(fixturePath("index_a.dv"));
    FrameLook look;
    lookAtRawFrame(stream.data(), kRawFrameBytes625, &look);
    Converter converter(test::mapDir());
    RgbPicture thumbnail;
    ASSERT_EQ(makeDcThumbnail(converter, look, &thumbnail), StatusOk);
    const BlockMap* map = nullptr;
    ASSERT_EQ(converter.maps.get(converter.heap, converter.mapFolder, kSystem625, &map), StatusOk);
    double dcMean[2] = {0, 0};
    int32_t dcCount[2] = {0, 0};
    for (int32_t m = 0; m < look.macroblocks; ++m) {
        for (int32_t b = 0; b < 4; ++b) {
            const int32_t pixel = map->dcPositions[m * 6 + b] / kPreviewPixelBytes;
            const int32_t half = pixel / kPreviewColumns < 36 ? 0 : 1;
            dcMean[half] += look.dc[m * 6 + b] + 128;
            ++dcCount[half];
        }
    }
    double thumbMean[2] = {0, 0};
    for (int32_t y = 0; y < kThumbnailHeight; ++y) {
        for (int32_t x = 0; x < thumbnail.width; ++x) {
            const uint8_t* p = &thumbnail.rgb[(static_cast<size_t>(y) * thumbnail.width + x) * 3];
            thumbMean[y < 36 ? 0 : 1] += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        }
    }
    for (int half = 0; half < 2; ++half) {
        dcMean[half] /= dcCount[half];
        thumbMean[half] /= 36.0 * thumbnail.width;
    }
    // Studio-range luma against full-range RGB: 16..235 spread to 0..255.
    for (int half = 0; half < 2; ++half) {
        EXPECT_NEAR(thumbMean[half], (dcMean[half] - 16) * 255 / 219, 12) << "half " << half;
    }
    EXPECT_EQ(dcMean[0] < dcMean[1], thumbMean[0] < thumbMean[1]);
}

TEST(ScaleRgb, AveragesTheAreaEachPixelCovers) {
    RgbPicture from;
    from.width = 3;
    from.height = 1;
    from.rgb = {0, 0, 0, 90, 90, 90, 180, 180, 180};
    RgbPicture to;
    scaleRgb(from, 2, 2, &to);  // each output pixel covers 1.5 input pixels
    ASSERT_EQ(to.rgb.size(), 12u);
    EXPECT_EQ(to.rgb[0], 30);   // (0 + 0.5 * 90) / 1.5
    EXPECT_EQ(to.rgb[3], 150);  // (0.5 * 90 + 180) / 1.5
    EXPECT_EQ(to.rgb[6], 30);   // the second row repeats the only input row
    EXPECT_EQ(to.rgb[9], 150);
}

// The scaled pixel summed directly over the source pixels it covers, each
// weighted by the product of its overlaps across and down (in 1/65536 of a
// source cell's share of the output cell), as scaleRgb's two passes must
// reproduce exactly.
uint8_t directAreaMean(const RgbPicture& from, int32_t width, int32_t height, int32_t x, int32_t y,
                       int32_t k) {
    auto weight = [](int32_t source, int32_t output, int32_t o, int32_t s) -> int64_t {
        const int64_t begin = static_cast<int64_t>(o) * source;
        const int64_t from = std::max(begin, static_cast<int64_t>(s) * output);
        const int64_t to = std::min(begin + source, static_cast<int64_t>(s + 1) * output);
        return to > from ? (to - from) * 65536 / source : 0;
    };
    int64_t sum = 0;
    for (int32_t r = 0; r < from.height; ++r) {
        for (int32_t c = 0; c < from.width; ++c) {
            sum += weight(from.height, height, y, r) * weight(from.width, width, x, c) *
                   from.rgb[(static_cast<size_t>(r) * from.width + c) * 3 + k];
        }
    }
    return static_cast<uint8_t>(std::min<int64_t>(255, (sum + (int64_t{1} << 31)) >> 32));
}

TEST(ScaleRgb, MatchesTheDirectSumOverEachPixelsArea) {
    struct Shape {
        int32_t fromWidth, fromHeight, width, height;
    };
    // The DC pictures of both line systems to both thumbnail shapes and the
    // same size (scaled up in one pass), and shrinking, shrinking one way
    // while growing the other, odd ratios and a single row or column (in
    // two passes).
    const Shape shapes[] = {{90, 60, 96, 72},  {90, 60, 128, 72}, {90, 72, 96, 72},
                            {90, 72, 128, 72}, {17, 11, 5, 3},    {7, 13, 23, 4},
                            {1, 9, 4, 2},      {6, 1, 6, 5},      {5, 4, 5, 4}};
    uint32_t seed = 12345;
    for (const Shape& shape : shapes) {
        RgbPicture from;
        from.width = shape.fromWidth;
        from.height = shape.fromHeight;
        from.rgb.resize(static_cast<size_t>(from.width) * from.height * 3);
        for (uint8_t& byte : from.rgb) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(seed >> 24);
        }
        RgbPicture to;
        to.rgb.assign(7, 99);  // what it held before is replaced
        scaleRgb(from, shape.width, shape.height, &to);
        ASSERT_EQ(to.width, shape.width);
        ASSERT_EQ(to.height, shape.height);
        ASSERT_EQ(to.rgb.size(), static_cast<size_t>(shape.width) * shape.height * 3);
        for (int32_t y = 0; y < shape.height; ++y) {
            for (int32_t x = 0; x < shape.width; ++x) {
                for (int32_t k = 0; k < 3; ++k) {
                    ASSERT_EQ(to.rgb[(static_cast<size_t>(y) * shape.width + x) * 3 + k],
                              directAreaMean(from, shape.width, shape.height, x, y, k))
                        << shape.fromWidth << "x" << shape.fromHeight << " to " << shape.width
                        << "x" << shape.height << " at " << x << "," << y << " component " << k;
                }
            }
        }
    }
}

TEST(ScaleRgb, LeavesABlackPictureWhenThereIsNothingToScale) {
    RgbPicture empty;
    RgbPicture cut;  // fewer bytes than its shape
    cut.width = 4;
    cut.height = 4;
    cut.rgb.assign(10, 200);
    for (const RgbPicture* from : {&empty, &cut}) {
        RgbPicture to;
        to.rgb.assign(5, 77);
        scaleRgb(*from, 3, 2, &to);
        EXPECT_EQ(to.width, 3);
        EXPECT_EQ(to.height, 2);
        EXPECT_EQ(to.rgb, std::vector<uint8_t>(18, 0));
    }
}

}  // namespace
}  // namespace zeb
