/*
 * Cuts a stream of frame looks into shots, keeping one open shot and the latest readings of the
 * source. Each added frame first goes to the continuity tracker, is then tested for a break
 * against what is remembered, and is last folded into the shot, either the open one or a fresh
 * one. The test has to come before the folding, or a frame would be compared with itself. Aspect
 * knowledge starts anew with each shot, while recording time and timecode carry over, so a break
 * is still seen after unreadable frames.
 */
#include "tape/shot_finder.h"

#include "format/calendar.h"

#include <algorithm>

namespace zeb {

namespace {

bool hasRecording(const FramePacks& packs) {
    return packs.date.state == PackState::Valid && packs.time.state == PackState::Valid;
}

// The timecode's frame count, or -1 when there is no usable timecode.
int64_t timecodeCount(const FrameLook& look) {
    // -1 stands for no reading, so callers test for zero or more: a timecode of 00:00:00:00 counts
    // as a reading.
    if (look.packs.timecode.state != PackState::Valid) {
        return -1;
    }
    return timecodeToFrames(look.packs.timecode.value, look.system);
}

bool isRecorded(const FrameLook& look) {
    return hasRecording(look.packs) || timecodeCount(look) >= 0;
}

double framesPerSecond(DvSystem system) {
    return system == kSystem525 ? 30000.0 / 1001.0 : 25.0;
}

}  // namespace

const char* shotStartName(ShotStart start) {
    switch (start) {
        case ShotStart::First:
            return "first frame";
        case ShotStart::LineSystem:
            return "line system";
        case ShotStart::Aspect:
            return "aspect";
        case ShotStart::RecordingTime:
            return "recording date/time";
        case ShotStart::Timecode:
            return "timecode";
        case ShotStart::PictureCut:
            return "picture cut";
    }
    return "unknown";
}

// Plain calendar arithmetic with no time zone: 1970-01-02 01:00:00 gives 86400 + 3600 = 90000.
int64_t recordingSeconds(const RecordingDate& date, const RecordingTime& time) {
    return zeb::daysFromCivil(date.year, date.month, date.day) * 86400 + time.hours * 3600 +
           time.minutes * 60 + time.seconds;
}

// The tests run from the firmest evidence to the weakest and the first that holds names the start,
// so a frame that changes line system and picture together is reported as a line system change.
// Nothing is altered here; add() acts on the answer.
std::optional<ShotStart> ShotFinder::breakBefore(const FrameLook& look, double change,
                                                 const dvstill::Continuity& continuity) const {
    if (!open_) {
        return ShotStart::First;
    }
    if (look.system == 0) {
        return std::nullopt;
    }
    // The shot's system is 0 while its frames so far had no header block; the first known system
    // then fills it in and starts no shot.
    if (shot_.system != 0 && look.system != shot_.system) {
        return ShotStart::LineSystem;
    }
    // Only a source-control pack that was read tells the aspect; a frame
    // that lost it is not taken for 4:3.
    if (look.packs.sourceControl.state == PackState::Valid && shotAspectKnown_ &&
        look.aspect != shot_.aspect) {
        return ShotStart::Aspect;
    }
    if (hasRecording(look.packs) && recording_.frame >= 0) {
        const int64_t seconds = recordingSeconds(look.packs.date.value, look.packs.time.value);
        // Time allowed for the frames since the last reading, not just since the frame before.
        // With a reading at frame 100 and the next at frame 150 in 625 lines, elapsed is 2.0 s and
        // the limit 4.0 s: 4 s later stays in the shot, 5 s later starts one.
        const double elapsed =
            static_cast<double>(next_ - recording_.frame) / framesPerSecond(look.system);
        if (seconds < recording_.value ||
            static_cast<double>(seconds - recording_.value) > kRecordingJumpSeconds + elapsed) {
            return ShotStart::RecordingTime;
        }
    }
    // The drop-frame flag is compared once a timecode has been read; before that the stored flag
    // is just its default.
    if (timecodeCount(look) >= 0 && timecodeRead_ &&
        (continuity.recordingBreak || look.packs.timecode.value.dropFrame != timecodeDropFrame_)) {
        return ShotStart::Timecode;
    }
    // The maximum keeps a caller's threshold that is already above the one for recorded frames.
    const double threshold = isRecorded(look) && previousRecorded_
                                 ? std::max(cutThreshold_, kRecordedCutThreshold)
                                 : cutThreshold_;
    if (change > threshold) {
        return ShotStart::PictureCut;
    }
    return std::nullopt;
}

void ShotFinder::remember(const FrameLook& look) {
    ++shot_.frames;
    shot_.lastFrame = next_;
    // A frame without a header block counts towards the shot's length but leaves the readings and
    // previousRecorded_ as the last frame with a header set them.
    if (look.system == 0) {
        return;
    }
    if (shot_.system == 0) {
        shot_.system = look.system;
    }
    if (look.packs.sourceControl.state == PackState::Valid && !shotAspectKnown_) {
        shot_.aspect = look.aspect;
        shotAspectKnown_ = true;
    }
    if (hasRecording(look.packs)) {
        // The frame number is kept with the seconds so that breakBefore() can allow for the frames
        // that pass until the next reading.
        recording_ = {next_, recordingSeconds(look.packs.date.value, look.packs.time.value)};
        if (!shot_.firstDate) {
            shot_.firstDate = look.packs.date.value;
            shot_.firstTime = look.packs.time.value;
        }
        shot_.lastDate = look.packs.date.value;
        shot_.lastTime = look.packs.time.value;
    }
    const int64_t count = timecodeCount(look);
    if (count >= 0) {
        timecodeRead_ = true;
        timecodeDropFrame_ = look.packs.timecode.value.dropFrame;
        if (!shot_.firstTimecode) {
            shot_.firstTimecode = look.packs.timecode.value;
        }
        shot_.lastTimecode = look.packs.timecode.value;
    }
    previousRecorded_ = isRecorded(look);
}

std::optional<ShotSummary> ShotFinder::add(const FrameLook& look, double change, bool damaged) {
    std::optional<ShotSummary> closed;
    // The continuity follows every frame with a header block, whichever shot
    // it falls in; only its timecode is asked about, the recording time is
    // weighed here with the frames of a shot in mind.
    dvstill::Continuity continuity;
    // A frame without a header block leaves the tracker untouched. The default continuity passed
    // on is not read for it, as breakBefore() returns earlier.
    if (look.system != 0) {
        dvstill::FrameFacts facts;
        facts.packs = look.packs;
        facts.packs.system = look.system;
        if (timecodeCount(look) >= 0) {
            facts.timecode = look.packs.timecode.value;
        }
        continuity = continuity_.next(next_, facts);
    }
    if (const std::optional<ShotStart> start = breakBefore(look, change, continuity)) {
        // The very first frame opens a shot without closing one. The old summary is copied out
        // before it is overwritten below.
        if (open_) {
            closed = shot_;
        }
        shot_ = ShotSummary{};
        shot_.firstFrame = next_;
        shot_.start = *start;
        shot_.startChange = *start == ShotStart::PictureCut ? change : -1;
        shotAspectKnown_ = false;
        open_ = true;
    }
    remember(look);
    if (damaged) {
        ++shot_.damagedFrames;
    }
    for (int32_t k = 0; k < kBlockStateCount; ++k) {
        shot_.staCounts[k] += look.staCounts[k];
    }
    shot_.damagedEven += look.damagedEven;
    shot_.damagedOdd += look.damagedOdd;
    if (look.pattern == DamagePattern::HeadClogOneParity ||
        look.pattern == DamagePattern::HeadClogSamePositions) {
        ++shot_.headClogFrames;
    }
    // Advanced last, because the tracker, breakBefore() and remember() all take next_ as the
    // number of the frame being added.
    ++next_;
    return closed;
}

// The summary is copied before the whole finder is replaced by a new one, which clears readings,
// tracker and frame number and keeps the threshold.
std::optional<ShotSummary> ShotFinder::finish() {
    std::optional<ShotSummary> closed;
    if (open_) {
        closed = shot_;
    }
    *this = ShotFinder(cutThreshold_);
    return closed;
}

}  // namespace zeb
