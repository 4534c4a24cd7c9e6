// Where a tape's recordings begin and end: the timecode and the recording
// time of each frame against the frames before it. A timecode that skips a
// few labels within one recording is frames dropped in capture, one that
// repeats the label before it a frame written twice; a timecode that jumps
// further or goes back, or a recording time that jumps, starts a recording.
#pragma once

#include <cstdint>
#include <optional>

#include "format/dv_packs.h"
#include "tape/frames.h"

namespace dvstill {

// The most labels a timecode may skip within one recording and be told as
// frames dropped in capture rather than a new recording: a second's.
constexpr int64_t kMostDropped = 30;

struct Continuity {
    bool recordingBreak = false;  // a new recording starts with the frame
    int64_t droppedBefore = 0;    // labels its timecode skips, within a recording
    bool repeated = false;        // it has the timecode of the frame just before
};

// Follows the frames of one stream in order.
class ContinuityTracker {
  public:
    // What frame `index` (of the stream, counted from 0) is to the frames
    // before it, by its packs.
    Continuity next(int64_t index, const FrameFacts& facts);

  private:
    int32_t lastTimecodeCount_ = -1;
    int64_t lastTimecodeIndex_ = 0;
    zeb::DvSystem lastTimecodeSystem_ = 0;
    std::optional<int64_t> lastRecorded_;
    int64_t lastRecordedIndex_ = 0;
};

}  // namespace dvstill
