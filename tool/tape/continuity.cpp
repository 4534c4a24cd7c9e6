/*
 * Compares each frame's timecode and recording time with the last readings kept in the tracker,
 * and tells dropped labels, a repeated label or a new recording. Each reading is kept with the
 * index of its own frame, so frames lacking one are bridged rather than taken for a jump. Frames
 * must come in rising order.
 */
#include "tape/continuity.h"

namespace dvstill {

Continuity ContinuityTracker::next(int64_t index, const FrameFacts& facts) {
    Continuity continuity;
    const zeb::DvSystem system = facts.packs.system;
    bool jump = false;
    if (facts.timecode) {
        const zeb::Timecode& timecode = *facts.timecode;
        const int32_t count = zeb::timecodeToFrames(timecode, system);
        if (count >= 0 && lastTimecodeCount_ >= 0 && system == lastTimecodeSystem_) {
            int64_t expected = lastTimecodeCount_ + (index - lastTimecodeIndex_);
            const int32_t day = zeb::framesPerDay(system, timecode.dropFrame);
            // Labels beyond what the frames passed explain: count 105 at index 12 after count 100
            // at index 10 is 3 ahead.
            int64_t ahead = count - expected;
            if (day > 0) {
                // Around midnight the labels start again: the shorter way.
                ahead = ((ahead % day) + day) % day;
                if (ahead > day / 2) {
                    ahead -= day;
                }
            }
            if (ahead > 0 && ahead <= kMostDropped) {
                continuity.droppedBefore = ahead;
            } else if (ahead != 0 && count == lastTimecodeCount_ &&
                       index == lastTimecodeIndex_ + 1) {
                continuity.repeated = true;
            } else if (ahead != 0) {
                jump = true;
            }
        }
        lastTimecodeCount_ = count;
        lastTimecodeIndex_ = index;
        lastTimecodeSystem_ = system;
    }
    if (facts.recorded) {
        const int64_t recorded = *facts.recorded;
        if (lastRecorded_) {
            // 25 or 29.97 frames a second: at most this many seconds on.
            const int64_t frames = index - lastRecordedIndex_;
            // Rounded up, plus one: 1 to 25 frames allow 2 seconds, 26 allow 3.
            const int64_t most = (frames + 24) / 25 + 1;
            if (recorded < *lastRecorded_ || recorded - *lastRecorded_ > most) {
                jump = true;
            }
        }
        lastRecorded_ = recorded;
        lastRecordedIndex_ = index;
    }
    // A jump in either reading discards a drop or repeat found above.
    if (jump) {
        continuity = Continuity{};
        continuity.recordingBreak = true;
    }
    return continuity;
}

}  // namespace dvstill
