/*
 * Cuts the input into frames, feeds them to a ShotScanner and aborts on the first result that
 * breaks a rule. For each frame, classifyRawFrame gives the length, the scanner takes that many
 * bytes, and the look it then holds is checked alone and against the last look with a system.
 * Shots arrive from add during the loop and from finish after it; both kinds go through checkShot
 * with a running frame number, so the shots must cover the frames in order, without gap or
 * overlap.
 */
#include "shot_targets.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "format/containers.h"
#include "input/raw_stream.h"
#include "picture/dc_thumbnail.h"
#include "pipeline/converter.h"
#include "tape/shot_scanner.h"

namespace zeb::fuzz {
namespace {

[[noreturn]] void violated(const char* what, int line) {
    std::fprintf(stderr, "shots fuzz target: invariant violated at line %d: %s\n", line, what);
    std::abort();
}

// The do/while makes a use one statement, and __LINE__ and the condition's text are those of the
// place of use.
#define SHOTS_REQUIRE(condition)            \
    do {                                    \
        if (!(condition)) {                 \
            violated(#condition, __LINE__); \
        }                                   \
    } while (0)

// Given to the scanner and used again as the limit in checkShot, so both must stay the same
// number.
constexpr size_t kCandidates = 3;

void checkLook(const FrameLook& look) {
    SHOTS_REQUIRE(look.system == 0 || look.system == kSystem525 || look.system == kSystem625);
    SHOTS_REQUIRE(look.aspect == 0 || look.aspect == 1);
    if (look.system == 0) {
        SHOTS_REQUIRE(look.macroblocks == 0 && look.histogram.macroblocks == 0);
        return;
    }
    SHOTS_REQUIRE(look.macroblocks == (look.system == kSystem625 ? 1620 : 1350));
    // Folded over all macroblocks without a branch, then required once: a
    // flag other than 0 or 1 leaves bits in `notFlag`, a lost macroblock with
    // a DC other than 0 leaves bits in `lostDc` (a flag of 2 or more fails
    // on `notFlag` already).
    int32_t lost = 0;
    uint32_t notFlag = 0;
    uint32_t lostDc = 0;
    const uint8_t* dc = reinterpret_cast<const uint8_t*>(look.dc);
    for (int32_t m = 0; m < look.macroblocks; ++m, dc += kBlocksPerMacroblock) {
        const uint32_t flag = look.lost[m];
        lost += static_cast<int32_t>(flag);
        notFlag |= flag & ~1u;
        // The next line names six bytes by hand; with another block count it would miss some or
        // read into the next macroblock.
        static_assert(kBlocksPerMacroblock == 6);
        const uint32_t any = dc[0] | dc[1] | dc[2] | dc[3] | dc[4] | dc[5];
        // The mask is all ones for flag 1 and zero for flag 0, so only the DC bits of lost
        // macroblocks get through.
        lostDc |= any & (0u - (flag & 1u));
    }
    SHOTS_REQUIRE(notFlag == 0);  // every lost flag 0 or 1
    SHOTS_REQUIRE(lostDc == 0);   // the DCs of a lost macroblock all 0
    // Meaningful only after the flag check above: the sum of the flags is a count only when each
    // is 0 or 1.
    const int32_t present = look.macroblocks - lost;
    SHOTS_REQUIRE(lost == look.lostMacroblocks);
    SHOTS_REQUIRE(look.histogram.macroblocks == present);
    SHOTS_REQUIRE(look.errorBlocks >= 0 && look.errorBlocks <= present);
    SHOTS_REQUIRE(look.blocks248 >= 0 && look.blocks248 <= kBlocksPerMacroblock * present);
    int64_t luma = 0;
    int64_t cr = 0;
    int64_t cb = 0;
    for (int32_t i = 0; i < kLumaBins; ++i) {
        luma += look.histogram.luma[i];
    }
    for (int32_t i = 0; i < kChromaBins; ++i) {
        cr += look.histogram.cr[i];
        cb += look.histogram.cb[i];
    }
    // Each present macroblock counts four times in luma and once in each chroma histogram: 1620
    // present give 6480, 1620 and 1620.
    SHOTS_REQUIRE(luma == 4 * present && cr == present && cb == present);
}

// Both measures must give exactly the same value in either order. They may answer -1 for any pair,
// and must do so when the systems differ or neither look has one.
void checkComparisons(const FrameLook& a, const FrameLook& b) {
    const double change = pictureChange(a, b);
    SHOTS_REQUIRE(change == pictureChange(b, a));
    SHOTS_REQUIRE(change == -1 || (change >= 0 && change <= 100));
    const double moved = dcMotion(a, b);
    SHOTS_REQUIRE(moved == dcMotion(b, a));
    SHOTS_REQUIRE(moved == -1 || (moved >= 0 && moved <= 255));
    if (a.system != b.system || a.system == 0) {
        SHOTS_REQUIRE(change == -1 && moved == -1);
    }
}

void checkShot(const ScannedShot& shot, int64_t expectedFirst, Converter& converter) {
    const ShotSummary& s = shot.summary;
    SHOTS_REQUIRE(s.firstFrame == expectedFirst);
    // Both ends are inclusive: a shot of 5 frames from frame 10 ends at frame 14.
    SHOTS_REQUIRE(s.frames >= 1 && s.lastFrame == s.firstFrame + s.frames - 1);
    SHOTS_REQUIRE(s.damagedFrames >= 0 && s.damagedFrames <= s.frames);
    SHOTS_REQUIRE((s.start == ShotStart::First) == (s.firstFrame == 0));
    SHOTS_REQUIRE(s.start == ShotStart::PictureCut ? s.startChange > kCutThreshold
                                                   : s.startChange == -1);
    SHOTS_REQUIRE(s.firstTimecode.has_value() == s.lastTimecode.has_value());
    // Together these three checks make the dates and times all present or all absent, which the
    // dereferences below rely on.
    SHOTS_REQUIRE(s.firstDate.has_value() == s.firstTime.has_value());
    SHOTS_REQUIRE(s.firstDate.has_value() == s.lastDate.has_value());
    SHOTS_REQUIRE(s.lastDate.has_value() == s.lastTime.has_value());
    if (s.firstDate) {
        SHOTS_REQUIRE(recordingSeconds(*s.lastDate, *s.lastTime) >=
                      recordingSeconds(*s.firstDate, *s.firstTime));
    }
    SHOTS_REQUIRE(shot.candidates.size() <= kCandidates);
    SHOTS_REQUIRE(shot.candidates.size() <= static_cast<size_t>(s.frames));
    bool damagedSeen = false;
    for (const StillCandidate& candidate : shot.candidates) {
        SHOTS_REQUIRE(candidate.frame >= s.firstFrame && candidate.frame <= s.lastFrame);
        SHOTS_REQUIRE(candidate.look != nullptr && candidate.look->system != 0);
        SHOTS_REQUIRE(candidate.look->system == s.system);
        SHOTS_REQUIRE(!candidate.bytes.empty());
        SHOTS_REQUIRE(candidate.bytes.size() <= static_cast<size_t>(kRawFrameBytes625));
        SHOTS_REQUIRE(candidate.motion >= 0);
        // Ranked: undamaged frames before damaged ones.
        SHOTS_REQUIRE(!(damagedSeen && !candidate.damaged()));
        damagedSeen = damagedSeen || candidate.damaged();
        RgbPicture thumbnail;
        SHOTS_REQUIRE(makeDcThumbnail(converter, *candidate.look, &thumbnail) == StatusOk);
        SHOTS_REQUIRE(thumbnail.height == kThumbnailHeight);
        SHOTS_REQUIRE(thumbnail.width ==
                      (candidate.look->aspect != 0 ? kThumbnailWidthWide : kThumbnailWidthNarrow));
        SHOTS_REQUIRE(thumbnail.rgb.size() == static_cast<size_t>(thumbnail.width) * 72 * 3);
    }
}

}  // namespace

int shots(const uint8_t* data, size_t size) {
    // Built on the first call and kept for later ones, while the scanner is new for each input, so
    // frame numbers restart at 0.
    static Converter converter(ZEB_MAP_DIR);
    ShotScanner scanner(kCandidates);
    // The last look with a header block before the frame at hand, copied
    // from the scanner's.
    auto previous = std::make_unique<FrameLook>();
    bool hasPrevious = false;
    int64_t frames = 0;
    int64_t nextFirst = 0;
    size_t at = 0;
    while (at < size) {
        // Frames as the index's reader finds them.
        RawFrame frame;
        classifyRawFrame(data + at, size - at, &frame);
        // At least one byte makes the loop end, and the upper bound keeps the scanner's read
        // within the input.
        SHOTS_REQUIRE(frame.bytes >= 1 && static_cast<size_t>(frame.bytes) <= size - at);
        const size_t taken = static_cast<size_t>(frame.bytes);
        std::optional<ScannedShot> shot = scanner.add(data + at, taken);
        // The look the scan took of this frame.
        const FrameLook& look = scanner.lastLook();
        checkLook(look);
        if (hasPrevious) {
            checkComparisons(*previous, look);
        }
        if (shot) {
            checkShot(*shot, nextFirst, converter);
            nextFirst += shot->summary.frames;
        }
        // Replaced only after the comparison, and not by a look of system 0, so frames after such
        // a gap are compared with the last look before it.
        if (look.system != 0) {
            *previous = look;
            hasPrevious = true;
        }
        at += taken;
        ++frames;
    }
    for (const ScannedShot& shot : scanner.finish()) {
        checkShot(shot, nextFirst, converter);
        nextFirst += shot.summary.frames;
    }
    // With checkShot's first-frame rule, this puts every frame in exactly one shot; empty input
    // must give none.
    SHOTS_REQUIRE(nextFirst == frames);
    return 0;
}

}  // namespace zeb::fuzz
